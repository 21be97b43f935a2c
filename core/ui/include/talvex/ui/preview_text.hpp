#pragma once

#include <QColor>
#include <QFont>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QTextLayout;

namespace talvex::ui {

// A one-line text elided at its width, as a plain Text with the same font shows it, whose emoji
// on characters of the text font (1️⃣, ‼️) are drawn from the colour font: Qt takes each
// character from the first font of the family list that has it, so a Text draws the digit of a
// keycap from the text font, and only rich text, which is not elided, could name another.
class PreviewText : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE set_text NOTIFY text_changed)
  Q_PROPERTY(QFont font READ font WRITE set_font NOTIFY font_changed)
  Q_PROPERTY(QColor color READ color WRITE set_color NOTIFY color_changed)
  // The text as drawn: the first line, elided.
  Q_PROPERTY(QString shown_text READ shown_text NOTIFY laid_out)
  Q_PROPERTY(qreal contentWidth READ content_width NOTIFY laid_out)

 public:
  explicit PreviewText(QQuickItem* parent = nullptr);
  ~PreviewText() override;

  QString text() const { return text_; }
  void set_text(const QString& text);
  QFont font() const { return font_; }
  void set_font(const QFont& font);
  QColor color() const { return color_; }
  void set_color(QColor color);
  QString shown_text() const;
  qreal content_width() const;

  void paint(QPainter* painter) override;

 signals:
  void text_changed();
  void font_changed();
  void color_changed();
  void laid_out();

 protected:
  void geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) override;
  void componentComplete() override;

 private:
  void lay_out();

  QString text_;
  QFont font_;
  QColor color_;
  std::unique_ptr<QTextLayout> layout_;
};

}  // namespace talvex::ui
