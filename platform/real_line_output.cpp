#include "platform/real_line_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/real_terminal.h"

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
