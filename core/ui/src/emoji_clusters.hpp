#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringView>
#include <QTextLayout>

#include <memory>

namespace talvex::ui {

// Whether a grapheme cluster is likely drawn from a colour emoji font, whose glyphs Qt 6.4's
// FreeType engine decodes anew (a PNG each) every time it measures or draws them.
bool is_emoji_cluster(QStringView cluster);

// The family of the colour emoji font; the program registers its own copy under it.
inline QString colour_emoji_family() { return QStringLiteral("Noto Color Emoji"); }

// Whether a text holds an emoji whose first character the text font has: an emoji selector or
// a keycap mark right after it (the digit of 1️⃣, the ‼ of ‼️). Qt takes each character from the
// first font of the family list that has it, so only a font that lists the colour font first
// draws such an emoji whole and in colour.
bool has_text_font_emoji(QStringView text, const QFont& text_font);

// The text font with the colour font first, the font those emoji are measured and drawn in.
QFont colour_font(const QFont& text_font);

// The ranges of a text that a QTextLayout draws in colour_font: the clusters holding those emoji.
QList<QTextLayout::FormatRange> colour_font_formats(QStringView text, const QFont& text_font);

// A text laid out on one line as a plain text in the scene graph lays it out (the fonts'
// unhinted advances, no wrapping), with `formats` over it.
std::unique_ptr<QTextLayout> plain_line(const QString& text, const QFont& font,
                                        const QList<QTextLayout::FormatRange>& formats = {});

// Whether a text is best drawn by EmojiText: it holds enough emoji that drawing them from
// pictures saves more than it costs, or an emoji on a character of the text font.
bool best_drawn_by_emoji_text(QStringView text);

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

// The metrics of an emoji cluster, in colour_font if it is on a character of the text font
// (colour), on a line at least as tall as the text font's, as the text font's own emoji are.
ClusterMetrics emoji_metrics(const QFont& text_font, const QString& cluster, bool colour);

// Draws the cluster in colour with its baseline starting at a point, as Qt would draw it there,
// from a picture kept per size, colour, pixel ratio and position within a pixel.
void draw_cluster(QPainter* painter, const QFont& font, const QString& cluster, QColor color,
                  QPointF at);

}  // namespace talvex::ui
