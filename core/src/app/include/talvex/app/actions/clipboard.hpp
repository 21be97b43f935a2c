#pragma once
// The system clipboard and QR codes for the UI thread.
#include <QImage>
#include <QString>

#include <chrono>
#include <optional>

namespace talvex::app {

struct ClipboardRetry {
  int attempts = 5;
  std::chrono::milliseconds pause{40};
};

// Puts the text on the clipboard, retrying while it does not take it; false after the last try.
bool clipboard_write(const QString& text, ClipboardRetry retry = {});

// The clipboard's text. An empty clipboard, one without text and an unreachable one are each a
// failed try; after the last, with a pause after every failure, a warning and nothing.
std::optional<QString> clipboard_read(ClipboardRetry retry = {});

// The text as a QR code (error correction M, the encoder's choice of modes), 8 × 8 pixels per
// module, black on white, RGBA; no quiet zone, so the side is the symbol's width times 8.
// Nothing for an empty text or one too long for any symbol.
std::optional<QImage> qr_code_image(const QString& text);

}  // namespace talvex::app
