// The trace session's knowledge of processes: the start time an instance's name carries, read
// from /proc whatever the command name holds.
#include "platform/trace_session.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace {

double uptime_seconds() {
  std::ifstream uptime("/proc/uptime");
  double seconds = 0;
  uptime >> seconds;
  return seconds;
}

// A command name with blanks and parentheses, as any process may give itself, moves every
// field a plain split would find; the start time is still this process's, between this test's
// own start and now.
TEST(process_start_time, is_read_past_a_command_name_with_blanks_and_parentheses) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_NAME, "a) 1 2 (3 4");
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const std::optional<unsigned long long> started = process_start_time(child);
  const std::optional<unsigned long long> own = process_start_time(::getpid());
  const double now_ticks = uptime_seconds() * static_cast<double>(::sysconf(_SC_CLK_TCK));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_TRUE(started && own);
  EXPECT_GE(*started, *own);
  EXPECT_LE(static_cast<double>(*started), now_ticks + 1);
  EXPECT_FALSE(process_start_time(0));
}

}  // namespace
