#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <type_traits>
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

// A list model of one row type; the controller fills it, QML reads the roles. Views see the
// first rowCount() rows; rows() holds also those held back, after them (set_rows, show_held).
template <class Row>
class ListModel : public RowModelBase {
 public:
  explicit ListModel(QObject* parent = nullptr) : RowModelBase(parent) { watch_count(); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size() - held_);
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
  std::size_t held() const { return held_; }

  // Replaces every row at once. Views see the first `shown` of them until show_held() shows the
  // others, which stay where the caller put them: holding back costs nothing per row.
  void set_rows(std::vector<Row> rows, std::size_t shown = std::numeric_limits<std::size_t>::max()) {
    beginResetModel();
    rows_ = std::move(rows);
    held_ = rows_.size() - std::min(shown, rows_.size());
    endResetModel();
  }

  // Shows up to `count` more of the rows held back, after the others. Every other change shows
  // them all first.
  void show_held(std::size_t count = std::numeric_limits<std::size_t>::max()) {
    const std::size_t n = std::min(count, held_);
    if (n == 0) return;
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(n) - 1);
    held_ -= n;
    endInsertRows();
  }

  void append(Row row) {
    show_held();
    const int at = rowCount();
    beginInsertRows(QModelIndex(), at, at);
    rows_.push_back(std::move(row));
    endInsertRows();
  }

  // Inserts `rows` before row `at` as one insertion; `at` is clamped to the rows.
  void insert_rows(int at, std::vector<Row> rows) {
    if (rows.empty()) return;
    show_held();
    at = std::clamp(at, 0, rowCount());
    beginInsertRows(QModelIndex(), at, at + static_cast<int>(rows.size()) - 1);
    rows_.insert(rows_.begin() + at, std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
  }

  // Changes one row in place; an index outside the rows is ignored.
  void set_row(int at, Row row) {
    show_held();
    if (at < 0 || at >= rowCount()) return;
    rows_[static_cast<std::size_t>(at)] = std::move(row);
    emit dataChanged(index(at), index(at));
  }

  // Lets `change` edit rows first..last in place, announced as one change range.
  template <class F>
  void change_rows(int first, int last, F&& change) {
    show_held();
    first = std::max(first, 0);
    last = std::min(last, rowCount() - 1);
    if (first > last) return;
    for (int i = first; i <= last; ++i) change(rows_[static_cast<std::size_t>(i)], i);
    emit dataChanged(index(first), index(last));
  }

  void remove_row(int at) { remove_rows(at, 1); }

  // Removes `count` rows from `first` on as one removal.
  void remove_rows(int first, int count) {
    show_held();
    first = std::max(first, 0);
    count = std::min(count, rowCount() - first);
    if (count <= 0) return;
    beginRemoveRows(QModelIndex(), first, first + count - 1);
    rows_.erase(rows_.begin() + first, rows_.begin() + first + count);
    endRemoveRows();
  }

  // Moves row `from` so that it ends at `to` (both in today's rows): one move, announced as
  // one. Out-of-range or equal indices change nothing.
  void move_row(int from, int to) {
    show_held();
    if (from < 0 || to < 0 || from >= rowCount() || to >= rowCount() || from == to) return;
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    auto moved = std::move(rows_[static_cast<std::size_t>(from)]);
    rows_.erase(rows_.begin() + from);
    rows_.insert(rows_.begin() + to, std::move(moved));
    endMoveRows();
  }

  // Makes the rows equal to `target` by keyed changes, never a reset, so views keep their
  // place and their delegates: rows whose key is gone are removed, changed rows are changed in
  // place, new ones inserted, and of the rows that changed order the fewest move, each once,
  // straight to its place, so that no row in view is carried along. Keys are unique in both
  // lists.
  template <class KeyOf>
  void sync_rows(const std::vector<Row>& target, KeyOf key_of) {
    show_held();
    using Key = std::decay_t<decltype(key_of(std::declval<const Row&>()))>;
    QHash<Key, int> place;
    place.reserve(static_cast<qsizetype>(target.size()));
    for (int i = 0; i < static_cast<int>(target.size()); ++i) place.insert(key_of(target[static_cast<std::size_t>(i)]), i);
    auto unwanted = [&](int i) { return !place.contains(key_of(rows_[static_cast<std::size_t>(i)])); };
    for (int i = rowCount() - 1; i >= 0;) {
      if (!unwanted(i)) {
        --i;
        continue;
      }
      const int last = i;
      while (i >= 0 && unwanted(i)) --i;
      remove_rows(i + 1, last - i);
    }
    // Each row's place in `target`; the rows of the longest run in rising order stay.
    std::vector<int> at(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) at[i] = place.value(key_of(rows_[i]));
    std::vector<char> in_order = longest_rising(at);
    std::vector<int> movers;
    for (std::size_t i = 0; i < at.size(); ++i) {
      if (!in_order[i]) movers.push_back(at[i]);
    }
    std::sort(movers.begin(), movers.end());
    // Taken by rising place, each row goes right after the row in order before it in `target`.
    for (const int wanted : movers) {
      int from = -1;
      int after = -1;
      for (int j = 0; j < static_cast<int>(at.size()); ++j) {
        if (at[static_cast<std::size_t>(j)] == wanted) from = j;
        if (in_order[static_cast<std::size_t>(j)] && at[static_cast<std::size_t>(j)] < wanted) after = j;
      }
      const int to = after < from ? after + 1 : after;
      move_row(from, to);
      const auto step = [&](auto& v) {
        auto value = v[static_cast<std::size_t>(from)];
        v.erase(v.begin() + from);
        v.insert(v.begin() + to, value);
      };
      step(at);
      step(in_order);
      in_order[static_cast<std::size_t>(to)] = 1;
    }
    for (int i = 0; i < static_cast<int>(target.size());) {
      const auto& want = target[static_cast<std::size_t>(i)];
      if (i < rowCount() && key_of(rows_[static_cast<std::size_t>(i)]) == key_of(want)) {
        if (!(rows_[static_cast<std::size_t>(i)] == want)) set_row(i, want);
        ++i;
        continue;
      }
      // New rows that follow one another go in as one insertion.
      std::vector<Row> run;
      int end = i;
      while (end < static_cast<int>(target.size()) &&
             (i >= rowCount() ||
              !(key_of(rows_[static_cast<std::size_t>(i)]) == key_of(target[static_cast<std::size_t>(end)])))) {
        run.push_back(target[static_cast<std::size_t>(end)]);
        ++end;
      }
      insert_rows(i, std::move(run));
      i = end;
    }
  }

 private:
  // Marks the longest strictly rising subsequence of `values` (patience sorting).
  static std::vector<char> longest_rising(const std::vector<int>& values) {
    std::vector<int> tails;  // index of the smallest last value of a run of each length
    std::vector<int> before(values.size(), -1);
    for (int i = 0; i < static_cast<int>(values.size()); ++i) {
      const auto pos = std::lower_bound(tails.begin(), tails.end(), values[static_cast<std::size_t>(i)],
                                        [&](int t, int v) { return values[static_cast<std::size_t>(t)] < v; });
      if (pos != tails.begin()) before[static_cast<std::size_t>(i)] = *(pos - 1);
      if (pos == tails.end()) {
        tails.push_back(i);
      } else {
        *pos = i;
      }
    }
    std::vector<char> marked(values.size(), 0);
    for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = before[static_cast<std::size_t>(i)]) {
      marked[static_cast<std::size_t>(i)] = 1;
    }
    return marked;
  }

  std::vector<Row> rows_;
  std::size_t held_ = 0;  // the last rows of rows_, which views do not see yet
};

using ContactModel = ListModel<ContactItem>;
using MessageModel = ListModel<MessageItem>;
using RequestModel = ListModel<RequestItem>;

}  // namespace talvex::ui
