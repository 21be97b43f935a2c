/*
 * Applies to each text block the formats that colour_font_formats finds for it against the
 * document's default font.
 */
#include "colour_emoji_highlighter.hpp"

#include <QTextDocument>

#include "emoji_clusters.hpp"

namespace talvex::ui {

void ColourEmojiHighlighter::highlightBlock(const QString& text) {
  for (const QTextLayout::FormatRange& range : colour_font_formats(text, document()->defaultFont()))
    setFormat(range.start, range.length, range.format);
}

}  // namespace talvex::ui
