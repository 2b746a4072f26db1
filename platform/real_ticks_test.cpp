#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "platform/real_platform.h"

namespace {

using seconds = std::chrono::duration<double>;

double local_second_of_day() {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  tm local{};
  localtime_r(&wall.tv_sec, &local);
  return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec + wall.tv_nsec / 1e9;
}

// Sleeps to a boundary first, then times one sleep across three more from there. The counter,
// which runs on the clock the sleep waits on, must have moved on by three: the sleep does not
// end before its last boundary. Returns how long the sleep took.
seconds time_a_sleep_of_three_ticks(real_platform& ticks) {
  ticks.sleep_ticks(1);
  const std::uint32_t before = ticks.tick_count();
  const auto start = std::chrono::steady_clock::now();
  ticks.sleep_ticks(3);
  const seconds taken = std::chrono::steady_clock::now() - start;
  EXPECT_GE((ticks.tick_count() + ticks_per_day - before) % ticks_per_day, 3u);
  return taken;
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

TEST(real_ticks, a_sleep_ends_on_its_last_boundary) {
  real_platform ticks;
  expect_three_ticks(time_a_sleep_of_three_ticks(ticks));
}

TEST(real_ticks, signals_neither_shorten_nor_end_the_sleep) {
  struct sigaction action {};
  action.sa_handler = count_alarm;  // no SA_RESTART: every alarm interrupts the sleep
  sigaction(SIGALRM, &action, nullptr);
  itimerval every_10_ms{{0, 10'000}, {0, 10'000}};
  setitimer(ITIMER_REAL, &every_10_ms, nullptr);

  real_platform ticks;
  const seconds taken = time_a_sleep_of_three_ticks(ticks);

  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  signal(SIGALRM, SIG_DFL);
  EXPECT_GT(alarms.load(), 0);
  expect_three_ticks(taken);
}

// Stopped (as by Ctrl+Z) for longer than the sleep: it ends as the process continues, with
// the stopped time not added on top. The sleeper is a child in a session of its own: a stopped
// member of the test runner's process group would draw the kernel's hangup on that whole group
// when some other member of it exits.
TEST(real_ticks, a_stop_that_outlasts_the_sleep_ends_it_on_continuing) {
  using clock = std::chrono::steady_clock;
  std::array<int, 2> ready{};
  std::array<int, 2> woken{};
  ASSERT_EQ(::pipe(ready.data()), 0);
  ASSERT_EQ(::pipe(woken.data()), 0);
  const pid_t sleeper = ::fork();
  if (sleeper == 0) {
    ::setsid();
    real_platform ticks;
    const char byte = 0;
    [[maybe_unused]] const auto told = ::write(ready[1], &byte, 1);
    ticks.sleep_ticks(10);  // about 0.55 s
    const clock::rep end = clock::now().time_since_epoch().count();
    [[maybe_unused]] const auto written = ::write(woken[1], &end, sizeof end);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::usleep(20'000);
  ::kill(sleeper, SIGSTOP);
  ::usleep(700'000);
  const clock::time_point continued = clock::now();
  ::kill(sleeper, SIGCONT);
  clock::rep end = 0;
  ASSERT_EQ(::read(woken[0], &end, sizeof end), sizeof end);
  ::waitpid(sleeper, nullptr, 0);
  for (const int descriptor : {ready[0], ready[1], woken[0], woken[1]}) ::close(descriptor);
  const seconds after_continuing = clock::time_point(clock::duration(end)) - continued;
  EXPECT_LE(after_continuing.count(), 0.1);
}
