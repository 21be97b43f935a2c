#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

namespace talvex::ui::testing {

// What the platform's accessibility interface reports for an item, as QML tests ask for it.
class AccessibilityProbe : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // "none", "button", "image", "text", "text input", "list", or the raw role number for anything
  // else.
  Q_INVOKABLE QString role(QObject* item) const;
  // The accessible name (label); empty when there is none.
  Q_INVOKABLE QString name(QObject* item) const;
  // Runs the item's press action as assistive technology would; false when it offers none.
  Q_INVOKABLE bool press(QObject* item) const;
  // The names of the actions the item offers.
  Q_INVOKABLE QStringList actions(QObject* item) const;
  // Everything of the item's content that assistive technology can read: its value and
  // description texts, its value, and the characters, lines and words of its text interface.
  Q_INVOKABLE QStringList readable_texts(QObject* item) const;
  // Whether the item reports the password state.
  Q_INVOKABLE bool password(QObject* item) const;
  // Every visible node of the item's accessible subtree (the item's own first, if it has one),
  // in the order assistive technology walks them: { role, name, actions, item } each.
  Q_INVOKABLE QVariantList nodes(QObject* item) const;
  // Runs the named action through the accessibility interface, as AT-SPI does, whether or not
  // the item lists it.
  Q_INVOKABLE void act(QObject* item, const QString& action) const;
  // The parsed contents of a JSON file.
  Q_INVOKABLE QVariant read_json(const QUrl& file) const;
};

}  // namespace talvex::ui::testing
