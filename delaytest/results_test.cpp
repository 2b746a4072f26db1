#include "delaytest/results.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

delay_result checked(std::uint64_t wait_requests, std::int32_t idle_seconds,
                     std::uint64_t pass_requests, std::uint64_t foreign_pass_requests = 0) {
  delay_result result;
  result.requests_during_wait = wait_requests;
  result.idle_cut_short = wait_requests > 0;
  result.idle_seconds_before_pass = idle_seconds;
  result.pass_requests = pass_requests;
  result.foreign_pass_requests = foreign_pass_requests;
  result.served_by_disk = pass_requests > 0;
  return result;
}

// A pass that reached no disk says so before anything of its wait; how wide a line the widest
// note leaves is measured on a line the driver writes.
TEST(line_note, a_note_names_a_pass_not_from_the_disk_before_a_short_idle) {
  struct row_case {
    delay_result result;
    std::string note;
  };
  const row_case cases[] = {
      {{}, ""},  // the check is off
      {checked(0, 86400, 5), ""},
      {checked(3, 86399, 5), " (idle only 86399 s)"},  // the widest: a wait of a day
      {checked(3, 0, 5), " (idle only 0 s)"},
      {checked(3, 12, 0), " (not from the disk)"},
      {checked(0, 60, 0), " (not from the disk)"},
      {checked(0, 60, 5, 1), " (disk shared)"},
      {checked(3, 12, 5, 1), " (idle only 12 s)"},  // the wait's note first
      {checked(0, 60, 0, 1), " (not from the disk)"},
  };
  for (const row_case& c : cases) {
    EXPECT_EQ(line_note(c.result), c.note);
  }
}

disturbance request_done(std::int64_t issued_at, std::optional<std::int64_t> done_at) {
  disturbance seen;
  seen.issued_at = issued_at;
  seen.done_at = done_at;
  return seen;
}

// The idle ends with the request the disks were done with last, whatever the order issued; a
// request still in flight at the wait's end ends it before any done, the first issued of them
// first.
TEST(idle_ender, is_the_first_in_flight_else_the_last_done) {
  struct row_case {
    const char* what;
    std::vector<disturbance> seen;
    std::optional<std::size_t> ender;
    std::vector<std::size_t> enders;
  };
  const row_case cases[] = {
      {"none", {}, std::nullopt, {}},
      {"one done", {request_done(10, 20)}, 0, {0}},
      {"a long one issued first, done last",
       {request_done(10, 90), request_done(20, 30), request_done(40, 50)},
       0,
       {0}},
      {"the later of two done at once", {request_done(10, 50), request_done(20, 50)}, 1, {1}},
      {"two in flight after one done",
       {request_done(10, 20), request_done(30, std::nullopt), request_done(40, std::nullopt)},
       1,
       {0, 1, 2}},
      {"in flight alone", {request_done(10, std::nullopt)}, 0, {0}},
  };
  for (const row_case& c : cases) {
    EXPECT_EQ(idle_ender(c.seen), c.ender) << c.what;
    EXPECT_EQ(idle_enders(c.seen), c.enders) << c.what;
  }
}

}  // namespace
