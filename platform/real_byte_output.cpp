#include "platform/real_byte_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/real_signals.h"

namespace {

// What goes out without waiting, on the descriptor set non-blocking for the write alone (the
// flag belongs to the open file, which others may share). EAGAIN when the rest must stay.
int write_without_waiting(int descriptor, std::string_view bytes) {
  const int status_flags = ::fcntl(descriptor, F_GETFL);
  if (status_flags == -1) return errno;
  ::fcntl(descriptor, F_SETFL, status_flags | O_NONBLOCK);
  int error_number = 0;
  while (!bytes.empty() && error_number == 0) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written == 0 || errno != EINTR) {
      error_number = written == 0 ? EIO : errno;
    }
  }
  ::fcntl(descriptor, F_SETFL, status_flags);
  return error_number;
}

}  // namespace

// Once a signal that ends the run has arrived, nothing waits for the output any more: a write
// blocked when it came returns cut (no call is restarted) and the rest goes out only as far as
// it can at once.
int write_fully(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    if (deadly_signal_arrived()) return write_without_waiting(descriptor, bytes);
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EAGAIN) {
      pollfd ready{descriptor, POLLOUT, 0};
      ::poll(&ready, 1, -1);
    } else if (written == 0 || errno != EINTR) {
      return written == 0 ? EIO : errno;
    }
  }
  return 0;
}
