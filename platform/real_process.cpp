// The real process: the machine and the run it names in its records, and its two exits, by a
// status or by a signal re-raised with its default action.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/real_platform.h"

std::string real_platform::host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// The kernel makes a new random (version 4) UUID at each read of this file.
std::string real_platform::random_uuid() {
  const int fd = ::open("/proc/sys/kernel/random/uuid", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char text[36] = {};
  const ssize_t length = ::read(fd, text, sizeof text);
  ::close(fd);
  return length == sizeof text ? std::string(text, sizeof text) : "";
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
