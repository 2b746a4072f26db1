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

// A note names a kernel thread by its family, whatever device or processor it serves; a name
// the trace does not know is the pid; no name can break the line.
TEST(note_name, shortens_kernel_threads_to_their_family) {
  // Plain texts: g++ 12 at -O2 takes a table of strings built in place for uninitialised.
  struct row_case {
    const char* name;
    std::int32_t pid;
    const char* shown;
  };
  const row_case cases[] = {
      {"jbd2/sda1-8", 311, "jbd2"},
      {"jbd2/loop7-8", 312, "jbd2"},
      {"xfsaild/sda1", 313, "xfsaild"},
      {"kworker/u8:2", 314, "kworker"},
      {"kworker/3:1H", 315, "kworker"},
      {"btrfs-transacti", 316, "btrfs-transaction"},
      {"dd", 40, "dd"},
      {"/usr/bin/x", 41, "/usr/bin/x"},
      {"", 812, "pid 812"},
      {"", 0, "an unknown sender"},  // never a pid 0 that no process has
      {"a\nb\rc", 42, "a\\012b\\015c"},
  };
  for (const row_case& c : cases) EXPECT_EQ(note_name({c.name, c.pid}), c.shown) << c.name;
  EXPECT_EQ(shown_name({"jbd2/sda1-8", 311}), "jbd2/sda1-8");  // the closing lines name it whole
  EXPECT_EQ(shown_name({"", 812}), "pid 812");
}

// The name is cut with "..." to end the line by column 79, beside either pass's suffix and
// times of either width; where not one letter and the dots fit, the note stands alone.
TEST(note_naming, cuts_the_name_to_end_the_line_by_column_79) {
  const std::string read_line = " 1 Minute Delay             0.00 Seconds to Read File";
  const std::string write_line = " 1 Minute Delay             0.00 Seconds to Write File";
  const std::string long_read = " 1 Minute Delay             %123.58 Seconds to Read File";
  const std::string long_write = " 1 Minute Delay             %123.58 Seconds to Write File";
  const std::string idle = " (idle only 33 s)";
  struct row_case {
    const std::string& line;
    std::string note;
    std::string name;
    std::string named;
  };
  const row_case cases[] = {
      {read_line, idle, "jbd2", " (idle only 33 s: jbd2)"},
      {read_line, idle, "abcdefg", " (idle only 33 s: abcdefg)"},  // to column 79 exactly
      {read_line, idle, "abcdefgh", " (idle only 33 s: abcd...)"},
      {write_line, idle, "abcdefg", " (idle only 33 s: abc...)"},
      {write_line, " (idle only 3600 s)", "kworker", " (idle only 3600 s: k...)"},
      {long_read, idle, "abcd", " (idle only 33 s: abcd)"},
      {long_read, idle, "abcde", " (idle only 33 s: a...)"},
      {long_write, idle, "abc", " (idle only 33 s: abc)"},
      {long_write, idle, "abcd", idle},
      {read_line, " (disk shared)", "btrfs-transaction", " (disk shared: btrfs-t...)"},
  };
  for (const row_case& c : cases) {
    const std::string named = note_naming(c.note, c.name, c.line.size());
    EXPECT_EQ(named, c.named) << c.line << c.name;
    EXPECT_LE(c.line.size() + named.size(), 79u) << c.line << c.name;
  }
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
      {{{"dd", false, 3}, {"mkfs.ext4", false, 1, true}, {"blkzone", false, 2, true}},
       false,
       {"Requests during the waits: 2 commands that are not reads or writes by blkzone,",
        "a command that is not a read or write by mkfs.ext4, 3 by dd."}},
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
  for (const trace_state state : {trace_state::not_mounted, trace_state::not_permitted,
                                  trace_state::events_missing, trace_state::refused}) {
    const std::vector<std::string> lines = unseen_users_lines(state);
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) EXPECT_LE(line.size(), 79u) << line;
  }
}

// The trace's detail is said in its words: the missing event, or what failed.
TEST(unseen_users_lines, name_the_missing_event_and_the_system_s_words) {
  const struct {
    trace_state state;
    std::string detail;
    std::string ending;
  } cases[] = {
      {trace_state::events_missing, "block/block_bio_queue",
       "this kernel lacks the trace's event block/block_bio_queue."},
      {trace_state::not_permitted, "entering /sys/kernel/tracing/instances: Permission denied",
       "the kernel does not permit this run a trace (entering /sys/kernel/tracing/instances: "
       "Permission denied)."},
      {trace_state::refused, "sizing the buffers: Cannot allocate memory",
       "the kernel refused the run its trace (sizing the buffers: Cannot allocate memory)."},
  };
  for (const auto& [state, detail, ending] : cases) {
    const std::vector<std::string> lines = unseen_users_lines(state, detail);
    std::string text;
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), 79u) << line;
      text += (text.empty() ? "" : " ") + line;
    }
    EXPECT_TRUE(text.ends_with(ending)) << text;
  }
}

}  // namespace
