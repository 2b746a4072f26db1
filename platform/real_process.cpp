// The real process: its standard descriptors made safe before anything is opened, and its two
// exits, by a status or by a signal re-raised with its default action.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/real_platform.h"
#include "platform/real_signals.h"

// Descriptors are handed out lowest first, so each open lands on the closed one. Input reads
// as ended, as from /dev/null; output opened for reading cannot be written, and says so.
real_platform::real_platform() {
  for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
    if (::fcntl(standard, F_GETFD) == -1 && errno == EBADF) {
      ::open("/dev/null", O_RDONLY);
    }
  }
  ignore_file_size_signal();
}

void real_platform::exit_process(int status) { std::exit(status); }

void real_platform::exit_by_signal(int signal_number) {
  ::signal(signal_number, SIG_DFL);
  sigset_t only{};
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal_number);
  std::_Exit(128 + signal_number);
}
