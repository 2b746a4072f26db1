// Output written a line at a time, which must end on a whole line when it goes to a regular
// file: a write that fails (a full disk, a file size limit) cuts the file back to the end of the
// last whole line, so that a reader never meets half a record. Other outputs (a terminal, a
// pipe) are written as they are.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

struct line_output {
  int descriptor = -1;
  std::optional<bool> regular_file;  // asked at the first write, as is the next
  bool appending = false;            // opened to append (>>): each write starts at the end
  off_t unfinished_line_start = -1;  // -1 when the last write ended a line
};

// Every byte, as `write_fully` writes them; the errno of a write that failed, 0 when done.
int write_whole_lines(line_output& output, std::string_view bytes);
