// The run's report on the screen, which the log echoes line by line: the summary (and the
// notes on a file system with no disk behind it, or that keeps the file inline) above the results,
// one result line per delay and the closing reading, then who else used the disks during the
// waits, or why the run could not tell. The words of a result line around its figures are this
// sink's own.
#pragma once

#include <vector>

#include "delaytest/disk_users.h"
#include "delaytest/driver.h"
#include "delaytest/run_sink.h"

class screen_sink final : public run_sink {
 public:
  explicit screen_sink(delay_variant timed_pass);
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
  void finish_result_line(const delay_result& result);
  void write_closing(const std::vector<std::string>& reading) const;

  delay_variant variant;
  trace_state trace = trace_state::no_disks;
  std::string trace_detail;
  std::vector<disk_user> users;  // of the waits so far
  bool some_lost = false;
};
