#include "accessibility_probe.hpp"

#include <QAccessible>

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
  if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction())) return false;
  actions->doAction(QAccessibleActionInterface::pressAction());
  return true;
}

QString AccessibilityProbe::content(QObject* item) const {
  QAccessibleInterface* iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
  if (!iface) return {};
  QStringList parts{iface->text(QAccessible::Value), iface->text(QAccessible::Description)};
  if (QAccessibleTextInterface* text = iface->textInterface()) parts << text->text(0, text->characterCount());
  if (QAccessibleValueInterface* value = iface->valueInterface()) parts << value->currentValue().toString();
  parts.removeAll(QString());
  return parts.join(QLatin1Char('|'));
}

}  // namespace talvex::ui::testing
