// The run as JSON Lines on standard output, in place of the screen or the log: a `run` object
// and a `baseline` object before the first wait, a `delay` object per result line (each probe
// of a search one), a `reading` object after the last one (the sweep's or the search's) and an
// `end` object on every end that can still write one. Each object is one line, written whole
// as soon as it is complete, so that a reader following the output sees each record as it
// happens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "delaytest/run_sink.h"

// The objects' layout, in every run object: a change to a key or to what a value means raises it.
inline constexpr int schema_version = 2;

class json_lines_sink final : public run_sink {
 public:
  // The run's id is read here, so that every object carries it, an end before the run object
  // too; the run's length is timed from here.
  json_lines_sink();
  void report_run(const run_facts& run) override;
  // The run object of a run that ends before its first wait, so that an end object never
  // comes alone: what was not known yet is null.
  void report_unfinished_run(const run_facts& known) override;
  // The pass with no wait before the first delay: its time and what the disks' counters said.
  void report_baseline(const delay_result& baseline) override;
  void report_wait(const delay_result& result) override;
  void report_delay(const delay_result& result) override;
  // A result line of the threshold search: the delay object with "probe": true, which the
  // sweep's lines leave out.
  void report_probe(const delay_result& result) override;
  // After the last delay: the reading with its figures, delays in whole seconds.
  void report_reading(const sweep_reading& reading) override;
  // After the last probe: how the search ended, its bounds in seconds of idle, the cost of
  // waking the disk and the closing lines as the screen shows them.
  void report_search_outcome(const search_outcome& outcome) override;
  // Nothing after a failed output, which the object could not pass. An error stop's words, or
  // the line of a missing entry, are its `message`.
  void report_end(const program_end& end) override;

 private:
  std::string run_id;
  std::int64_t start_monotonic_nanoseconds;
};

// The name a JSON object gives each value: the enumerator's own name, but "interrupted" for an
// end by a signal. The end object of an output that failed is never written.
std::string_view json_name(reading_kind kind);
std::string_view json_name(left_out_reason reason);
std::string_view json_name(search_end end);
std::string_view json_name(end_kind kind);
std::string_view json_name(trace_state trace);
std::string_view json_name(request_kind kind);

// A moment of the wall clock as ISO 8601 in UTC, to the millisecond: "2026-01-01T00:00:00.000Z".
std::string iso_utc_time(std::int64_t utc_nanoseconds);
