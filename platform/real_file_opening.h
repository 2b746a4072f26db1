// The file layer's own open, which the test file's opens (real_files.cpp) and the records'
// file's (real_records_opening.cpp) share: a file by its name in a directory, opened only where
// it is the run's own, and locked for this run.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/real_held_file.h"

template <typename system_call>
auto retry_interrupted(system_call call) {
  auto result = call();
  while (result == -1 && errno == EINTR) result = call();
  return result;
}

// The system's own words for an errno, as static text.
std::string_view system_reason(int error_number);

// A refusal for an errno: its condition and the system's words for it.
file_reply refused(int error_number);

// A file by its name in a directory: the test file's in the current one, the records' in the
// directory its checked path leads to. The test file's is checked against the file the run
// holds, if any.
struct file_place {
  int directory = AT_FDCWD;
  std::string name;
  const held_file* held = nullptr;
};

// The run's first touch of a file it writes: anything but a regular file in its place is refused
// before it is opened, so that no device's driver answers an open of it. Another run's lock
// refuses at once; `then` (the holding, the emptying) comes once the lock is taken, on the
// descriptor. The reply's value is the descriptor, closed again where anything refused.
file_reply open_locked(const file_place& place, const std::function<file_reply(int)>& then);
