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

// A run stops with error 5 at its first delay above a day, so its waits end before it, however
// far the maximum reaches: the longest sweep the entries allow, by the smallest and the largest
// step, and a search that probes beyond a day.
TEST(run_length, the_waits_end_at_the_first_delay_above_a_day) {
  struct stop_case {
    const char* why;
    int step_seconds;
    int max_delay_minutes;
    long long sweep_seconds;
    std::optional<int> sweep_stop;
  };
  const stop_case table[] = {
      {"a day exactly: 1440 minutes, no stop", 60, 1440, 62251200, std::nullopt},
      {"minute 1441 stops", 60, 1441, 62251200, 86460},
      {"the largest maximum", 60, 32767, 62251200, 86460},
      {"the smallest step: 1 + 2 + ... + 86400 s", 1, 32767, 3732523200LL, 86401},
      {"the largest step: 24 hours of waits, then 25", 3600, 32767, 1080000, 90000},
      {"a step that does not divide a day", 7, 32767, 533180571, 86401},
  };
  for (const stop_case& each : table) {
    EXPECT_EQ(sweep_waits_seconds(each.step_seconds, each.max_delay_minutes), each.sweep_seconds)
        << each.why;
    EXPECT_EQ(sweep_stop_delay_seconds(each.step_seconds, each.max_delay_minutes), each.sweep_stop)
        << each.why;
  }
  // A search whose first probe is past a day waits for nothing; one that starts below it stops
  // where its probes climb past it, on a disk that never slows.
  struct search_stop_case {
    int step_seconds;
    int max_delay_minutes;
    long long seconds;
    int probes;
    std::optional<int> stop;
  };
  const search_stop_case searches[] = {
      {1, 32767, 0, 0, 983010},
      {60, 32767, 0, 0, 983040},
      {3600, 32767, 0, 0, 982800},
      {60, 2000, 60000, 1, 90000},           // 1000 minutes, then 1500
      {60, 1440, 864240, 11, std::nullopt},  // never slower: up to the maximum, no stop
  };
  for (const search_stop_case& each : searches) {
    const search_waits waits = search_waits_for(each.step_seconds, each.max_delay_minutes, 0);
    EXPECT_EQ(waits.seconds, each.seconds) << each.max_delay_minutes;
    EXPECT_EQ(waits.probes, each.probes) << each.max_delay_minutes;
    EXPECT_EQ(waits.stops_at_delay_seconds, each.stop) << each.max_delay_minutes;
  }
}

// The moment the last line is due fits 64 bits of nanoseconds or is none, never wrapped.
TEST(run_length, the_moment_after_the_waits_is_checked_for_overflow) {
  constexpr std::int64_t start = 1'767'225'600'000'000'000;  // 2026-01-01
  EXPECT_EQ(moment_after(start, 3732523200LL), start + 3732523200LL * 1'000'000'000);
  EXPECT_EQ(moment_after(start, 1932618303210LL), std::nullopt);
  EXPECT_EQ(moment_after(start, 8'000'000'000LL), std::nullopt);  // past 2262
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
