// Reading the system clipboard with its retries, and the QR image of a text.
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QMimeData>

#include "fixture.hpp"
#include "talvex/app/actions/clipboard.hpp"

namespace talvex::app::testing {
namespace {

TEST(ClipboardRead, TextComesBackWithoutARetry) {
  QGuiApplication::clipboard()->setText(QStringLiteral(" two words "));
  CoreLog log;
  EXPECT_EQ(clipboard_read(), std::optional<QString>(QStringLiteral(" two words ")));
  EXPECT_FALSE(log.has("clipboard read failed"));
}

// Each failure is a try; every try, the fifth too, is followed by the pause before the warning.
TEST(ClipboardRead, FailuresAreTriedFiveTimesThenWarned) {
  struct Case {
    const char* name;
    void (*fill)();
    const char* error;
  };
  const Case cases[] = {
      {"empty", [] { QGuiApplication::clipboard()->clear(); }, "the clipboard is empty"},
      {"empty text", [] { QGuiApplication::clipboard()->setText(QString()); }, "the clipboard is empty"},
      {"no text",
       [] {
         auto* data = new QMimeData;
         data->setData(QStringLiteral("application/octet-stream"), QByteArray("\x01\x02", 2));
         QGuiApplication::clipboard()->setMimeData(data);
       },
       "the clipboard holds no text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.fill();
    CoreLog log;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(clipboard_read(), std::nullopt);
    EXPECT_GE(timer.elapsed(), 5 * 40);
    EXPECT_TRUE(log.has(std::string("clipboard read failed after 5 attempts: ") + c.error));
  }
}

// The symbol's own modules only: side = modules × 8, the finder patterns' outer rings start at
// three corners of the image and no light border surrounds them.
TEST(QrCodeImage, HasNoQuietZone) {
  const QString link = QStringLiteral("https://talvex.example/add/") + QString(64, QLatin1Char('a'));
  const auto image = qr_code_image(link);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->format(), QImage::Format_RGBA8888);
  ASSERT_EQ(image->width(), image->height());
  ASSERT_EQ(image->width() % 8, 0);
  const int modules = image->width() / 8;
  EXPECT_EQ((modules - 17) % 4, 0) << modules;  // 17 + 4 × version
  const QColor dark(0, 0, 0, 255);
  const QColor light(255, 255, 255, 255);
  const auto module = [&](int mx, int my) { return image->pixelColor(mx * 8 + 3, my * 8 + 3); };
  EXPECT_EQ(image->pixelColor(0, 0), dark);
  // Each finder: a dark ring 7 modules across, a light ring, a dark 3 × 3 centre, a light
  // separator beside it.
  for (const auto& [ox, oy] : {std::pair{0, 0}, std::pair{modules - 7, 0}, std::pair{0, modules - 7}}) {
    SCOPED_TRACE(::testing::Message() << "finder at " << ox << "," << oy);
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(module(ox + i, oy), dark);
      EXPECT_EQ(module(ox + i, oy + 6), dark);
      EXPECT_EQ(module(ox, oy + i), dark);
      EXPECT_EQ(module(ox + 6, oy + i), dark);
    }
    EXPECT_EQ(module(ox + 1, oy + 1), light);
    EXPECT_EQ(module(ox + 3, oy + 3), dark);
  }
  EXPECT_EQ(module(7, 0), light);
  EXPECT_EQ(image->pixelColor(image->width() - 1, 0), dark);
  EXPECT_EQ(image->pixelColor(0, image->height() - 1), dark);
  // Every module is one 8 × 8 block of one colour.
  for (int y = 0; y < image->height(); ++y) {
    for (int x = 0; x < image->width(); ++x) {
      const QColor c = image->pixelColor(x, y);
      ASSERT_TRUE(c == dark || c == light) << x << "," << y;
      ASSERT_EQ(c, image->pixelColor(x / 8 * 8, y / 8 * 8)) << x << "," << y;
    }
  }
}

TEST(QrCodeImage, EmptyAndOversizedTextsGiveNothing) {
  EXPECT_FALSE(qr_code_image(QString()).has_value());
  EXPECT_FALSE(qr_code_image(QString(3000, QLatin1Char('\x7f'))).has_value());
  // A text with a NUL inside is encoded whole, not cut at the NUL.
  const auto with_nul = qr_code_image(QStringLiteral("a") + QChar(0) + QString(200, QLatin1Char('b')));
  const auto cut = qr_code_image(QStringLiteral("a"));
  ASSERT_TRUE(with_nul.has_value() && cut.has_value());
  EXPECT_GT(with_nul->width(), cut->width());
}

}  // namespace
}  // namespace talvex::app::testing
