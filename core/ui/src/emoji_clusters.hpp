#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QStringView>

namespace talvex::ui {

// Whether a grapheme cluster is likely drawn from a colour emoji font, whose glyphs Qt 6.4's
// FreeType engine decodes anew (a PNG each) every time it measures or draws them.
bool is_emoji_cluster(QStringView cluster);

// Whether a text is left to right and holds enough emoji that drawing them from pictures
// (EmojiText) saves more than it costs.
bool worth_emoji_pictures(QStringView text);

// What a cluster measures and looks like, each kept once per font size (and colour) for the
// whole program: the set of emoji is bounded.
struct ClusterMetrics {
  qreal advance = 0;
  qreal ascent = 0;
  qreal descent = 0;
};

// The metrics of a cluster, or of a run of text, as a plain text lays it out (unhinted advances).
ClusterMetrics cluster_metrics(const QFont& font, const QString& cluster);

// The cluster drawn in colour at the device pixel ratio, its baseline at emoji_image_origin()
// plus phase pixels (logical) from its top left: drawn at the whole pixel below a point, it
// shows as Qt draws it at that point if the phase is emoji_phase() of the point.
QImage cluster_image(const QFont& font, const QString& cluster, QColor color, qreal pixel_ratio,
                     QPointF phase);
QPointF emoji_phase(QPointF at);
QPointF emoji_image_origin(const QFont& font);

}  // namespace talvex::ui
