#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringView>

namespace talvex::ui {

// Whether a grapheme cluster is likely drawn from a colour emoji font, whose glyphs Qt 6.4's
// FreeType engine decodes anew (a PNG each) every time it measures or draws them.
bool is_emoji_cluster(QStringView cluster);

// Whether a text holds enough emoji that drawing them from pictures (EmojiText) saves more
// than it costs.
bool worth_emoji_pictures(QStringView text);

// Whether a text holds a right-to-left letter or embedding, override or isolate.
bool has_right_to_left(QStringView text);

// What a cluster measures and looks like, each kept once per font size (and colour) for the
// whole program: the set of emoji is bounded.
struct ClusterMetrics {
  qreal advance = 0;
  qreal ascent = 0;
  qreal descent = 0;
};

// The metrics of a cluster, or of a run of text, as a plain text lays it out (unhinted advances).
ClusterMetrics cluster_metrics(const QFont& font, const QString& cluster);

// Draws the cluster in colour with its baseline starting at a point, as Qt would draw it there,
// from a picture kept per size, colour, pixel ratio and position within a pixel.
void draw_cluster(QPainter* painter, const QFont& font, const QString& cluster, QColor color,
                  QPointF at);

}  // namespace talvex::ui
