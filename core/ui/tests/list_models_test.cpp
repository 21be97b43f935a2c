// Keyed syncing of a list model: the rows end as asked, rows out of order move once each and
// straight to their place, and no row that keeps its order is carried along by a move.
#include <gtest/gtest.h>

#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <functional>
#include <string>
#include <vector>

#include "talvex/ui/list_models.hpp"

namespace {

using talvex::ui::RequestItem;
using talvex::ui::RequestModel;

// Each character becomes the key of one row, in order, and all rows share `name`: "abc" gives rows
// a, b and c, and an empty string gives no rows.
std::vector<RequestItem> rows_of(const std::string& keys, const QString& name = QStringLiteral("n")) {
  std::vector<RequestItem> rows;
  for (char k : keys) rows.push_back(RequestItem{QString(QChar(k)), name});
  return rows;
}

// Joins the keys from rows(), which also holds the rows that views cannot see yet, so the result
// can be longer than rowCount().
std::string keys_of(const RequestModel& model) {
  std::string out;
  for (const auto& row : model.rows()) out += row.endpoint_id.toStdString();
  return out;
}

// Rows are matched by this id alone, so a row whose claimed_name differs still counts as the same
// row.
QString key(const RequestItem& row) { return row.endpoint_id; }

struct SyncCase {
  const char* before;
  const char* after;
  int moves;  // the fewest: rows outside the longest run kept in order
};

class SyncRows : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SyncRows, EndsAsAskedWithOneMovePerMovedRow) {
  const auto& c = GetParam();
  RequestModel model;
  model.set_rows(rows_of(c.before));
  // The spies are attached after set_rows, so they count only what sync_rows emits.
  QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  // Rows that are in both lists and need not move keep their persistent index valid.
  std::vector<QPersistentModelIndex> kept;
  // A persistent index follows its row through moves and becomes invalid once the row is removed,
  // provided the model announces those changes properly.
  for (int i = 0; i < model.rowCount(); ++i) kept.emplace_back(model.index(i));
  // The new name differs from the "n" of the first rows, so the name check below also proves that
  // rows which stay take over their new contents.
  model.sync_rows(rows_of(c.after, QStringLiteral("changed")), key);
  EXPECT_EQ(keys_of(model), c.after);
  EXPECT_EQ(moved.count(), c.moves);
  EXPECT_EQ(reset.count(), 0);
  for (const auto& row : model.rows()) EXPECT_EQ(row.claimed_name, QStringLiteral("changed"));
  for (const auto& index : kept) {
    // The row of this index was removed by the sync, as a, c, e and f are in "abcdef" to "xbyd".
    if (!index.isValid()) continue;
    EXPECT_EQ(model.rows()[static_cast<std::size_t>(index.row())].endpoint_id,
              index.data(Qt::UserRole).toString());
  }
}

// Only keys found in both lists count towards moves; removed and new ones do not. "abcdef" to
// "badcfe" keeps at most three rows in order, such as b, d and f, so 6 - 3 = 3 moves. "abcdef" to
// "zfbxe" shares b, e and f; b and e keep their order, which leaves one move for f.
INSTANTIATE_TEST_SUITE_P(Cases, SyncRows,
                         ::testing::Values(SyncCase{"abcdef", "abcdef", 0}, SyncCase{"abcdef", "bcdefa", 1},
                                           SyncCase{"abcdef", "fabcde", 1}, SyncCase{"abcdef", "acdebf", 1},
                                           SyncCase{"abcdef", "fedcba", 5}, SyncCase{"abcdef", "badcfe", 3},
                                           SyncCase{"abcdef", "xbyd", 0}, SyncCase{"abc", "xaybzc", 0},
                                           SyncCase{"", "abc", 0}, SyncCase{"abc", "", 0},
                                           SyncCase{"abcdef", "zfbxe", 1}, SyncCase{"abcd", "dxyzabc", 1}));

