#pragma once

#include <QSyntaxHighlighter>

namespace talvex::ui {

// Draws the clusters of a document whose emoji is on a character of the text font in the font
// that lists the colour font first, as a bubble draws them. Only the layout's formats change: the
// text, its undo history and what is copied out of it stay as they are.
class ColourEmojiHighlighter : public QSyntaxHighlighter {
 public:
  using QSyntaxHighlighter::QSyntaxHighlighter;

 protected:
  void highlightBlock(const QString& text) override;
};

}  // namespace talvex::ui
