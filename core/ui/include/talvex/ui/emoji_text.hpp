#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QTextLayout;

namespace talvex::ui {

// A plain text wrapped at its width as a Text would wrap it, whose emoji are drawn from pictures
// kept per emoji: Qt 6.4 decodes a colour emoji's bitmap anew for every glyph it lays out or
// draws (tens of microseconds each), so a screen of them takes a tenth of a second. The rest of
// a left-to-right text is laid out and drawn by Qt a run at a time; a text with right-to-left
// characters, or right-aligned, is laid out by Qt whole, each emoji standing in as a blank
// character of its width, so that Qt orders the directions and places the emoji.
class EmojiText : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE set_text NOTIFY text_changed)
  Q_PROPERTY(int pixel_size READ pixel_size WRITE set_pixel_size NOTIFY pixel_size_changed)
  Q_PROPERTY(QColor color READ color WRITE set_color NOTIFY color_changed)
  Q_PROPERTY(bool wrap_anywhere READ wrap_anywhere WRITE set_wrap_anywhere NOTIFY wrap_anywhere_changed)
  Q_PROPERTY(bool right_aligned READ right_aligned WRITE set_right_aligned NOTIFY right_aligned_changed)
  Q_PROPERTY(qreal contentHeight READ content_height NOTIFY laid_out)
  Q_PROPERTY(qreal contentWidth READ content_width NOTIFY laid_out)
  Q_PROPERTY(int lineCount READ line_count NOTIFY laid_out)

 public:
  explicit EmojiText(QQuickItem* parent = nullptr);
  ~EmojiText() override;

  QString text() const { return text_; }
  void set_text(const QString& text);
  int pixel_size() const { return pixel_size_; }
  void set_pixel_size(int size);
  QColor color() const { return color_; }
  void set_color(QColor color);
  bool wrap_anywhere() const { return wrap_anywhere_; }
  void set_wrap_anywhere(bool anywhere);
  bool right_aligned() const { return right_aligned_; }
  void set_right_aligned(bool right);
  qreal content_height() const { return content_height_; }
  qreal content_width() const { return content_width_; }
  int line_count() const { return line_count_; }

  void paint(QPainter* painter) override;

 signals:
  void text_changed();
  void pixel_size_changed();
  void color_changed();
  void wrap_anywhere_changed();
  void right_aligned_changed();
  void laid_out();

 protected:
  void geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) override;
  void componentComplete() override;

 private:
  // A stretch of one line: one emoji, or text between emoji.
  struct Run {
    qsizetype start = 0;
    qsizetype length = 0;
    qreal x = 0;
    bool emoji = false;
    // An emoji on a character of the text font, drawn in the colour font first.
    bool colour_font = false;
  };
  struct Line {
    qreal baseline = 0;
    QList<Run> runs;
  };
  // An emoji placed by Qt's layout: its cluster in the text and its baseline's start.
  struct Placed {
    qsizetype start = 0;
    qsizetype length = 0;
    QPointF at;
    bool colour_font = false;
  };

  QFont font() const;
  void lay_out();
  void lay_out_runs(const QList<qsizetype>& starts, const QFont& text_font);
  void lay_out_by_qt(const QList<qsizetype>& starts, const QFont& text_font);
  void paint_runs(QPainter* painter, const QFont& text_font, const QFont& emoji_font, const QRectF& shown);

  QString text_;
  int pixel_size_ = 13;
  QColor color_ = Qt::black;
  bool wrap_anywhere_ = false;
  bool right_aligned_ = false;
  QList<Line> lines_;
  std::unique_ptr<QTextLayout> layout_;
  QList<Placed> placed_;
  int line_count_ = 0;
  qreal laid_out_width_ = -1;
  qreal content_height_ = 0;
  qreal content_width_ = 0;
};

}  // namespace talvex::ui
