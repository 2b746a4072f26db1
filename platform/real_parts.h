// The state of the real platform, one part each: made in this order with the platform, and ended
// in reverse order by its end (real_start_and_end.cpp). The held test file keeps its lock until
// the process ends; the records' file is synced before each wait and its failure named at the
// end; the sleeps' timer is made at the first sleep and closed with the platform. The watched
// devices still keep theirs in their own file, to join here as a part of their own; the trace is
// an object the platform holds beside its parts (trace_session.h).
#pragma once

#include "platform/real_held_file.h"
#include "platform/real_line_output.h"
#include "platform/real_records_file.h"
#include "platform/real_signals.h"
#include "platform/real_sleep_timer.h"
#include "platform/real_terminal.h"

struct real_parts {
  signal_handling signals;
  standard_output output;
  terminal_state terminal{signals, output};
  held_file held;
  records_file records;
  sleep_timer timer;
};
