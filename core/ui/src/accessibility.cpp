#include "talvex/ui/accessibility.hpp"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtGui/private/qaccessiblecache_p.h>
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>

namespace talvex::ui {
namespace {

bool holds(QObject* object, const char* property) { return object->property(property).toBool(); }

// The rule is read at every call: an item is often asked for its interface while it is
// still being created, before its own settings are in. Every accessible item gets this
// interface, so that none lists an action twice.
class RulesAccessible : public QAccessibleQuickItem {
 public:
  using QAccessibleQuickItem::QAccessibleQuickItem;

  QString text(QAccessible::Text kind) const override {
    return kind == QAccessible::Value && secret() ? QString() : QAccessibleQuickItem::text(kind);
  }
  QVariant currentValue() const override { return secret() ? QVariant() : QAccessibleQuickItem::currentValue(); }
  QString text(int start, int end) const override {
    return secret() ? QString() : QAccessibleQuickItem::text(start, end);
  }
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    return secret() ? nothing(start, end) : QAccessibleQuickItem::textBeforeOffset(offset, type, start, end);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    return secret() ? nothing(start, end) : QAccessibleQuickItem::textAfterOffset(offset, type, start, end);
  }
  QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    return secret() ? nothing(start, end) : QAccessibleQuickItem::textAtOffset(offset, type, start, end);
  }
  int characterCount() const override { return secret() ? 0 : QAccessibleQuickItem::characterCount(); }
  int cursorPosition() const override { return secret() ? 0 : QAccessibleQuickItem::cursorPosition(); }
  int selectionCount() const override { return secret() ? 0 : QAccessibleQuickItem::selectionCount(); }
  void selection(int index, int* start, int* end) const override {
    if (secret()) {
      nothing(start, end);
    } else {
      QAccessibleQuickItem::selection(index, start, end);
    }
  }

  // Qt Quick lists "Press" once for the button role and again for an `onPressAction`
  // handler, and offers to focus every text and button; each action is offered once, and
  // focus only by an element that takes the keyboard focus.
  QStringList actionNames() const override {
    QStringList names = QAccessibleQuickItem::actionNames();
    names.removeDuplicates();
    if (!takes_focus()) names.removeAll(QAccessibleActionInterface::setFocusAction());
    return names;
  }
  // The platform bridges offer to focus whatever reports itself focusable.
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleQuickItem::state();
    if (!takes_focus()) state.focusable = false;
    return state;
  }
  void doAction(const QString& name) override {
    if (actionNames().contains(name)) QAccessibleQuickItem::doAction(name);
  }

 private:
  bool secret() const { return holds(object(), "accessible_secret"); }
  bool takes_focus() const { return item()->activeFocusOnTab() || role() == QAccessible::EditableText; }
  static QString nothing(int* start, int* end) {
    *start = 0;
    *end = 0;
    return {};
  }
};

QAccessibleInterface* rules_factory(const QString&, QObject* object) {
  auto* item = qobject_cast<QQuickItem*>(object);
  // Like Qt Quick's own factory: only items that declare an accessible role are in the tree.
  if (item == nullptr || !QQuickItemPrivate::get(item)->isAccessible) return nullptr;
  return new RulesAccessible(item);
}

void forget_interfaces(QQuickItem* item) {
  if (const QAccessible::Id id = QAccessibleCache::instance()->idForObject(item)) {
    QAccessible::deleteAccessibleInterface(id);
  }
  for (QQuickItem* child : item->childItems()) forget_interfaces(child);
}

}  // namespace

void install_accessibility_rules(QQuickWindow* window) {
  // Installed factories are asked last-installed first.
  QAccessible::removeFactory(rules_factory);
  QAccessible::installFactory(rules_factory);
  if (window != nullptr) forget_interfaces(window->contentItem());
}

}  // namespace talvex::ui
