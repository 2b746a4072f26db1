// The requests for plain output that the real platform answers: text on standard output, as
// the run's other output goes there, and the copy of a stop's line on standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/real_byte_output.h"
#include "platform/real_line_output.h"
#include "platform/real_parts.h"
#include "platform/real_platform.h"

namespace {

bool same_open_file(int first, int second) {
  struct stat first_info {};
  struct stat second_info {};
  return ::fstat(first, &first_info) == 0 && ::fstat(second, &second_info) == 0 &&
         first_info.st_dev == second_info.st_dev && first_info.st_ino == second_info.st_ino;
}

}  // namespace

void real_platform::write_standard_output(std::string_view text) { write_all(parts->output, text); }

// A failing standard error is ignored: the line is in the output as well.
void real_platform::copy_to_standard_error(std::string_view line) {
  if (::isatty(STDOUT_FILENO) == 1 || same_open_file(STDOUT_FILENO, STDERR_FILENO)) return;
  (void)write_fully(STDERR_FILENO, std::string(line) + "\n");
}
