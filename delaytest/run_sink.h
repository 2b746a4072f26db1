// What a run reports, event by event in the order the run meets them: the run, the baseline
// pass, each delay (before its wait and after its pass), the reading and the end. Each sink
// shows them its own way; a new kind of report is a new method here, which every sink answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "delaytest/reading.h"
#include "delaytest/results.h"
#include "delaytest/threshold_search.h"
#include "frame/program.h"
#include "platform/platform.h"

// What the run tells before its first wait: the program, where it measures and what it was
// asked for. A run that ends before then knows only part of it: the entries not yet made are
// none, and so are the placement of a test file not yet created and the run's length; no disk is
// found yet.
struct run_facts {
  std::string program;
  std::string host_name;
  bool find_threshold = false;  // the threshold search in place of the sweep
  std::string directory;        // absolute
  std::string file;
  std::optional<std::int16_t> record_count;
  std::optional<std::int16_t> max_delay_minutes;
  std::int16_t step_seconds = 0;
  std::vector<disk_description> disks;        // those the idle check watches
  trace_state trace = trace_state::no_disks;  // whether the waits are traced, or why not
  std::string trace_detail;  // the missing event, or what failed in the system's words
  std::string file_system;
  bool disk_behind = true;          // a disk holds the file system: not so for tmpfs
  std::optional<bool> data_inline;  // the test file kept inside the file system's metadata
  std::int64_t start_utc_nanoseconds = 0;
  // The most the run will wait in all (the longest a search can take), and when its last line
  // is due on a run whose waits are not disturbed, less the passes' own times; none where that
  // moment is past what 64 bits of nanoseconds hold. Both count only the waits the run makes:
  // it stops with error 5 at the first delay above a day, `stops_at_delay_seconds` (none for a
  // run that ends before; for a search, where its longest search stops).
  std::optional<long long> waits_seconds;
  std::optional<std::int64_t> last_line_due_utc_nanoseconds;
  std::optional<int> stops_at_delay_seconds;
};

class run_sink {
 public:
  virtual ~run_sink() = default;
  // Once the entries are read and the disks found, before the first wait.
  virtual void report_run(const run_facts& run) = 0;
  // In its place, at an end that comes before it: what was known of the run by then.
  virtual void report_unfinished_run(const run_facts& known) = 0;
  // The pass with no wait, where the run has a delay.
  virtual void report_baseline(const delay_result& baseline) = 0;
  // Before a delay's wait: the result holds the delay and its label, nothing measured yet.
  virtual void report_wait(const delay_result& result) = 0;
  // After the pass: a line of the sweep, or a probe of the threshold search.
  virtual void report_delay(const delay_result& result) = 0;
  virtual void report_probe(const delay_result& result) = 0;
  // After the last line: the sweep's reading, or how the search ended.
  virtual void report_reading(const sweep_reading& reading) = 0;
  virtual void report_search_outcome(const search_outcome& outcome) = 0;
  // Every end after the start, from the end sequence once what was open is closed.
  virtual void report_end(const program_end& end) = 0;
};

// Every sink of a run, each told every event in the order the sinks were added.
class run_sinks final : public run_sink {
 public:
  void add(std::unique_ptr<run_sink> sink);
  void report_run(const run_facts& run) override;
  void report_unfinished_run(const run_facts& known) override;
  void report_baseline(const delay_result& baseline) override;
  void report_wait(const delay_result& result) override;
  void report_delay(const delay_result& result) override;
  void report_probe(const delay_result& result) override;
  void report_reading(const sweep_reading& reading) override;
  void report_search_outcome(const search_outcome& outcome) override;
  void report_end(const program_end& end) override;

 private:
  template <typename event>
  void tell_each(void (run_sink::*report)(const event&), const event& told);

  std::vector<std::unique_ptr<run_sink>> sinks;
};
