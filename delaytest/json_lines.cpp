#include "delaytest/json_lines.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "delaytest/clock.h"

namespace {

using json = nlohmann::ordered_json;  // keys in the order written, as a reader expects them

// One object, one line. Bytes that are no UTF-8 (a directory's name may hold any) are written as
// U+FFFD, so every line stays valid JSON.
void write_object(const json& object) {
  system_platform().write_standard_output(
      object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

json optional_value(const auto& value) { return value ? json(*value) : json(nullptr); }

// The text as the screen shows it, less the blanks around it.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

json disk_object(const disk_description& disk) {
  return {
      {"name", disk.name}, {"model", disk.model}, {"rotational", optional_value(disk.rotational)}};
}

json whole_seconds(const std::vector<double>& delays_seconds) {
  json delays = json::array();
  for (const double delay : delays_seconds) delays.push_back(std::lround(delay));
  return delays;
}

// A pass's time: as shown, in ticks and to the nanosecond.
void add_pass_time(json& object, const delay_result& result) {
  object["time"] = trimmed(result.time_text);
  object["ticks"] = elapsed_ticks(result.elapsed_seconds);
  object["pass_seconds"] = static_cast<double>(result.pass_nanoseconds) / 1e9;
}

json delay_object(const delay_result& result) {
  // Null where the check is off; built as JSON at once, not as an optional<bool> that g++ 12
  // at -O2 takes for uninitialised.
  const json idle = wait_was_checked(result) ? json(wait_was_idle(result)) : json(nullptr);
  json object = {{"type", "delay"},
                 {"delay_seconds", std::lround(result.delay_seconds)},  // whole steps of seconds
                 {"label", trimmed(result.label)}};
  add_pass_time(object, result);
  object.update(json{{"requests_during_wait", optional_value(result.requests_during_wait)},
                     {"idle", idle},
                     {"idle_seconds_before_pass", optional_value(result.idle_seconds_before_pass)},
                     {"pass_requests", optional_value(result.pass_requests)},
                     {"served_by_disk", optional_value(result.served_by_disk)},
                     {"wait_start_time", iso_utc_time(result.wait_start_utc_nanoseconds)},
                     {"pass_start_time", iso_utc_time(result.pass_start_utc_nanoseconds)}});
  return object;
}

}  // namespace

void json_lines_sink::report_unfinished_run(const run_facts& known) { report_run(known); }

void json_lines_sink::report_run(const run_facts& run) {
  json disks = json::array();
  for (const disk_description& disk : run.disks) disks.push_back(disk_object(disk));
  write_object({{"type", "run"},
                {"program", run.program},
                {"version", IDLEWAKE_VERSION},
                {"directory", run.directory},
                {"file", run.file},
                {"records", optional_value(run.record_count)},
                {"max_delay_minutes", optional_value(run.max_delay_minutes)},
                {"step_seconds", run.step_seconds},
                {"disks", disks},
                {"file_system", run.file_system},
                {"data_inline", optional_value(run.data_inline)},
                {"start_time", iso_utc_time(run.start_utc_nanoseconds)}});
}

void json_lines_sink::report_baseline(const delay_result& baseline) {
  json object = {{"type", "baseline"}};
  add_pass_time(object, baseline);
  object["pass_requests"] = optional_value(baseline.pass_requests);
  object["served_by_disk"] = optional_value(baseline.served_by_disk);
  object["pass_start_time"] = iso_utc_time(baseline.pass_start_utc_nanoseconds);
  write_object(object);
}

// The delay's object comes once its pass is timed.
void json_lines_sink::report_wait(const delay_result&) {}

void json_lines_sink::report_delay(const delay_result& result) {
  write_object(delay_object(result));
}

void json_lines_sink::report_probe(const delay_result& result) {
  json object = delay_object(result);
  object["probe"] = true;
  write_object(object);
}

void json_lines_sink::report_reading(const sweep_reading& reading) {
  json steps = json::array();
  for (const power_step& step : reading.steps) {
    steps.push_back({{"delay_seconds", std::lround(step.delay_seconds)},
                     {"previous_delay_seconds", std::lround(step.previous_delay_seconds)},
                     {"size_seconds", step.size_seconds},
                     {"spin_up", step.spin_up}});
  }
  json left_out = json::array();
  for (const left_out_line& line : reading.left_out) {
    left_out.push_back(
        {{"delay_seconds", std::lround(line.delay_seconds)}, {"reason", json_name(line.reason)}});
  }
  write_object({{"type", "reading"},
                {"kind", json_name(reading.kind)},
                {"text", reading.text},
                {"steps", steps},
                {"slower_delays_seconds", whole_seconds(reading.slower_delays_seconds)},
                {"fastest_seconds", reading.fastest_seconds},
                {"slowest_seconds", reading.slowest_seconds},
                {"left_out", left_out}});
}

void json_lines_sink::report_search_outcome(const search_outcome& outcome) {
  write_object({{"type", "reading"},
                {"search", true},
                {"kind", json_name(outcome.end)},
                {"lower_seconds", outcome.lower_seconds},
                {"upper_seconds", outcome.upper_seconds},
                {"wake_cost_seconds", outcome.wake_cost_seconds},
                {"text", closing_lines(outcome)}});
}

void json_lines_sink::report_end(const program_end& end) {
  if (end.kind == end_kind::output_failed) return;
  json object = {{"type", "end"}, {"end", json_name(end.kind)}};
  if (end.kind == end_kind::signal) object["signal"] = signal_name(end.signal_number);
  if (end.kind == end_kind::error) {
    object["code"] = end.code;
    object["location"] = end.location != 0 ? json(end.location) : json(nullptr);
  }
  if (!end.message.empty()) object["message"] = end.message;
  object["exit_status"] = end.exit_status;
  write_object(object);
}

std::string_view json_name(reading_kind kind) {
  switch (kind) {
    case reading_kind::no_slowdown:
      return "no_slowdown";
    case reading_kind::steps:
      return "steps";
    case reading_kind::no_single_threshold:
      return "no_single_threshold";
    case reading_kind::nothing_read:
      break;
  }
  return "nothing_read";
}

std::string_view json_name(left_out_reason reason) {
  switch (reason) {
    case left_out_reason::not_idle:
      return "not_idle";
    case left_out_reason::not_from_disk:
      break;
  }
  return "not_from_disk";
}

std::string_view json_name(search_end end) {
  switch (end) {
    case search_end::threshold_found:
      return "threshold_found";
    case search_end::no_slowdown:
      return "no_slowdown";
    case search_end::contradiction:
      return "contradiction";
    case search_end::not_from_disk:
      return "not_from_disk";
    case search_end::never_idle:
      break;
  }
  return "never_idle";
}

std::string_view json_name(end_kind kind) {
  switch (kind) {
    case end_kind::completed:
      return "completed";
    case end_kind::signal:
      return "interrupted";
    case end_kind::error:
      return "error";
    case end_kind::missing_entry:
      return "missing_entry";
    case end_kind::output_failed:
      break;
  }
  return "output_failed";
}

std::string iso_utc_time(std::int64_t utc_nanoseconds) {
  using namespace std::chrono;
  const sys_time<milliseconds> moment =
      floor<milliseconds>(sys_time<nanoseconds>(nanoseconds(utc_nanoseconds)));
  const sys_days day = floor<days>(moment);
  const year_month_day date(day);
  const hh_mm_ss time(moment - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}
