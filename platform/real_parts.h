// The state of the real platform, one part each: made in this order with the platform and ended
// in reverse order with it, the trace before the disks it watches; the end sequence
// (real_start_and_end.cpp) removes the trace first too, before it gives the terminal and the
// signals back. The held test file keeps its lock until the process ends; the records' file is
// synced before each wait and its failure named at the end; the sleeps' timer is made at the
// first sleep and closed with the platform.
#pragma once

#include <memory>

#include "platform/real_disk_watch.h"
#include "platform/real_held_file.h"
#include "platform/real_line_output.h"
#include "platform/real_records_file.h"
#include "platform/real_signals.h"
#include "platform/real_sleep_timer.h"
#include "platform/real_terminal.h"
#include "platform/real_trace.h"

struct real_parts {
  signal_handling signals;
  standard_output output;
  terminal_state terminal{signals, output};
  held_file held;
  records_file records;
  sleep_timer timer;
  disk_watch disks;
  std::unique_ptr<real_trace, trace_ender> trace;  // made by `start_trace`
};
