#include "delaytest/idle_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

delay_result checked(std::uint64_t wait_requests, std::int32_t idle_seconds,
                     std::uint64_t pass_requests) {
  delay_result result;
  result.requests_during_wait = wait_requests;
  result.idle_seconds_before_pass = idle_seconds;
  result.pass_requests = pass_requests;
  result.served_by_disk = pass_requests > 0;
  return result;
}

// The longest label (" 86400 Second Delay") stays left of column 29; after the widest time
// (7 characters) and " Seconds to Write File" a note of 22 columns ends the line in column
// 79, where one more would wrap and leave a blank row below it.
TEST(line_note, every_note_fits_beside_the_widest_time_and_suffix) {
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
    EXPECT_LE(28 + 7 + 22 + c.note.size(), 79u) << c.note;
  }
}

}  // namespace
