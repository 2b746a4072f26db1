#include "delaytest/results.h"

#include <gtest/gtest.h>

#include <string>

namespace {

delay_result checked(std::uint64_t wait_requests, std::int32_t idle_seconds,
                     std::uint64_t pass_requests) {
  delay_result result;
  result.requests_during_wait = wait_requests;
  result.idle_cut_short = wait_requests > 0;
  result.idle_seconds_before_pass = idle_seconds;
  result.pass_requests = pass_requests;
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
  };
  for (const row_case& c : cases) {
    EXPECT_EQ(line_note(c.result), c.note);
  }
}

}  // namespace
