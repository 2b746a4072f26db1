/*
 * Passes each event of a run on to the sinks added so far, in the order they were added. The
 * report methods differ only in the member they name; tell_each does the calling. With no sink
 * added, an event goes nowhere.
 */
#include "delaytest/run_sink.h"

#include <utility>

// Takes ownership; the sink must not be null, as tell_each dereferences it unchecked.
void run_sinks::add(std::unique_ptr<run_sink> sink) { sinks.push_back(std::move(sink)); }

template <typename event>
void run_sinks::tell_each(void (run_sink::*report)(const event&), const event& told) {
  // The call through the member pointer is still virtual, so each sink's own override runs.
  for (const std::unique_ptr<run_sink>& sink : sinks) ((*sink).*report)(told);
}

void run_sinks::report_run(const run_facts& run) { tell_each(&run_sink::report_run, run); }

void run_sinks::report_unfinished_run(const run_facts& known) {
  tell_each(&run_sink::report_unfinished_run, known);
}

void run_sinks::report_baseline(const delay_result& baseline) {
  tell_each(&run_sink::report_baseline, baseline);
}

void run_sinks::report_wait(const delay_result& result) {
  tell_each(&run_sink::report_wait, result);
}

void run_sinks::report_delay(const delay_result& result) {
  tell_each(&run_sink::report_delay, result);
}

void run_sinks::report_probe(const delay_result& result) {
  tell_each(&run_sink::report_probe, result);
}

void run_sinks::report_reading(const sweep_reading& reading) {
  tell_each(&run_sink::report_reading, reading);
}

void run_sinks::report_search_outcome(const search_outcome& outcome) {
  tell_each(&run_sink::report_search_outcome, outcome);
}

void run_sinks::report_end(const program_end& end) { tell_each(&run_sink::report_end, end); }
