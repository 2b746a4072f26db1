// Between the parts of the real platform: the run's trace of the watched disks (real_trace.cpp),
// held by pointer so that its insides stay in its own file.
#pragma once

struct real_trace;
// Ends the trace, its instance removed, where its insides are known.
struct trace_ender {
  void operator()(real_trace* trace) const;
};
