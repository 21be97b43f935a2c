#pragma once
// A list model kept in its order by each row's place, changed one row at a time: a changed
// row is changed in place, a row whose place changed moves once, straight there, and finding
// a row costs a binary search, however long the list.
#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "talvex/ui/list_models.hpp"

namespace talvex::app {

// Where one change left the row: its index before and after, -1 for none.
struct RowChange {
  int from = -1;
  int to = -1;
};

template <class Place, class Row>
class PlacedRows {
 public:
  static constexpr std::size_t kHeadRows = 6;

  // The index of the row at `place`, -1 when there is none.
  int find(const Place& place) const {
    const auto it = std::lower_bound(places_.begin(), places_.end(), place);
    return it != places_.end() && *it == place ? static_cast<int>(it - places_.begin()) : -1;
  }

  // `row` at `place`; the row at `old`, when there is one, is the same row and goes there.
  RowChange put(ui::ListModel<Row>& model, const std::optional<Place>& old, const Place& place, Row row) {
    show_tail(model);
    RowChange change;
    change.from = old ? find(*old) : -1;
    if (change.from >= 0 && places_[static_cast<std::size_t>(change.from)] == place) {
      change.to = change.from;
      if (!(model.rows()[static_cast<std::size_t>(change.from)] == row)) model.set_row(change.from, std::move(row));
      return change;
    }
    if (change.from >= 0) places_.erase(places_.begin() + change.from);
    change.to = static_cast<int>(std::lower_bound(places_.begin(), places_.end(), place) - places_.begin());
    places_.insert(places_.begin() + change.to, place);
    if (change.from < 0) {
      model.insert_rows(change.to, {std::move(row)});
      return change;
    }
    model.move_row(change.from, change.to);
    if (!(model.rows()[static_cast<std::size_t>(change.to)] == row)) model.set_row(change.to, std::move(row));
    return change;
  }

  // The index the row at `place` had, -1 when there was none.
  int remove(ui::ListModel<Row>& model, const Place& place) {
    show_tail(model);
    const int at = find(place);
    if (at < 0) return -1;
    places_.erase(places_.begin() + at);
    model.remove_row(at);
    return at;
  }

  // Every row at once, `places` one per row of `rows`, in their order: a reset of an empty
  // model, which takes both over as they are, or keyed changes of one that shows rows (its view
  // keeps its place). An empty model takes its first kHeadRows rows now and the rest with
  // show_tail(), a frame later: its view creates the rows it shows as they come, and a screenful
  // of them in one turn costs more than a frame.
  template <class KeyOf>
  void replace(ui::ListModel<Row>& model, std::vector<Place> places, std::vector<Row> rows, KeyOf key_of) {
    show_tail(model);
    places_.swap(places);
    if (model.rowCount() == 0) {
      if (rows.size() > kHeadRows) {
        tail_.assign(std::make_move_iterator(rows.begin() + kHeadRows), std::make_move_iterator(rows.end()));
        rows.resize(kHeadRows);
      }
      model.set_rows(std::move(rows));
    } else {
      model.sync_rows(rows, key_of);
    }
  }

  // The rows a reset left for later, after the others; every change shows them first.
  bool has_tail() const { return !tail_.empty(); }
  void show_tail(ui::ListModel<Row>& model) {
    if (tail_.empty()) return;
    model.insert_rows(model.rowCount(), std::exchange(tail_, {}));
  }

  void clear(ui::ListModel<Row>& model) {
    places_.clear();
    tail_.clear();
    model.set_rows({});
  }

  const std::vector<Place>& places() const { return places_; }

 private:
  std::vector<Place> places_;  // one per model row and tail row, in their order
  std::vector<Row> tail_;
};

}  // namespace talvex::app
