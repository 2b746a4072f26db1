#include "delaytest/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "testing/program_fixture.h"

namespace {

struct clock_test : program_fixture {
  // Runs a whole wait as the driver does. Returns the ticks it slept.
  std::uint64_t wait_to_end(long double seconds) {
    start_wait(seconds);
    const std::uint64_t slept_before = os.ticks_slept;
    while (!wait_tick()) {
    }
    return os.ticks_slept - slept_before;
  }
};

TEST_F(clock_test, readings_are_ticks_since_midnight_in_seconds) {
  struct reading {
    std::uint32_t count;
    double seconds;  // the full reading, to double precision
    float kept;      // as the driver stores it
  };
  const reading readings[] = {
      {0, 0, 0},
      {1, 0.05492549321979919, 0.05492549389600754f},
      {18, 0.9886588779563854, 0.9886589050292969f},
      {19, 1.0435843711761847, 1.0435843467712402f},
      {1092, 59.978638596020716, 59.9786376953125f},
      {65536, 3599.59712365276, 3599.59716796875f},
      {74593, 4097.0573157444815, 4097.05712890625f},
      {74594, 4097.1122412377008, 4097.1123046875f},
      {1573039, 86399.9429289797, 86399.9453125f},
  };
  for (const reading& r : readings) {
    os.start_tick = r.count;
    const long double seconds = read_clock();
    EXPECT_EQ(static_cast<double>(seconds), r.seconds) << r.count;
    EXPECT_EQ(static_cast<float>(seconds), r.kept) << r.count;
  }
}

TEST_F(clock_test, countdown_is_the_delay_in_ticks_rounded_to_nearest_even) {
  struct countdown {
    float seconds;
    std::uint64_t ticks;
  };
  // The last four: three ties (447442.5, 1044032.5 and 149147.5 ticks) and 0.546 of a tick.
  const countdown countdowns[] = {
      {60, 1092},       {120, 2185},    {180, 3277},      {240, 4370},
      {300, 5462},      {3600, 65543},  {86400, 1573040}, {24576, 447442},
      {57344, 1044032}, {8192, 149148}, {0.03f, 1},
  };
  for (const countdown& c : countdowns) {
    EXPECT_EQ(wait_to_end(c.seconds), c.ticks) << c.seconds << " s";
  }
}

TEST_F(clock_test, a_wait_of_no_ticks_is_done_at_once) {
  for (const float seconds : {0.0f, -0.0f, 0.027f}) {
    start_wait(seconds);
    EXPECT_TRUE(wait_tick()) << seconds;
    EXPECT_EQ(os.ticks_slept, 0u) << seconds;
  }
}

TEST_F(clock_test, a_finished_wait_stays_done_without_sleeping) {
  EXPECT_EQ(wait_to_end(60), 1092u);
  EXPECT_TRUE(wait_tick());
  EXPECT_EQ(os.ticks_slept, 1092u);
}

TEST_F(clock_test, a_wait_across_midnight_lasts_as_long_as_any_other) {
  for (const std::uint32_t start : {0u, 1000000u, ticks_per_day - 500, ticks_per_day - 1}) {
    memory_platform fresh;
    fresh.start_tick = start;
    use_platform(fresh);
    start_wait(60);
    while (!wait_tick()) {
    }
    EXPECT_EQ(fresh.ticks_slept, 1092u) << start;
    EXPECT_EQ(fresh.tick_count(), (start + 1092) % ticks_per_day) << start;
    use_platform(os);
  }
}

// The counter moved on by more than the sleep's own ticks: a wake-up that came late, a stop of
// the program (Ctrl+Z) that lasted a while. The wait still ends at its last boundary, counted
// from its start, or at once on continuing when the stop outlasted it.
TEST_F(clock_test, a_wait_ends_at_its_last_boundary_whatever_delays_its_wake_ups) {
  struct delay_case {
    const char* what;
    std::uint32_t start;
    std::uint64_t at_tick;  // of the sleep
    std::uint32_t ticks;    // the counter moves on by
    std::uint64_t end;      // ticks after the start
  };
  const delay_case cases[] = {
      {"a late wake-up", 1000, 1, 3, 1092},
      {"a stop in between", 1000, 100, 500, 1092},
      {"a stop across midnight", ticks_per_day - 50, 30, 400, 1092},
      {"a stop past the end", 1000, 1000, 5000, 6000},
  };
  for (const delay_case& c : cases) {
    for (const bool stepped : {false, true}) {
      memory_platform fresh;
      fresh.start_tick = c.start;
      fresh.on_tick = [&fresh, &c](std::uint64_t slept) {
        if (slept == c.at_tick) fresh.start_tick += c.ticks;
      };
      use_platform(fresh);
      start_wait(60);
      if (stepped) {
        while (!wait_second()) {
        }
      } else {
        EXPECT_TRUE(wait_tick()) << c.what;
      }
      EXPECT_EQ(fresh.tick_count(), (c.start + c.end) % ticks_per_day) << c.what << stepped;
      use_platform(os);
    }
  }
}

// A wait in steps wakes once a second, on the first boundary of each second of the wait, and
// ends on the wait's own last tick: for 20 s, 364 ticks (19.99 s), its last second cut short.
TEST_F(clock_test, a_wait_in_steps_of_a_second_ends_on_its_tick) {
  struct wait_case {
    long double seconds;
    std::uint32_t ticks;
    std::uint32_t steps;
  };
  const wait_case cases[] = {{20, 364, 20}, {60, 1092, 60}, {1, 18, 1}, {0, 0, 0}};
  for (const wait_case& c : cases) {
    start_wait(c.seconds);
    const std::uint64_t slept_before = os.ticks_slept;
    const std::uint32_t start_tick = os.tick_count();
    std::vector<std::uint32_t> step_ends;
    bool done = false;
    while (!done) {
      done = wait_second();
      if (os.ticks_slept > slept_before + (step_ends.empty() ? 0 : step_ends.back())) {
        step_ends.push_back(static_cast<std::uint32_t>(os.ticks_slept - slept_before));
      }
      EXPECT_EQ(ticks_waited(), os.ticks_slept - slept_before);
    }
    EXPECT_EQ(os.ticks_slept - slept_before, c.ticks) << c.seconds;
    EXPECT_EQ(step_ends.size(), c.steps) << c.seconds;
    for (std::size_t i = 0; i + 1 < step_ends.size(); ++i) {
      EXPECT_EQ(step_ends[i], std::ceil((i + 1) * ticks_per_second)) << c.seconds;
    }
    EXPECT_EQ(wait_start_tick(), start_tick);
  }
}

// A day's wait holds as many ticks as the counter's day: counted up, not read off the counter.
TEST_F(clock_test, a_wait_of_a_day_in_steps_lasts_the_whole_day) {
  os.start_tick = 1000;
  start_wait(86400);
  while (!wait_second()) {
  }
  EXPECT_EQ(os.ticks_slept, ticks_per_day);
  EXPECT_EQ(ticks_waited(), ticks_per_day);
}

TEST_F(clock_test, keys_and_the_break_key_neither_end_nor_shorten_a_wait) {
  os.on_tick = [this](std::uint64_t slept) {
    if (slept == 100) os.press({'a', 0x1e});
    if (slept == 200) pending_break.store(true);
  };
  EXPECT_EQ(wait_to_end(60), 1092u);
  EXPECT_TRUE(os.key_waiting());
  EXPECT_EQ(os.next_key(), (key_event{'a', 0x1e}));
  EXPECT_TRUE(pending_break.load());  // left for the next text written
  pending_break.store(false);
}

TEST_F(clock_test, a_wait_out_of_range_stops_with_error_5_and_keeps_the_countdown) {
  const long double bad_waits[] = {86460,
                                   86400.0078125L,
                                   -1,
                                   -1e-30L,
                                   std::numeric_limits<long double>::quiet_NaN(),
                                   std::numeric_limits<long double>::infinity()};
  for (const long double seconds : bad_waits) {
    start_program();
    current_location = 7;
    start_wait(60);
    const program_exit end = run_to_end([seconds] { start_wait(seconds); });
    EXPECT_EQ(end.status, exit_failure) << seconds;
    EXPECT_EQ(os.shown_row_text(2).substr(0, 21), "Error 5 at pgm-ctr: 7") << seconds;
    const std::uint64_t slept_before = os.ticks_slept;
    while (!wait_tick()) {
    }
    EXPECT_EQ(os.ticks_slept - slept_before, 1092u) << seconds;
  }
}

TEST_F(clock_test, elapsed_time_is_the_exact_difference_of_the_kept_readings) {
  struct pass {
    float start_time;
    float end_time;
    long double elapsed;
  };
  const pass passes[] = {
      {4097.05712890625f, 4097.1123046875f, 0.05517578125L},  // one tick, shown as 0.06
      {3599.59716796875f, 3599.59716796875f, 0},
      {0.05492549389600754f, 86399.9453125f, 86399.890387006103992462158203125L},
  };
  for (const pass& p : passes) {
    EXPECT_EQ(elapsed_seconds(p.start_time, p.end_time), p.elapsed) << p.start_time;
  }
}

// The counter restarts at 0 at midnight; the day it lost is put back, so the pass shows its
// true length instead of a large negative number.
TEST_F(clock_test, a_pass_across_midnight_shows_its_true_length) {
  os.start_tick = 1573030;
  const auto start_time = static_cast<float>(read_clock());
  os.sleep_ticks(30);
  const auto end_time = static_cast<float>(read_clock());
  EXPECT_EQ(start_time, 86399.4453125f);
  EXPECT_EQ(end_time, 1.0985099077224731f);
  // 1573040 ticks less the difference of the readings: 86399.99785447292 − 86398.34680259228.
  EXPECT_NEAR(static_cast<double>(elapsed_seconds(start_time, end_time)), 1.6510518806428, 1e-12);
}

}  // namespace
