// Output written a line at a time, which must end on a whole line when it goes to a regular
// file: a write that fails (a full disk, a file size limit) cuts the file back to the end of the
// last whole line, so that a reader never meets half a record. Other outputs (a terminal, a
// pipe) are written as they are.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string_view>

#include "platform/platform.h"

struct line_output {
  int descriptor = -1;
  std::optional<bool> regular_file;  // asked at the first write, as is the next
  bool appending = false;            // opened to append (>>): each write starts at the end
  off_t unfinished_line_start = -1;  // -1 when the last write ended a line
};

// Every byte, as `write_fully` writes them; the errno of a write that failed, 0 when done.
int write_whole_lines(line_output& output, std::string_view bytes);

// What a failed write of the run's output (standard output, the records' file) does, settled
// when the hooks are installed: nothing before. A closed pipe ends the run by SIGPIPE and a
// terminal that has gone away by SIGHUP, unless the signal was ignored at start.
struct output_failure_ending {
  const platform_hooks* hooks = nullptr;
  bool by_broken_pipe = false;
  bool by_hangup = false;  // standard output shows the terminal's frames
};
// Tells the run through `platform_hooks::output_failed`, once the hooks are installed.
void tell_output_failed(const output_failure_ending& ending);

// Standard output, the part of the real platform that the display, the plain log and the records
// on standard output write to; after a failed write nothing more is written.
struct standard_output {
  line_output line{STDOUT_FILENO, std::nullopt, false, -1};
  int error_number = 0;     // of the failed write
  bool name_error = false;  // the failure is named on standard error at the end
  output_failure_ending ending;
};

// A failure ends the run (see `output_failure_ending`).
void write_all(standard_output& output, std::string_view bytes);
