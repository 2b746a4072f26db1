#include "delaytest/disk_users.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

disturbance request(std::string sender, request_kind kind = request_kind::read,
                    std::optional<traced_process> written_for = std::nullopt) {
  return {0, std::nullopt, {std::move(sender), 7}, kind, 4096, std::move(written_for)};
}

// Each user is counted once per request, a flusher's write against the writer of its data
// where the trace knows it (by its pid where its name is not known), pass-through commands and
// other commands apart, in the order first seen.
TEST(count_users, counts_each_request_against_the_process_it_was_for) {
  std::vector<disk_user> users;
  count_users(users, {request("dd"), request("kworker/u8:2", request_kind::write, {{"cp", 9}}),
                      request("smartd", request_kind::pass_through), request("dd")});
  count_users(users, {request("smartd", request_kind::pass_through), request("smartd"),
                      request("kworker/u8:2", request_kind::write, {{"", 9}}), request(""),
                      request("mkfs.ext4", request_kind::other_command)});
  EXPECT_EQ(users, (std::vector<disk_user>{{"dd", false, 2},
                                           {"cp", false, 1},
                                           {"smartd", true, 2},
                                           {"smartd", false, 1},
                                           {"pid 9", false, 1},
                                           {"pid 7", false, 1},
                                           {"mkfs.ext4", false, 1, true}}));
}

TEST(users_lines, name_every_user_and_what_was_lost_within_79_columns) {
  struct row_case {
    std::vector<disk_user> users;
    bool lost;
    std::vector<std::string> lines;
  };
  const row_case cases[] = {
      {{}, false, {}},
      {{{"smartd", true, 1}},
       false,
       {"Requests during the waits: a pass-through command by smartd."}},
      {{{"dd", false, 24}, {"smartd", true, 3}, {"jbd2/sda1-8", false, 1}},
       false,
       {"Requests during the waits: 3 pass-through commands by smartd, 24 by dd,",
        "1 by jbd2/sda1-8."}},  // pass-through first; a user's words are never broken
      {{{"kworker/7:1H", false, 3},
        {"cc1plus", false, 10},
        {"kworker/14:1H", false, 706},
        {"bash", false, 14},
        {"kworker/8:1H", false, 48},
        {"platform_tests", false, 40},
        {"kworker/5:1H", false, 77},
        {"clang-format", false, 26},
        {"ctest", false, 74}},
       false,
       {"Requests during the waits: 706 by kworker/14:1H, 77 by kworker/5:1H,",
        "74 by ctest, 48 by kworker/8:1H, 40 by platform_tests, and 4 more."}},  // the busiest
      {{{"dd", false, 2}},
       true,
       {"Requests during the waits: 2 by dd, and more the trace lost", "(its buffer was full)."}},
      {{}, true, {"Requests during the waits: the trace lost them (its buffer was full)."}},
  };
  for (const row_case& c : cases) {
    const std::vector<std::string> lines = users_lines(c.users, c.lost);
    EXPECT_EQ(lines, c.lines);
    for (const std::string& line : lines) EXPECT_LE(line.size(), 79u) << line;
  }
}

TEST(unseen_users_lines, say_why_only_where_disks_were_watched_without_the_trace) {
  EXPECT_TRUE(unseen_users_lines(trace_state::on).empty());
  EXPECT_TRUE(unseen_users_lines(trace_state::no_disks).empty());
  EXPECT_EQ(unseen_users_lines(trace_state::not_root),
            (std::vector<std::string>{
                "This run could not name other users of the disk or see SMART commands: a run as",
                "root can."}));
  for (const trace_state state :
       {trace_state::not_mounted, trace_state::events_missing, trace_state::refused}) {
    const std::vector<std::string> lines = unseen_users_lines(state);
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) EXPECT_LE(line.size(), 79u) << line;
  }
}

}  // namespace
