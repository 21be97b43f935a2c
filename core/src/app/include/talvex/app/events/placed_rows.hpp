#pragma once
// A list model kept in its order by each row's place, changed one row at a time: a changed
// row is changed in place, a row whose place changed moves once, straight there, and finding
// a row costs a binary search, however long the list.
#include <algorithm>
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
  // Rows a reset shows per frame until its view could be full: a row costs about 2 ms to create.
  static constexpr std::size_t kRowsPerFrame = 3;

  // The index of the row at `place`, -1 when there is none.
  int find(const Place& place) const {
    const auto it = std::lower_bound(places_.begin(), places_.end(), place);
    return it != places_.end() && *it == place ? static_cast<int>(it - places_.begin()) : -1;
  }

  // `row` at `place`; the row at `old`, when there is one, is the same row and goes there.
  RowChange put(ui::ListModel<Row>& model, const std::optional<Place>& old, const Place& place, Row row) {
    model.show_held();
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
    model.show_held();
    const int at = find(place);
    if (at < 0) return -1;
    places_.erase(places_.begin() + at);
    model.remove_row(at);
    return at;
  }

  // Every row at once, `places` one per row of `rows`, in their order: a reset of an empty
  // model, which takes both over as they are, or keyed changes of one that shows rows (its view
  // keeps its place). An empty model shows its first kRowsPerFrame rows now and holds the rest
  // back for show_tail_step(), a frame at a time: its view creates the rows it shows as they
  // come, and a screenful of them in one turn costs more than a frame.
  template <class KeyOf>
  void replace(ui::ListModel<Row>& model, std::vector<Place> places, std::vector<Row> rows, KeyOf key_of) {
    places_.swap(places);
    if (model.rows().empty()) {
      model.set_rows(std::move(rows), kRowsPerFrame);
    } else {
      model.sync_rows(rows, key_of);
    }
  }

  // The rows a reset held back, after the others; every change shows them all first.
  static bool has_tail(const ui::ListModel<Row>& model) { return model.held() > 0; }
  // A frame's share of them: kRowsPerFrame more while the model shows fewer than `rows_in_view`,
  // then the rest at once, below the view.
  static void show_tail_step(ui::ListModel<Row>& model, std::size_t rows_in_view) {
    const bool filling = static_cast<std::size_t>(model.rowCount()) < rows_in_view;
    if (filling) {
      model.show_held(kRowsPerFrame);
    } else {
      model.show_held();
    }
  }

  void clear(ui::ListModel<Row>& model) {
    places_.clear();
    model.set_rows({});
  }

  const std::vector<Place>& places() const { return places_; }

 private:
  std::vector<Place> places_;  // one per row of the model, held ones too, in their order
};

}  // namespace talvex::app
