#pragma once

#include <QFont>
#include <QString>
#include <QTextLayout>

#include <memory>

namespace talvex::ui {

// The first line of a text laid out as a plain one-line text lays it out, but with its emoji on
// characters of the text font in colour_font, and elided at width as such a text elides: whole
// grapheme clusters dropped from its end and "…" put after them until it fits.
std::unique_ptr<QTextLayout> elided_line(const QString& text, const QFont& font, qreal width);

}  // namespace talvex::ui
