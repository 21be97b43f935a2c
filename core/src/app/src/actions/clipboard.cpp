/*
 * Moves text through the system clipboard and draws text as a QR code image. Writing and reading
 * ask Qt for the clipboard afresh on each attempt and sleep on the calling thread in between, so
 * long retry settings block that thread. When the attempts run out, the last reason is logged once
 * and the caller gets false or nullopt.
 */
#include "talvex/app/actions/clipboard.hpp"

#include <qrencode.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

#include <array>
#include <cstring>

#include "talvex/log.hpp"

namespace talvex::app {
namespace {

// Sleeps only if another attempt follows: with 3 attempts, after attempts 0 and 1 but not after 2.
void pause(const ClipboardRetry& retry, int attempt) {
  if (attempt + 1 < retry.attempts) QThread::msleep(static_cast<unsigned long>(retry.pause.count()));
}

}  // namespace

bool clipboard_write(const QString& text, ClipboardRetry retry) {
  QString last_error = QStringLiteral("no clipboard");
  for (int attempt = 0; attempt < retry.attempts; ++attempt) {
    if (auto* clipboard = QGuiApplication::clipboard()) {
      clipboard->setText(text);
      // setText reports no result, so reading the text back is the only proof that it was taken.
      if (clipboard->text() == text) return true;
      last_error = QStringLiteral("the clipboard did not take the text");
    }
    pause(retry, attempt);
  }
  talvex::log::get("talvex_core")
      ->warn("clipboard write failed after {} attempts: {}", retry.attempts, last_error.toStdString());
  return false;
}

std::optional<QString> clipboard_read(ClipboardRetry retry) {
  QString last_error = QStringLiteral("no clipboard");
  for (int attempt = 0; attempt < retry.attempts; ++attempt) {
    if (auto* clipboard = QGuiApplication::clipboard()) {
      QString text = clipboard->text();
      // Empty text counts as a failed attempt, so a returned value is never empty.
      if (!text.isEmpty()) return text;
      const QMimeData* data = clipboard->mimeData();
      // Only picks the reason to log: a copied image, say, has formats but no text.
      const bool other_data = data != nullptr && !data->hasText() && !data->formats().isEmpty();
      last_error = other_data ? QStringLiteral("the clipboard holds no text") : QStringLiteral("the clipboard is empty");
    }
    QThread::msleep(static_cast<unsigned long>(retry.pause.count()));
  }
  talvex::log::get("talvex_core")
      ->warn("clipboard read failed after {} attempts: {}", retry.attempts, last_error.toStdString());
  return std::nullopt;
}

std::optional<QImage> qr_code_image(const QString& text) {
  // Pixels per module side: a code 21 modules wide becomes 168 by 168 pixels.
  constexpr int kScale = 8;
  if (text.isEmpty()) return std::nullopt;
  const QByteArray bytes = text.toUtf8();
  // The string encoder picks numeric, alphanumeric and byte segments but stops at a NUL byte.
  QRcode* code = bytes.contains('\0')
                     ? QRcode_encodeData(static_cast<int>(bytes.size()),
                                         reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M)
                     : QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  // The encoder gives null when it cannot build a code, for example for text too long for the
  // largest symbol.
  if (code == nullptr) return std::nullopt;
  const int modules = code->width;
  QImage image(modules * kScale, modules * kScale, QImage::Format_RGBA8888);
  image.fill(Qt::white);
  // Bytes in the image's order: red, green, blue, alpha.
  constexpr std::array<uchar, 4> kDark{0, 0, 0, 255};
  for (int y = 0; y < image.height(); ++y) {
    uchar* line = image.scanLine(y);
    // Integer division repeats each module row for 8 pixel lines: y = 17 reads row 2, which starts
    // at byte 42 when the width is 21.
    const unsigned char* row = code->data + (y / kScale) * modules;
    for (int x = 0; x < image.width(); ++x) {
      // Only the lowest bit says whether a module is dark; the other bits carry the encoder's own
      // marks.
      if ((row[x / kScale] & 1) != 0) std::memcpy(line + 4 * x, kDark.data(), kDark.size());
    }
  }
  // The loop reads the encoder's buffer through row, so it is freed only after the last pixel.
  QRcode_free(code);
  return image;
}

}  // namespace talvex::app
