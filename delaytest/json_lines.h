// The run as JSON Lines on standard output, in place of the screen or the log: a `run` object
// and a `baseline` object before the first wait, a `delay` object per result line (each probe
// of a search one), a `reading` object after the last one (the sweep's or the search's) and an
// `end` object on every end that can still write one. Each object is one line, written whole
// as soon as it is complete, so that a reader following the output sees each record as it
// happens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "delaytest/reading.h"
#include "delaytest/results.h"
#include "delaytest/threshold_search.h"
#include "frame/program.h"
#include "platform/platform.h"

// What the `run` object tells: the program, where it measures and what it was asked for.
struct run_facts {
  std::string program;
  std::string directory;  // absolute
  std::string file;
  std::int16_t record_count = 0;
  std::int16_t max_delay_minutes = 0;
  std::int16_t step_seconds = 0;
  std::vector<disk_description> disks;  // those the idle check watches
  std::string file_system;
  std::optional<bool> data_inline;  // the test file kept inside the file system's metadata
  std::int64_t start_utc_nanoseconds = 0;
};

void write_run_object(const run_facts& run);
// The pass with no wait before the first delay: its time and what the disks' counters said.
void write_baseline_object(const delay_result& baseline);
void write_delay_object(const delay_result& result);
// After the last delay: the reading with its figures, delays in whole seconds.
void write_reading_object(const sweep_reading& reading);
// A result line of the threshold search: the delay object with "probe": true, which the
// sweep's lines leave out.
void write_probe_object(const delay_result& result);
// After the last probe: how the search ended, its bounds in seconds of idle, the cost of waking
// the disk and the closing lines as the screen shows them.
void write_search_reading_object(const search_outcome& outcome);
// The end sequence's report: nothing after a failed output, which the object could not pass.
void write_end_object(const program_end& end);

// The name a JSON object gives each value: the enumerator's own name, but "interrupted" for an
// end by a signal. The end object of an output that failed is never written.
std::string_view json_name(reading_kind kind);
std::string_view json_name(left_out_reason reason);
std::string_view json_name(search_end end);
std::string_view json_name(end_kind kind);

// A moment of the wall clock as ISO 8601 in UTC, to the millisecond: "2026-01-01T00:00:00.000Z".
std::string iso_utc_time(std::int64_t utc_nanoseconds);
