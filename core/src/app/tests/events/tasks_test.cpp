#include <gtest/gtest.h>

#include "events_fixture.hpp"
#include "talvex/app/events/addr_merge.hpp"
#include "talvex/app/events/collections.hpp"
#include "talvex/app/events/update_tasks.hpp"

namespace talvex::app {
namespace {

using testing::ControllerTest;
using testing::peer;

class TasksTest : public ControllerTest {};

TEST_F(TasksTest, UpdateOutcomesOnTheUi) {
  update_progress_on_ui(*state, 0.25);
  EXPECT_EQ(state->update_state(), 1);
  EXPECT_FLOAT_EQ(state->update_progress(), 0.25f);
  update_blocked_on_ui(*state, "peer unreachable");
  EXPECT_EQ(state->update_state(), 3);
  EXPECT_EQ(state->update_status(), QStringLiteral("peer unreachable"));
  state->set_update_snoozed(true);
  update_staged_on_ui(*state, "0.2.14");
  EXPECT_TRUE(state->update_ready());
  EXPECT_EQ(state->update_version(), QStringLiteral("0.2.14"));
  EXPECT_EQ(state->update_state(), 2);
  EXPECT_FLOAT_EQ(state->update_progress(), 1.0f);
  EXPECT_FALSE(state->update_snoozed());
  EXPECT_EQ(state->update_status(), QStringLiteral("peer unreachable")) << "a failure's text stays";
  update_idle_on_ui(*state);
  EXPECT_EQ(state->update_state(), 0);
  EXPECT_FLOAT_EQ(state->update_progress(), 0.0f);
  EXPECT_TRUE(state->update_ready());

  // The manual check: the outermost message only; snooze left alone; the dialog refreshed.
  state->set_update_checking(true);
  state->set_update_snoozed(true);
  Result<update_client::CheckOutcome> failed = fail(Error("deep cause").context("connect release peer"));
  manual_check_done_on_ui(*state, failed, shared);
  EXPECT_FALSE(state->update_checking());
  EXPECT_EQ(state->update_state(), 3);
  EXPECT_EQ(state->update_status(), QStringLiteral("connect release peer"));
  EXPECT_EQ(state->current_version(), QStringLiteral("0.2.13"));
  manual_check_done_on_ui(*state, update_client::CheckOutcome(std::string("0.2.15")), shared);
  EXPECT_EQ(state->update_version(), QStringLiteral("0.2.15"));
  EXPECT_EQ(state->update_state(), 2);
  EXPECT_TRUE(state->update_snoozed());
  manual_check_done_on_ui(*state, update_client::CheckOutcome(), shared);
  EXPECT_EQ(state->update_state(), 0);
}

TEST_F(TasksTest, Collections) {
  std::map<EndpointId, std::string> versions{{peer(2).id, "0.2.14"}, {peer(3).id, "0.2.13"}};
  auto candidates = collect_peer_versions(versions);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_TRUE(collect_peer_versions({}).empty());

  std::vector<storage::StoredFriend> friends(3);
  for (std::uint8_t i = 0; i < 3; ++i) friends[i].endpoint_id = peer(static_cast<std::uint8_t>(10 + i)).id;
  const std::set<EndpointId> connected{peer(12).id, peer(10).id};
  EXPECT_EQ(collect_addr_items(friends, connected), (std::vector<EndpointId>{peer(10).id, peer(12).id}));
  EXPECT_EQ(collect_friend_ids(friends).size(), 3u);
  auto [found, missing] = collect_dir_records(collect_friend_ids(friends), {});
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(missing.size(), 3u);

  auto record = records::sign_addr_record(peer(10).seed, std::nullopt, {records::DirectAddr{{127, 0, 0, 1}, 4000}}, 7,
                                          records::unix_now(), records::kAddrTtlSecs, false, 0);
  ASSERT_TRUE(record);
  ASSERT_TRUE(merge_addr_record(shared, *record, std::nullopt, false));
  auto map = shared.addr_map->get();
  EXPECT_EQ(collect_record_seqs({peer(10).id, peer(11).id}, map), (std::vector<std::uint64_t>{7, 0}));
  auto items = collect_addr_map_items(map);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].first, peer(10).id);

  auto clone = identity_key_clone(shared);
  ASSERT_TRUE(clone);
  EXPECT_TRUE(std::equal(clone->seed().begin(), clone->seed().end(), me.seed.begin()));
  shared.identity_key->set(std::nullopt);
  EXPECT_FALSE(identity_key_clone(shared));
}

}  // namespace
}  // namespace talvex::app