// A row renamed past many others moves once: the rows it passes are never moved.
TEST(SyncRowsMove, ARowGoingDownPassesTheOthersWithoutMovingThem) {
  RequestModel model;
  std::string before;
  // Sixty consecutive characters, '0' to 'k', so every key is distinct and a single byte.
  for (int i = 0; i < 60; ++i) before += static_cast<char>('0' + i);
  model.set_rows(rows_of(before));
  std::vector<std::pair<int, int>> moves;
  QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                   [&](const QModelIndex&, int first, int, const QModelIndex&, int to) { moves.emplace_back(first, to); });
  // Takes row 0 out and puts it behind the 40 rows that followed it, so it ends at index 40 and
  // the rows from 41 on stay where they were.
  std::string after = before.substr(1, 40) + before.substr(0, 1) + before.substr(41);
  model.sync_rows(rows_of(after), key);
  EXPECT_EQ(keys_of(model), after);
  // An assertion that stops the test here, because the lines below read moves[0].
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].first, 0);
  // Qt gives the destination as the row before which the moved one is placed, counted before the
  // move: final index 40 is therefore reported as 41.
  EXPECT_EQ(moves[0].second, 41);
}

// Rows held back by set_rows: views see only the first ones until show_held() or any change
// shows the rest, announced as insertions after the others.
struct HeldCase {
  const char* name;
  std::function<void(RequestModel&)> change;
  // The expected signals in order, written as the recorders below write them: "insert first-last",
  // "remove first-last" or "change first".
  std::vector<std::string> signals_seen;
  const char* keys_after;
};

class HeldRows : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldRows, AreShownAfterTheOthersBeforeAnyChange) {
  const auto& c = GetParam();
  RequestModel model;
  // The second argument is the number of rows shown at once: a and b are visible, while c, d and e
  // are held.
  model.set_rows(rows_of("abcde"), 2);
  ASSERT_EQ(model.rowCount(), 2);
  ASSERT_EQ(model.rows().size(), 5u);
  // Row 2 exists in rows() but is held, so asking for it through the model must yield no data.
  EXPECT_FALSE(model.data(model.index(2), Qt::UserRole).isValid());
  std::vector<std::string> seen;
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
    seen.push_back("insert " + std::to_string(first) + "-" + std::to_string(last));
  });
  QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int first, int last) {
    seen.push_back("remove " + std::to_string(first) + "-" + std::to_string(last));
  });
  // Only the first row of the changed range is recorded.
  QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex&) {
    seen.push_back("change " + std::to_string(from.row()));
  });
  // The recorders are connected by now, so `seen` holds just the signals of this change and not
  // those of set_rows.
  c.change(model);
  EXPECT_EQ(seen, c.signals_seen);
  EXPECT_EQ(keys_of(model), c.keys_after);
  EXPECT_EQ(model.rowCount(), static_cast<int>(model.rows().size()) - static_cast<int>(model.held()));
}

// Wherever the model is changed, "insert 2-4" comes first, so the row numbers in the later signals
// count all five rows. The keyed sync passes a to e with the same name "n", so only f is
// announced, at row 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeldRows,
    ::testing::Values(
        HeldCase{"ShownAFewAtATime",
                 [](RequestModel& m) {
                   // Three rows are held: the first call shows rows 2 and 3, the second has only
                   // row 4 left, and the third finds nothing and must emit no signal.
                   m.show_held(2);
                   m.show_held(2);
                   m.show_held(2);
                 },
                 {"insert 2-3", "insert 4-4"}, "abcde"},
        HeldCase{"ShownAllAtOnce", [](RequestModel& m) { m.show_held(); }, {"insert 2-4"}, "abcde"},
        HeldCase{"ARemovalAfterThem", [](RequestModel& m) { m.remove_row(0); }, {"insert 2-4", "remove 0-0"}, "bcde"},
        HeldCase{"AChangeOfAHeldRow",
                 [](RequestModel& m) { m.set_row(4, RequestItem{QStringLiteral("e"), QStringLiteral("x")}); },
                 {"insert 2-4", "change 4"}, "abcde"},
        HeldCase{"AKeyedSync", [](RequestModel& m) { m.sync_rows(rows_of("abcdef"), key); },
                 {"insert 2-4", "insert 5-5"}, "abcdef"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
