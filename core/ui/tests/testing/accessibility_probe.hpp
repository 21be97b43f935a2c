#pragma once

#include <QObject>
#include <QString>

namespace talvex::ui::testing {

// What the platform's accessibility interface reports for an item, as QML tests ask for it.
class AccessibilityProbe : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // "none", "button", "image", "text", "text input", or the raw role number for anything else.
  Q_INVOKABLE QString role(QObject* item) const;
  // The accessible name (label); empty when there is none.
  Q_INVOKABLE QString name(QObject* item) const;
  // Runs the item's press action as assistive technology would; false when it offers none.
  Q_INVOKABLE bool press(QObject* item) const;
  // Every text the interface hands out besides the name: its value, description and the text
  // of its text interface, joined by "|" with the empty ones left out.
  Q_INVOKABLE QString content(QObject* item) const;
};

}  // namespace talvex::ui::testing
