#include "delaytest/json_lines.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "delaytest/clock.h"
#include "delaytest/closing_words.h"

namespace {

using json = nlohmann::ordered_json;  // keys in the order written, as a reader expects them

// A value as JSON text, with bytes that are no UTF-8 (a directory's name may hold any) written
// as U+FFFD, so that every line stays valid JSON.
std::string dumped(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Every figure is in seconds, measured to the nanosecond at best: nine decimals, a plain decimal
// number whatever its size ("0.000014802", where the library would write "1.4802e-05"), and a
// decimal point even where it is whole, so that a key keeps one type in every run.
std::string figure_text(double seconds) {
  if (!std::isfinite(seconds)) return "null";
  const int length = std::snprintf(nullptr, 0, "%.9f", seconds);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%.9f", seconds);
  text.pop_back();
  return text;
}

// The object as one line, its figures as above and everything else as the library writes it.
std::string line_text(const json& value) {
  std::string text;
  switch (value.type()) {
    case json::value_t::number_float:
      return figure_text(value.get<double>());
    case json::value_t::object:
      for (const auto& item : value.items()) {
        text += text.empty() ? "{" : ",";
        text += dumped(json(item.key())) + ":" + line_text(item.value());
      }
      return text.empty() ? "{}" : text + "}";
    case json::value_t::array:
      for (const json& item : value) {
        text += text.empty() ? "[" : ",";
        text += line_text(item);
      }
      return text.empty() ? "[]" : text + "]";
    default:
      return dumped(value);
  }
}

// One object, one line, written whole.
void write_object(const json& object) { system_platform().write_records(line_text(object) + "\n"); }

json optional_value(const auto& value) { return value ? json(*value) : json(nullptr); }

json optional_time(const std::optional<std::int64_t>& utc_nanoseconds) {
  return utc_nanoseconds ? json(iso_utc_time(*utc_nanoseconds)) : json(nullptr);
}

// The text as the screen shows it, less the blanks around it.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A disk by the kernel's name, which may change at the next boot, and by the names of the drive
// itself, which do not.
json disk_object(const disk_description& disk) {
  return {{"name", disk.name},
          {"model", optional_value(disk.model)},
          {"serial", optional_value(disk.serial)},
          {"wwn", optional_value(disk.wwn)},
          {"by_id", disk.by_id},
          {"rotational", optional_value(disk.rotational)}};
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

// A process as the trace names it.
json process_object(const traced_process& process) {
  return {{"process", process.name}, {"pid", process.pid}};
}

// Each request another process issued to the disks during the wait, in the order issued; null
// where the trace was off.
json disturbances_of(const delay_result& result) {
  if (!result.disturbances) return nullptr;
  json list = json::array();
  for (const disturbance& seen : *result.disturbances) {
    json object = {
        {"seconds_into_wait",
         static_cast<double>(seen.issued_at - result.wait_start_monotonic_nanoseconds) / 1e9}};
    object.update(process_object(seen.sender));
    object.update(json{
        {"kind", json_name(seen.kind)},
        {"bytes", seen.bytes},
        {"written_for", seen.written_for ? process_object(*seen.written_for) : json(nullptr)}});
    list.push_back(object);
  }
  return list;
}

// The idle bounds and the wake cost, as the sweep's steps and the answer of either reading give
// them: more than lower_seconds, at most upper_seconds of idle; null where there is no answer.
json bounds_and_cost(const std::optional<idle_bounds>& bounds,
                     std::optional<double> wake_cost_seconds) {
  const json lower = bounds ? json(std::lround(bounds->lower_seconds)) : json(nullptr);
  const json upper = bounds ? json(std::lround(bounds->upper_seconds)) : json(nullptr);
  return {{"lower_seconds", lower},
          {"upper_seconds", upper},
          {"wake_cost_seconds", optional_value(wake_cost_seconds)},
          {"spin_up", wake_cost_seconds ? json(is_spin_up(*wake_cost_seconds)) : json(nullptr)}};
}

// The sweep's answer and the cost of its first step, where it has one.
json sweep_answer(const sweep_reading& reading) {
  if (reading.steps.empty()) return bounds_and_cost(reading.bounds, std::nullopt);
  return bounds_and_cost(reading.bounds, reading.steps.front().size_seconds);
}

// The search's answer: a threshold, or no slowdown up to the longest delay (both bounds that
// delay). A contradiction or a search stopped gives none; the contradiction names its two
// idles under keys of their own, so that no reader takes them for an answer.
json search_answer(const search_outcome& outcome) {
  const bool answered =
      outcome.end == search_end::threshold_found || outcome.end == search_end::no_slowdown;
  if (!answered) {
    json object = bounds_and_cost(std::nullopt, std::nullopt);
    if (outcome.end == search_end::contradiction) {
      object["not_slower_after_seconds"] = outcome.lower_seconds;
      object["slower_after_seconds"] = outcome.upper_seconds;
    }
    return object;
  }
  return bounds_and_cost(idle_bounds{static_cast<double>(outcome.lower_seconds),
                                     static_cast<double>(outcome.upper_seconds)},
                         outcome.wake_cost_seconds);
}

// A new object of the type, with the run's id.
json object_of(std::string_view type, const std::string& run_id) {
  return {{"type", type}, {"run_id", run_id}};
}

// A result line of the sweep, or a probe of the search.
json delay_object(const delay_result& result, const std::string& run_id, bool probe) {
  // Null where the check is off; built as JSON at once, not as an optional<bool> that g++ 12
  // at -O2 takes for uninitialised.
  const json idle = wait_was_checked(result) ? json(wait_was_idle(result)) : json(nullptr);
  json object = object_of("delay", run_id);
  object.update(json{{"delay_seconds", std::lround(result.delay_seconds)},  // whole seconds
                     {"label", trimmed(result.label)},
                     {"probe", probe}});
  add_pass_time(object, result);
  object.update(json{
      {"requests_during_wait", optional_value(result.requests_during_wait)},
      {"idle", idle},
      {"idle_seconds_before_pass", optional_value(result.idle_seconds_before_pass)},
      {"disturbances", disturbances_of(result)},
      {"disturbances_lost", result.disturbances ? json(result.disturbances_lost) : json(nullptr)},
      {"pass_requests", optional_value(result.pass_requests)},
      {"served_by_disk", optional_value(result.served_by_disk)},
      {"wait_start_time", iso_utc_time(result.wait_start_utc_nanoseconds)},
      {"pass_start_time", iso_utc_time(result.pass_start_utc_nanoseconds)}});
  return object;
}

}  // namespace

json_lines_sink::json_lines_sink()
    : run_id(system_platform().random_uuid()), start_monotonic_nanoseconds(read_precise_clock()) {}

void json_lines_sink::report_unfinished_run(const run_facts& known) { report_run(known); }

void json_lines_sink::report_run(const run_facts& run) {
  json disks = json::array();
  for (const disk_description& disk : run.disks) disks.push_back(disk_object(disk));
  json object = object_of("run", run_id);
  object.update(json{{"schema_version", schema_version},
                     {"program", run.program},
                     {"version", IDLEWAKE_VERSION},
                     {"hostname", run.host_name},
                     {"mode", run.find_threshold ? "find" : "sweep"},
                     {"directory", run.directory},
                     {"file", run.file},
                     {"records", optional_value(run.record_count)},
                     {"max_delay_minutes", optional_value(run.max_delay_minutes)},
                     {"step_seconds", run.step_seconds},
                     {"waits_seconds", optional_value(run.waits_seconds)},
                     {"disks", disks},
                     {"trace_on", run.trace == trace_state::on},
                     {"trace_off_reason",
                      run.trace == trace_state::on ? json(nullptr) : json(json_name(run.trace))},
                     {"file_system", run.file_system},
                     {"data_inline", optional_value(run.data_inline)},
                     {"start_time", iso_utc_time(run.start_utc_nanoseconds)},
                     {"last_line_due", optional_time(run.last_line_due_utc_nanoseconds)}});
  write_object(object);
}

void json_lines_sink::report_baseline(const delay_result& baseline) {
  json object = object_of("baseline", run_id);
  add_pass_time(object, baseline);
  object["pass_requests"] = optional_value(baseline.pass_requests);
  object["served_by_disk"] = optional_value(baseline.served_by_disk);
  object["pass_start_time"] = iso_utc_time(baseline.pass_start_utc_nanoseconds);
  write_object(object);
}

// The delay's object comes once its pass is timed.
void json_lines_sink::report_wait(const delay_result&) {}

void json_lines_sink::report_delay(const delay_result& result) {
  write_object(delay_object(result, run_id, false));
}

void json_lines_sink::report_probe(const delay_result& result) {
  write_object(delay_object(result, run_id, true));
}

void json_lines_sink::report_reading(const sweep_reading& reading) {
  json steps = json::array();
  for (const power_step& step : reading.steps) {
    steps.push_back(bounds_and_cost(idle_bounds{step.previous_delay_seconds, step.delay_seconds},
                                    step.size_seconds));
  }
  json left_out = json::array();
  for (const left_out_line& line : reading.left_out) {
    left_out.push_back(
        {{"delay_seconds", std::lround(line.delay_seconds)}, {"reason", json_name(line.reason)}});
  }
  json object = object_of("reading", run_id);
  object.update(json{{"mode", "sweep"}, {"kind", json_name(reading.kind)}});
  object.update(sweep_answer(reading));
  object.update(json{{"text", reading.text},
                     {"steps", steps},
                     {"slower_delays_seconds", whole_seconds(reading.slower_delays_seconds)},
                     {"fastest_seconds", optional_value(reading.fastest_seconds)},
                     {"slowest_seconds", optional_value(reading.slowest_seconds)},
                     {"left_out", left_out}});
  write_object(object);
}

void json_lines_sink::report_search_outcome(const search_outcome& outcome) {
  json object = object_of("reading", run_id);
  object.update(json{{"mode", "find"}, {"kind", json_name(outcome.end)}});
  object.update(search_answer(outcome));
  object["text"] = closing_lines(outcome);
  write_object(object);
}

void json_lines_sink::report_end(const program_end& end) {
  if (end.kind == end_kind::output_failed) return;
  json object = object_of("end", run_id);
  object["end"] = json_name(end.kind);
  if (end.kind == end_kind::signal) object["signal"] = signal_name(end.signal_number);
  if (end.kind == end_kind::error) {
    object["code"] = end.code;
    object["location"] = end.location != 0 ? json(end.location) : json(nullptr);
  }
  if (!end.message.empty()) object["message"] = end.message;
  object["exit_status"] = end.exit_status;
  object["end_time"] = iso_utc_time(read_utc_clock());
  object["duration_seconds"] =
      static_cast<double>(read_precise_clock() - start_monotonic_nanoseconds) / 1e9;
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

std::string_view json_name(trace_state trace) {
  switch (trace) {
    case trace_state::on:
      return "on";
    case trace_state::no_disks:
      return "no_disks";
    case trace_state::not_root:
      return "not_root";
    case trace_state::not_mounted:
      return "not_mounted";
    case trace_state::not_permitted:
      return "not_permitted";
    case trace_state::events_missing:
      return "events_missing";
    case trace_state::refused:
      break;
  }
  return "refused";
}

std::string_view json_name(request_kind kind) {
  switch (kind) {
    case request_kind::read:
      return "read";
    case request_kind::write:
      return "write";
    case request_kind::flush:
      return "flush";
    case request_kind::discard:
      return "discard";
    case request_kind::other_command:
      return "other_command";
    case request_kind::pass_through:
      break;
  }
  return "pass_through";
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
