#include "platform/real_line_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/real_byte_output.h"
#include "platform/real_platform.h"
#include "platform/real_signals.h"

namespace {

bool is_regular_file(int descriptor) {
  struct stat info {};
  return ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
}

// Where the file's last whole line ends once `bytes` went out from `start`.
off_t unfinished_line_after(const line_output& output, off_t start, std::string_view bytes) {
  const std::size_t last_line_end = bytes.rfind('\n');
  if (last_line_end == std::string_view::npos) {
    return output.unfinished_line_start >= 0 ? output.unfinished_line_start : start;
  }
  if (last_line_end + 1 == bytes.size()) return -1;
  return start + static_cast<off_t>(last_line_end + 1);
}

}  // namespace

// The position is asked before each write, so that an output another writer shares (an
// appended log) is cut where this one's line began, not where it began long ago; an output
// that appends starts each write at the end, wherever its position stood.
int write_whole_lines(line_output& output, std::string_view bytes) {
  if (!output.regular_file) {
    output.regular_file = is_regular_file(output.descriptor);
    output.appending = (::fcntl(output.descriptor, F_GETFL) & O_APPEND) != 0;
  }
  if (!*output.regular_file) return write_fully(output.descriptor, bytes);
  const off_t start = ::lseek(output.descriptor, 0, output.appending ? SEEK_END : SEEK_CUR);
  const int error_number = write_fully(output.descriptor, bytes);
  if (error_number == 0) {
    output.unfinished_line_start = unfinished_line_after(output, start, bytes);
    return 0;
  }
  const off_t cut = output.unfinished_line_start >= 0 ? output.unfinished_line_start : start;
  if (cut >= 0) {
    while (::ftruncate(output.descriptor, cut) != 0 && errno == EINTR) {
    }
  }
  return error_number;
}

void tell_output_failed(const output_failure_ending& ending) {
  if (ending.hooks != nullptr) ending.hooks->output_failed();
}

namespace {

// Output that cannot be written ends the run at once: its results would be lost. A closed
// pipe ends it by SIGPIPE, after the end sequence, as shells expect of a pipeline's writer,
// and a terminal that has gone away by SIGHUP, as its hangup would: nothing more is written to
// it, so the end sequence's restore is no error.
void output_failed(standard_output& output, int error_number) {
  output.error_number = error_number;
  const output_failure_ending& ending = output.ending;
  if (ending.hooks == nullptr) return;
  if (error_number == EPIPE && ending.by_broken_pipe) ending.hooks->terminate(SIGPIPE);
  if ((error_number == EIO || error_number == ENXIO) && ending.by_hangup) {
    ending.hooks->terminate(SIGHUP);
  }
  output.name_error = true;
  tell_output_failed(ending);
}

}  // namespace

// An output left full at a signal's end is no failure: the run ends by the signal, without it.
void write_all(standard_output& output, std::string_view bytes) {
  if (output.error_number != 0) return;
  const int error_number = write_whole_lines(output.line, bytes);
  if (error_number == EAGAIN && deadly_signal_arrived()) {
    output.error_number = error_number;
  } else if (error_number != 0) {
    output_failed(output, error_number);
  }
}

void report_write_error(int error_number) {
  const std::string line = std::string(program_invocation_short_name) +
                           ": write error: " + std::strerror(error_number) + "\n";
  [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, line.data(), line.size());
}
