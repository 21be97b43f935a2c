#pragma once
// Types of Qt that the QML tooling (qmllint, qmlcachegen) does not describe itself: without
// them it cannot tell that the list models are objects.
#include <QAbstractItemModel>
#include <QtQml/qqml.h>

namespace talvex::ui {

struct ItemModelForeign {
  Q_GADGET
  QML_FOREIGN(QAbstractItemModel)
  QML_ANONYMOUS
};

}  // namespace talvex::ui
