/*
 * Answers questions about QML items through Qt's accessibility interfaces instead of their QML
 * properties, so tests see what assistive technology would get. The item queries look up the
 * interface afresh on each call and keep no state; a null item or one without an interface gives a
 * neutral answer such as "none", false or an empty list. The tree walk builds its entries from the
 * same role, name and action queries that tests can call singly.
 */
#include "accessibility_probe.hpp"

#include <QAccessible>
#include <QFile>
#include <QJsonDocument>
#include <QQuickItem>
#include <QVariant>
#include <QtQuick/private/qquickitem_p.h>

namespace talvex::ui::testing {

QString AccessibilityProbe::role(QObject* item) const {
  QAccessibleInterface* iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
  if (!iface) return QStringLiteral("none");
  switch (iface->role()) {
    case QAccessible::NoRole: return QStringLiteral("none");
    case QAccessible::Button: return QStringLiteral("button");
    case QAccessible::Graphic: return QStringLiteral("image");
    case QAccessible::StaticText: return QStringLiteral("text");
    case QAccessible::EditableText: return QStringLiteral("text input");
    case QAccessible::List: return QStringLiteral("list");
    default: return QString::number(static_cast<int>(iface->role()));
  }
}

QString AccessibilityProbe::name(QObject* item) const {
  QAccessibleInterface* iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
  return iface ? iface->text(QAccessible::Name) : QString();
}

bool AccessibilityProbe::press(QObject* item) const {
  QAccessibleInterface* iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
  QAccessibleActionInterface* actions = iface ? iface->actionInterface() : nullptr;
  // The action must be listed by the item before it is run, so a test cannot press something that
  // does not offer pressing; act() makes no such check.
  if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction())) return false;
  actions->doAction(QAccessibleActionInterface::pressAction());
  return true;
}

QStringList AccessibilityProbe::actions(QObject* item) const {
  QAccessibleInterface* iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
  QAccessibleActionInterface* actions = iface ? iface->actionInterface() : nullptr;
  return actions ? actions->actionNames() : QStringList();
}

QStringList AccessibilityProbe::readable_texts(QObject* item) const {
  QStringList out;
  QAccessibleInterface* iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
  if (!iface) return out;
  // The accessible name is left out on purpose of this list; name() reports it.
  for (auto kind : {QAccessible::Value, QAccessible::Description, QAccessible::Help}) out << iface->text(kind);
  if (QAccessibleValueInterface* value = iface->valueInterface()) out << value->currentValue().toString();
  if (QAccessibleTextInterface* text = iface->textInterface()) {
    const int count = text->characterCount();
    // With a character count of zero or less, a wide range of 65536 is requested anyway, so text
    // that the interface hands out despite its count still shows up.
    out << text->text(0, count > 0 ? count : 1 << 16);
    for (auto boundary : {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::LineBoundary,
                          QAccessible::NoBoundary}) {
      // The calls need somewhere to write the bounds of the piece they return; only the text
      // itself is used.
      int start = 0;
      int end = 0;
      out << text->textAtOffset(0, boundary, &start, &end);
      out << text->textAfterOffset(0, boundary, &start, &end);
    }
  }
  // Drops the empty answers, so an empty list means that nothing could be read. Duplicates stay,
  // as the same text may come back through several queries.
  out.removeAll(QString());
  return out;
}

bool AccessibilityProbe::password(QObject* item) const {
  QAccessibleInterface* iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
  return iface && iface->state().passwordEdit;
}

namespace {

// Walks depth first, adding a parent before its children. An invisible item ends its branch, while
// a visible one that is not marked accessible is skipped but its children are still visited.
void collect(const AccessibilityProbe& probe, QQuickItem* item, QVariantList& out) {
  if (!item->isVisible()) return;
  if (QQuickItemPrivate::get(item)->isAccessible) {
    // The item goes in as a QObject pointer, so QML can hand it back to press(), act() and the
    // other queries.
    out.append(QVariantMap{{QStringLiteral("role"), probe.role(item)},
                           {QStringLiteral("name"), probe.name(item)},
                           {QStringLiteral("actions"), probe.actions(item)},
                           {QStringLiteral("item"), QVariant::fromValue<QObject*>(item)}});
  }
  for (QQuickItem* child : item->childItems()) collect(probe, child, out);
}

}  // namespace

QVariantList AccessibilityProbe::nodes(QObject* item) const {
  QVariantList out;
  // An object that is not a QQuickItem, or null, gives an empty list.
  if (auto* quick = qobject_cast<QQuickItem*>(item)) collect(*this, quick, out);
  return out;
}

void AccessibilityProbe::act(QObject* item, const QString& action) const {
  QAccessibleInterface* iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
  if (QAccessibleActionInterface* actions = iface ? iface->actionInterface() : nullptr) actions->doAction(action);
}

// A URL that is not a local file, a file that cannot be opened and malformed JSON all give an
// invalid variant, which QML sees as undefined.
QVariant AccessibilityProbe::read_json(const QUrl& file) const {
  QFile in(file.toLocalFile());
  if (!in.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(in.readAll()).toVariant();
}

}  // namespace talvex::ui::testing
