/*
 * Compares the closing-line words with exact strings, so a change in rounding, unit, wording or
 * wrapping shows up as a failed expectation. Two tests walk tables of boundary cases and print the
 * input of a row that fails; the others call the functions directly. The tests share no state and
 * can run in any order.
 */
#include "delaytest/closing_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(closing_words_test, a_spin_up_is_a_rise_shown_as_one_second_or_more) {
  struct rise_case {
    double rise_seconds;
    const char* figure;
    bool spin_up;
  };
  // The rows close in on the limit from both sides: 0.994 and 0.995 both show "0.99" and are no
  // spin-up, while 0.996 is below one second yet shows "1.00" and so counts as one.
  const rise_case cases[] = {
      {0, "0.00", false},      {0.994, "0.99", false},   {0.995, "0.99", false},  // stored below
      {0.996, "1.00", true},   {1, "1.00", true},        {1.5, "1.50", true},
      {12.345, "12.35", true}, {999.99, "999.99", true},
  };
  for (const rise_case& c : cases) {
    EXPECT_EQ(seconds_figure(c.rise_seconds), c.figure) << c.rise_seconds;
    EXPECT_EQ(is_spin_up(c.rise_seconds), c.spin_up) << c.rise_seconds;
  }
}

TEST(closing_words_test, idle_times_are_in_minutes_only_where_step_and_time_are_whole_minutes) {
  EXPECT_EQ(idle_words(180, 60), "3 minutes");
  EXPECT_EQ(idle_words(60, 120), "1 minute");
  // 150 s is two and a half minutes, so a minute step alone is not enough.
  EXPECT_EQ(idle_words(150, 60), "150 seconds");
  // The reverse case: the time is a whole minute, but a step of 30 s keeps it in seconds.
  EXPECT_EQ(idle_words(60, 30), "60 seconds");
  EXPECT_EQ(idle_words(1, 1), "1 second");
  EXPECT_EQ(saves_power_words(120, 180, 60, true, true),
            "the disk saves power after more than 2 and at most 3 minutes of idle");
  EXPECT_EQ(saves_power_words(0, 30, 30, false, true), "the disk saves power within 30 seconds");
}

// With no disk behind the directory the closing words speak of its file system.
TEST(closing_words_test, the_subject_is_the_file_system_where_no_disk_is_behind_it) {
  EXPECT_EQ(saves_power_words(0, 30, 30, false, false),
            "the file system saves power within 30 seconds");
  EXPECT_EQ(no_slowdown_words(60, 60, false), "No delay up to 1 minute slowed the file system");
  EXPECT_EQ(no_slowdown_words(60, 30, true), "No delay up to 60 seconds slowed the disk");
}

TEST(closing_words_test, the_advice_names_a_step_for_power_saved_within_the_first) {
  struct advice_case {
    double lower_seconds;
    double upper_seconds;
    int step_seconds;
    step_advice advice;
  };
  // Advice needs a lower bound of 0 and an upper bound equal to the step. The row 0 to 180 with a
  // step of 60 meets only the first, so both its texts stay empty.
  const advice_case cases[] = {
      {0, 60, 60, {"A --step in seconds, such as --step 10, shows when.", "Try --step 10."}},
      {0, 30, 30, {"A shorter --step, such as --step 5, shows when.", "Try --step 5."}},
      {0, 2, 2, {"A shorter --step, such as --step 1, shows when.", "Try --step 1."}},
      {0, 1, 1, {}},      // no shorter step
      {60, 120, 60, {}},  // power saved after the first step
      {0, 180, 60, {}},   // the first lines were left out: a shorter step need not tell more
  };
  for (const advice_case& c : cases) {
    const step_advice advice = first_step_advice(c.lower_seconds, c.upper_seconds, c.step_seconds);
    EXPECT_EQ(advice.full, c.advice.full) << c.step_seconds;
    EXPECT_EQ(advice.compact, c.advice.compact) << c.step_seconds;
  }
}

TEST(closing_words_test, pieces_fill_79_columns_and_are_never_broken) {
  const std::string seventy_seven(77, 'x');
  // 77 columns, a blank and one letter make exactly 79, the longest line allowed; the two letters
  // of the next case would make 80 and start a new line.
  EXPECT_EQ(wrapped({seventy_seven, "a"}), (std::vector<std::string>{seventy_seven + " a"}));
  EXPECT_EQ(wrapped({seventy_seven, "ab"}), (std::vector<std::string>{seventy_seven, "ab"}));
  // After 70 columns "7 of 12" would still fit at 78, so this fails if the piece is split at its
  // blanks.
  EXPECT_EQ(wrapped({std::string(70, 'x'), "7 of 12 lines"}),
            (std::vector<std::string>{std::string(70, 'x'), "7 of 12 lines"}));
  EXPECT_EQ(words_of("7 of 12"), (std::vector<std::string>{"7", "of", "12"}));
}

}  // namespace
