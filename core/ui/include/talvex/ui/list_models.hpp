#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <iterator>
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

  // Inserts `rows` before row `at` as one insertion; `at` is clamped to the rows.
  void insert_rows(int at, std::vector<Row> rows) {
    if (rows.empty()) return;
    at = std::clamp(at, 0, rowCount());
    beginInsertRows(QModelIndex(), at, at + static_cast<int>(rows.size()) - 1);
    rows_.insert(rows_.begin() + at, std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
  }

  // Changes one row in place; an index outside the rows is ignored.
  void set_row(int at, Row row) {
    if (at < 0 || at >= rowCount()) return;
    rows_[static_cast<std::size_t>(at)] = std::move(row);
    emit dataChanged(index(at), index(at));
  }

  // Lets `change` edit rows first..last in place, announced as one change range.
  template <class F>
  void change_rows(int first, int last, F&& change) {
    first = std::max(first, 0);
    last = std::min(last, rowCount() - 1);
    if (first > last) return;
    for (int i = first; i <= last; ++i) change(rows_[static_cast<std::size_t>(i)], i);
    emit dataChanged(index(first), index(last));
  }

  void remove_row(int at) { remove_rows(at, 1); }

  // Removes `count` rows from `first` on as one removal.
  void remove_rows(int first, int count) {
    first = std::max(first, 0);
    count = std::min(count, rowCount() - first);
    if (count <= 0) return;
    beginRemoveRows(QModelIndex(), first, first + count - 1);
    rows_.erase(rows_.begin() + first, rows_.begin() + first + count);
    endRemoveRows();
  }

  // Makes the rows equal to `target` by keyed changes, never a reset, so views keep their
  // place and their delegates: rows whose key is gone are removed, rows that moved are moved,
  // changed rows are changed in place and new ones inserted. Keys are unique in both lists.
  template <class KeyOf>
  void sync_rows(const std::vector<Row>& target, KeyOf key_of) {
    QSet<decltype(key_of(target.front()))> wanted;
    wanted.reserve(static_cast<qsizetype>(target.size()));
    for (const auto& row : target) wanted.insert(key_of(row));
    auto unwanted = [&](int i) { return !wanted.contains(key_of(rows_[static_cast<std::size_t>(i)])); };
    for (int i = rowCount() - 1; i >= 0;) {
      if (!unwanted(i)) {
        --i;
        continue;
      }
      const int last = i;
      while (i >= 0 && unwanted(i)) --i;
      remove_rows(i + 1, last - i);
    }
    for (int i = 0; i < static_cast<int>(target.size()); ++i) {
      const auto& want = target[static_cast<std::size_t>(i)];
      const auto key = key_of(want);
      if (i < rowCount() && key_of(rows_[static_cast<std::size_t>(i)]) == key) {
        if (!(rows_[static_cast<std::size_t>(i)] == want)) set_row(i, want);
        continue;
      }
      int from = -1;
      for (int j = i + 1; j < rowCount(); ++j) {
        if (key_of(rows_[static_cast<std::size_t>(j)]) == key) {
          from = j;
          break;
        }
      }
      if (from < 0) {
        insert_rows(i, {want});
        continue;
      }
      beginMoveRows(QModelIndex(), from, from, QModelIndex(), i);
      auto moved = std::move(rows_[static_cast<std::size_t>(from)]);
      rows_.erase(rows_.begin() + from);
      rows_.insert(rows_.begin() + i, std::move(moved));
      endMoveRows();
      if (!(rows_[static_cast<std::size_t>(i)] == want)) set_row(i, want);
    }
  }

 private:
  std::vector<Row> rows_;
};

using ContactModel = ListModel<ContactItem>;
using MessageModel = ListModel<MessageItem>;
using RequestModel = ListModel<RequestItem>;

}  // namespace talvex::ui
