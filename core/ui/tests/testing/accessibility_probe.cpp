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

}  // namespace talvex::ui::testing
