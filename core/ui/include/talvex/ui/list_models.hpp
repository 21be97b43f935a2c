#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <utility>
#include <vector>

#include "app_interface_generated.hpp"

namespace talvex::ui {

// What QML sees of every list model: the rows under their field names as roles, the row count
// and one row as a map.
class RowModelBase : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  using QAbstractListModel::QAbstractListModel;

  int count() const { return rowCount(); }
  // The row at `row` as a map of field name to value; an empty map outside the rows.
  Q_INVOKABLE QVariantMap get(int row) const;

 signals:
  void countChanged();

 protected:
  // Connects the row-count signal to every change of the rows; called once by the subclass.
  void watch_count();
};

// A list model of one row type; the controller fills it, QML reads the roles.
template <class Row>
class ListModel : public RowModelBase {
 public:
  explicit ListModel(QObject* parent = nullptr) : RowModelBase(parent) { watch_count(); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const auto field = role - Qt::UserRole;
    if (field < 0) return {};
    return rows_[static_cast<std::size_t>(index.row())].field(static_cast<std::size_t>(field));
  }

  QHash<int, QByteArray> roleNames() const override {
    QHash<int, QByteArray> names;
    for (std::size_t i = 0; i < Row::field_names.size(); ++i) {
      names.insert(Qt::UserRole + static_cast<int>(i), QByteArray(Row::field_names[i]));
    }
    return names;
  }

  const std::vector<Row>& rows() const { return rows_; }

  // Replaces every row at once.
  void set_rows(std::vector<Row> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  }

  void append(Row row) {
    const int at = rowCount();
    beginInsertRows(QModelIndex(), at, at);
    rows_.push_back(std::move(row));
    endInsertRows();
  }

  // Changes one row in place; an index outside the rows is ignored.
  void set_row(int at, Row row) {
    if (at < 0 || at >= rowCount()) return;
    rows_[static_cast<std::size_t>(at)] = std::move(row);
    emit dataChanged(index(at), index(at));
  }

  void remove_row(int at) {
    if (at < 0 || at >= rowCount()) return;
    beginRemoveRows(QModelIndex(), at, at);
    rows_.erase(rows_.begin() + at);
    endRemoveRows();
  }

 private:
  std::vector<Row> rows_;
};

using ContactModel = ListModel<ContactItem>;
using MessageModel = ListModel<MessageItem>;
using RequestModel = ListModel<RequestItem>;

}  // namespace talvex::ui
