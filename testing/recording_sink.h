// For tests: a sink that writes down each event it is told, as "name event", into a list it
// may share with other sinks, so a test sees which sink heard what and in which order.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "delaytest/run_sink.h"

class recording_sink final : public run_sink {
 public:
  recording_sink(std::string sink_name, std::vector<std::string>& heard)
      : name(std::move(sink_name)), events(heard) {}
  void report_run(const run_facts& run) override { note("run " + run.program); }
  void report_unfinished_run(const run_facts& known) override {
    note("unfinished run " + known.program);
  }
  void report_baseline(const delay_result&) override { note("baseline"); }
  void report_wait(const delay_result& result) override { note("wait" + result.label); }
  void report_delay(const delay_result& result) override { note("delay" + result.label); }
  void report_probe(const delay_result& result) override { note("probe" + result.label); }
  void report_reading(const sweep_reading&) override { note("reading"); }
  void report_search_outcome(const search_outcome&) override { note("search outcome"); }
  void report_end(const program_end& end) override {
    note("end " + std::to_string(end.exit_status));
  }

 private:
  void note(const std::string& event) { events.push_back(name + " " + event); }

  std::string name;
  std::vector<std::string>& events;
};
