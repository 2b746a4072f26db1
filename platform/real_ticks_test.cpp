#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "platform/real_platform.h"

namespace {

constexpr double seconds_per_tick = 65536.0 / 1193180.0;
using seconds = std::chrono::duration<double>;

double local_second_of_day() {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  tm local{};
  localtime_r(&wall.tv_sec, &local);
  return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec + wall.tv_nsec / 1e9;
}

// Sleeps to a boundary first, then times three more sleeps from there. The counter, which runs
// on the clock the sleeps wait on, must have moved after each: no sleep ends before its
// boundary. Returns how long the three took.
seconds time_three_sleeps(real_platform& ticks) {
  ticks.sleep_to_next_tick();
  const auto start = std::chrono::steady_clock::now();
  for (int sleep = 0; sleep < 3; ++sleep) {
    const std::uint32_t before = ticks.tick_count();
    ticks.sleep_to_next_tick();
    EXPECT_NE(ticks.tick_count(), before);
  }
  return std::chrono::steady_clock::now() - start;
}

// Late only by what a loaded machine adds, well below the 3 ticks that sleeping to every
// other boundary would add. (A lower bound in time would also count the first sleep's own
// lateness, which a loaded machine makes large.)
void expect_three_ticks(seconds taken) { EXPECT_LE(taken.count(), 3 * seconds_per_tick + 0.1); }

std::atomic<int> alarms{0};
void count_alarm(int) { alarms.fetch_add(1); }

}  // namespace

TEST(real_ticks, count_follows_the_local_time_of_day) {
  real_platform ticks;
  const double counted = ticks.tick_count() * seconds_per_tick;
  const double gap = std::fabs(counted - local_second_of_day());
  EXPECT_LT(std::fmin(gap, 86400 - gap), 1.0);  // across midnight the two may straddle it
}

TEST(real_ticks, sleep_ends_on_the_next_boundary) {
  real_platform ticks;
  expect_three_ticks(time_three_sleeps(ticks));
}

TEST(real_ticks, signals_neither_shorten_nor_end_the_sleep) {
  struct sigaction action {};
  action.sa_handler = count_alarm;  // no SA_RESTART: every alarm interrupts the sleep
  sigaction(SIGALRM, &action, nullptr);
  itimerval every_10_ms{{0, 10'000}, {0, 10'000}};
  setitimer(ITIMER_REAL, &every_10_ms, nullptr);

  real_platform ticks;
  const seconds taken = time_three_sleeps(ticks);

  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  signal(SIGALRM, SIG_DFL);
  EXPECT_GT(alarms.load(), 0);
  expect_three_ticks(taken);
}
