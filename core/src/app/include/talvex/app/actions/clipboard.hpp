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

// The clipboard's text; nothing when it holds none or stays unreachable.
std::optional<QString> clipboard_read(ClipboardRetry retry = {});

// The text as a QR code (error correction M), 8 × 8 pixels per module, black on white, with a
// quiet zone of four modules; nothing for an empty text or one that cannot be encoded.
std::optional<QImage> qr_code_image(const QString& text);

}  // namespace talvex::app
