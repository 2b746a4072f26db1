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

constexpr double seconds_per_tick = 65536.0 / 1193180.0;
constexpr std::uint32_t ticks_per_day = 1573040;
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
// the stopped time not added on top.
TEST(real_ticks, a_stop_that_outlasts_the_sleep_ends_it_on_continuing) {
  using clock = std::chrono::steady_clock;
  std::array<int, 2> moment{};
  ASSERT_EQ(::pipe(moment.data()), 0);
  const pid_t tested = ::getpid();
  const pid_t stopper = ::fork();
  if (stopper == 0) {
    ::usleep(20'000);
    ::kill(tested, SIGSTOP);
    ::usleep(700'000);
    const clock::rep continued = clock::now().time_since_epoch().count();
    ::kill(tested, SIGCONT);
    [[maybe_unused]] const auto written = ::write(moment[1], &continued, sizeof continued);
    ::_exit(0);
  }
  real_platform ticks;
  ticks.sleep_ticks(10);  // about 0.55 s
  const clock::time_point woken = clock::now();
  clock::rep continued = 0;
  ASSERT_EQ(::read(moment[0], &continued, sizeof continued), sizeof continued);
  ::waitpid(stopper, nullptr, 0);
  ::close(moment[0]);
  ::close(moment[1]);
  const seconds after_continuing = woken - clock::time_point(clock::duration(continued));
  EXPECT_LE(after_continuing.count(), 0.1);
}
