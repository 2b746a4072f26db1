#include "delaytest/run_length.h"

#include <gtest/gtest.h>

namespace {

struct length_case {
  const char* why;
  int step_seconds;
  int max_delay_minutes;
  long long sweep_seconds;
  long long longest_search_seconds;
};

TEST(run_length, the_sweep_and_the_longest_search_of_each_setting) {
  const length_case table[] = {
      {"a delay per minute: 1 + 2 + ... + 20 minutes, 3 h 30 min", 60, 20, 12600, 7260},
      {"30 minutes: a threshold at the maximum costs most", 60, 30, 27900, 10980},
      {"steps of a second up to a minute", 1, 1, 1830, 423},
      {"steps of 2 s: 2 + 4 + ... + 60", 2, 1, 930, 366},
      {"a step in seconds with the maximum in minutes", 30, 10, 6300, 3630},
      // 2 minutes then 4, slower: both bounds confirmed, 2 + 4 + 2 + 4 minutes.
      {"the maximum not a multiple of the step: 120 and 240 s up to 5 minutes", 120, 5, 360, 720},
      {"one delay: the search probes it and confirms it, twice the sweep", 60, 1, 60, 120},
      {"a maximum below the step: no delay, no wait", 3600, 59, 0, 0},
      {"no maximum", 60, 0, 0, 0},
      {"a negative maximum, as the prompt takes it", 60, -5, 0, 0},
  };
  for (const length_case& each : table) {
    EXPECT_EQ(sweep_waits_seconds(each.step_seconds, each.max_delay_minutes), each.sweep_seconds)
        << each.why;
    EXPECT_EQ(longest_search_waits_seconds(each.step_seconds, each.max_delay_minutes),
              each.longest_search_seconds)
        << each.why;
  }
}

// The longest sweep the entries allow overflows 32 bits many times over.
TEST(run_length, the_longest_sweep_is_counted_without_overflow) {
  EXPECT_EQ(sweep_waits_seconds(1, 32767), 1932618303210LL);
}

struct threshold_case {
  int threshold_seconds;
  long long seconds;
  int probes;
};

// Up to 20 minutes a minute apart, by the idle from which the disk is slower.
TEST(run_length, a_search_waits_by_the_threshold_it_meets) {
  const threshold_case table[] = {
      {60, 1140, 5},                  // 10, 5, 2, 1 (all slower), then the upper bound confirmed
      {180, 1500, 6},                 // 10, 5 slower, 2 not, 3 slower, then 2 and 3 confirmed
      {1200, 7260, 7}, {0, 4920, 5},  // never slower: 10, 15, 18, 19, 20 minutes
      {1500, 4920, 5},                // above the maximum: as a disk that never slows
  };
  for (const threshold_case& each : table) {
    const search_waits waits = search_waits_for(60, 20, each.threshold_seconds);
    EXPECT_EQ(waits.seconds, each.seconds) << each.threshold_seconds;
    EXPECT_EQ(waits.probes, each.probes) << each.threshold_seconds;
  }
}

}  // namespace
