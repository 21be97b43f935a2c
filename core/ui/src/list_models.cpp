/*
 * Lets a row be read as a map from role names to values, empty for a row out of range, and reports
 * changes of the row count.
 */
#include "talvex/ui/list_models.hpp"

namespace talvex::ui {

QVariantMap RowModelBase::get(int row) const {
  QVariantMap values;
  if (row < 0 || row >= rowCount()) return values;
  const auto at = index(row);
  const auto names = roleNames();
  for (auto it = names.begin(); it != names.end(); ++it) {
    values.insert(QString::fromUtf8(it.value()), data(at, it.key()));
  }
  return values;
}

void RowModelBase::watch_count() {
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    connect(this, signal, this, &RowModelBase::countChanged);
  }
  // A reset replaces the rows without inserting or removing any.
  connect(this, &QAbstractItemModel::modelReset, this, &RowModelBase::countChanged);
}

}  // namespace talvex::ui
