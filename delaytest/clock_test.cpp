#include "delaytest/clock.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "testing/program_fixture.h"

namespace {

using clock_test = program_fixture;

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
