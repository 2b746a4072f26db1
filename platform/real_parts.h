// The state of the real platform, one part each: made in this order with the platform and ended
// in reverse order with it, the trace before the disks it watches; the end sequence
// (real_start_and_end.cpp) removes the trace first too, before it gives the terminal and the
// signals back. The held test file and the records' file still keep theirs in their own files;
// each joins here as a part of its own.
#pragma once

#include <memory>

#include "platform/real_disk_watch.h"
#include "platform/real_line_output.h"
#include "platform/real_signals.h"
#include "platform/real_terminal.h"
#include "platform/real_trace.h"

struct real_parts {
  signal_handling signals;
  standard_output output;
  terminal_state terminal{signals, output};
  disk_watch disks;
  std::unique_ptr<real_trace, trace_ender> trace;  // made by `start_trace`
};
