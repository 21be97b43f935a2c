#include "talvex/ui/accessibility.hpp"

#include <QAccessible>
#include <QQuickItem>
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>

namespace talvex::ui {
namespace {

bool declares(QObject* object, const char* property) { return object->property(property).isValid(); }
bool holds(QObject* object, const char* property) { return object->property(property).toBool(); }

// Both rules are read at every call: an item is often asked for its interface while it is
// still being created, before its own settings are in.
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

  QStringList actionNames() const override {
    return actionless() ? QStringList() : QAccessibleQuickItem::actionNames();
  }
  void doAction(const QString& name) override {
    if (!actionless()) QAccessibleQuickItem::doAction(name);
  }

 private:
  bool secret() const { return holds(object(), "accessible_secret"); }
  bool actionless() const { return holds(object(), "accessible_actionless"); }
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
  if (declares(item, "accessible_secret") || declares(item, "accessible_actionless")) return new RulesAccessible(item);
  return nullptr;
}

}  // namespace

void install_accessibility_rules() {
  // Installed factories are asked last-installed first.
  QAccessible::removeFactory(rules_factory);
  QAccessible::installFactory(rules_factory);
}

}  // namespace talvex::ui
