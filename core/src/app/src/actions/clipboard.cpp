#include "talvex/app/actions/clipboard.hpp"

#include <qrencode.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QThread>

#include "talvex/log.hpp"

namespace talvex::app {
namespace {

void pause(const ClipboardRetry& retry, int attempt) {
  if (attempt + 1 < retry.attempts) QThread::msleep(static_cast<unsigned long>(retry.pause.count()));
}

}  // namespace

bool clipboard_write(const QString& text, ClipboardRetry retry) {
  QString last_error = QStringLiteral("no clipboard");
  for (int attempt = 0; attempt < retry.attempts; ++attempt) {
    if (auto* clipboard = QGuiApplication::clipboard()) {
      clipboard->setText(text);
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
  for (int attempt = 0; attempt < retry.attempts; ++attempt) {
    if (auto* clipboard = QGuiApplication::clipboard()) {
      QString text = clipboard->text();
      if (text.isEmpty()) return std::nullopt;
      return text;
    }
    pause(retry, attempt);
  }
  talvex::log::get("talvex_core")
      ->warn("clipboard read failed after {} attempts: no clipboard", retry.attempts);
  return std::nullopt;
}

std::optional<QImage> qr_code_image(const QString& text) {
  constexpr int kScale = 8;
  constexpr int kQuiet = 4;
  if (text.isEmpty()) return std::nullopt;
  const QByteArray bytes = text.toUtf8();
  QRcode* code = QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M);
  if (code == nullptr) return std::nullopt;
  const int modules = code->width + 2 * kQuiet;
  QImage image(modules * kScale, modules * kScale, QImage::Format_RGBA8888);
  image.fill(Qt::white);
  const QRgb black = qRgba(0, 0, 0, 255);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      if ((code->data[y * code->width + x] & 1) == 0) continue;
      for (int dy = 0; dy < kScale; ++dy) {
        for (int dx = 0; dx < kScale; ++dx) {
          image.setPixel((x + kQuiet) * kScale + dx, (y + kQuiet) * kScale + dy, black);
        }
      }
    }
  }
  QRcode_free(code);
  return image;
}

}  // namespace talvex::app
