#include "delaytest/json_lines.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <tuple>
#include <vector>

#include "delaytest/clock.h"
#include "delaytest/closing_words.h"

namespace {

using json = nlohmann::ordered_json;  // keys in the order written, as a reader expects them

// A value as JSON text, with bytes that are no UTF-8 (a directory's name may hold any) written
// as U+FFFD, so that every line stays valid JSON.
std::string dumped(const json& value) {
  // An indent of -1 keeps the value on one line. The `false` lets valid UTF-8 through unescaped,
  // while control characters are still escaped, so a newline in a directory's name becomes \n and
  // can't split the record. The library's default handler would throw on the first bad byte.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Every figure is in seconds, measured to the nanosecond at best: nine decimals, a plain decimal
// number whatever its size ("0.000014802", where the library would write "1.4802e-05"), and a
// decimal point even where it is whole, so that a key keeps one type in every run.
std::string figure_text(double seconds) {
  // JSON has no NaN or infinity, and printf would write them as bare words that no parser accepts.
  if (!std::isfinite(seconds)) return "null";
  // With no buffer, snprintf only counts: 11 characters for 0.000014802. The string gets one more
  // for the terminating NUL that the second call writes, and `pop_back` then drops it.
  const int length = std::snprintf(nullptr, 0, "%.9f", seconds);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%.9f", seconds);
  text.pop_back();
  return text;
}

// The object as one line, its figures as above and everything else as the library writes it.
std::string line_text(const json& value) {
  // Empty text doubles as the sign that no element has been written yet: the first one puts the
  // opening bracket, later ones a comma. If it is still empty after the loop, the container had no
  // elements and both brackets are written at once.
  std::string text;
  switch (value.type()) {
    case json::value_t::number_float:
      // Only values stored as floating point come here. A count or pid is stored as an integer,
      // takes the default branch and stays 31, not 31.000000000, so the C++ type given to a key
      // decides how it is written.
      return figure_text(value.get<double>());
    case json::value_t::object:
      for (const auto& item : value.items()) {
        text += text.empty() ? "{" : ",";
        // The key goes through the library as a JSON string for its quotes and escapes; the value
        // recurses, so figures inside nested objects and arrays get the same nine decimals.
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

// Tests whether a value is present, not what it is: an optional holding 0 or false is written as 0
// or false, and only an empty one becomes null.
json optional_value(const auto& value) { return value ? json(*value) : json(nullptr); }

json optional_time(const std::optional<std::int64_t>& utc_nanoseconds) {
  return utc_nanoseconds ? json(iso_utc_time(*utc_nanoseconds)) : json(nullptr);
}

// The text as the screen shows it, less the blanks around it.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  // Without this an empty or all-blank text would pass npos to `substr`, which throws.
  if (first == std::string::npos) return "";
  // For "  0.16" the first character is at 2 and the last at 5, so 5 - 2 + 1 = 4 characters are
  // kept.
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
  // Starts as an array, not as a default null, so that no delays give [] and the key keeps its
  // type.
  json delays = json::array();
  // `lround` returns an integer, so 60.0 is written as 60, without the decimals of a measured
  // figure.
  for (const double delay : delays_seconds) delays.push_back(std::lround(delay));
  return delays;
}

// A pass's time: as shown, in ticks and to the nanosecond.
void add_pass_time(json& object, const delay_result& result) {
  // Keys appear in the order of these assignments, and the caller's earlier keys stay in front.
  object["time"] = trimmed(result.time_text);
  object["ticks"] = elapsed_ticks(result.elapsed_seconds);
  object["pass_seconds"] = static_cast<double>(result.pass_nanoseconds) / 1e9;
}

// A process as the trace names it; a name it does not know is null.
json process_object(const traced_process& process) {
  return {{"process", process.name.empty() ? json(nullptr) : json(process.name)},
          {"pid", process.pid != 0 ? json(process.pid) : json(nullptr)}};
}

json written_for_object(const disturbance& seen) {
  return seen.written_for ? process_object(*seen.written_for) : json(nullptr);
}

// A moment of the trace in seconds from the wait's start (before it, for a request issued
// before the wait and done during it: below 0).
double seconds_into_wait(std::int64_t moment, const delay_result& result) {
  return static_cast<double>(moment - result.wait_start_monotonic_nanoseconds) / 1e9;
}

// The most users and kinds a delay object lists, the busiest first, and the most requests it
// lists one by one as having ended the idle: the object stays a few KiB on the busiest disk.
constexpr std::size_t most_listed_users = 16;
constexpr std::size_t most_listed_enders = 8;

// The requests of one user of one kind in a wait: the sender, the process a flusher wrote for,
// the kind, and how many, how many bytes, the first and the last issued.
struct user_requests {
  const disturbance* first = nullptr;
  std::int64_t last_issued_at = 0;
  std::uint64_t requests = 0;
  std::uint64_t bytes = 0;
  std::size_t first_seen = 0;
};

// What tells one user of a kind from another.
using user_key = std::tuple<std::string, std::int32_t, bool, std::string, std::int32_t, int>;

user_key key_of(const disturbance& seen) {
  const traced_process none;
  const traced_process& dirtier = seen.written_for ? *seen.written_for : none;
  return {seen.sender.name, seen.sender.pid, seen.written_for.has_value(),
          dirtier.name,     dirtier.pid,     static_cast<int>(seen.kind)};
}

// Every request of the wait added to its user's, busiest first (the first seen first among
// equals).
std::vector<user_requests> requests_by_user(const std::vector<disturbance>& seen) {
  std::map<user_key, user_requests> users;
  for (const disturbance& request : seen) {
    user_requests& user = users[key_of(request)];
    if (user.first == nullptr) {
      user.first = &request;
      user.first_seen = users.size();
    }
    user.last_issued_at = std::max(user.last_issued_at, request.issued_at);
    ++user.requests;
    user.bytes += request.bytes;
  }
  std::vector<user_requests> ordered;
  for (auto& [key, user] : users) ordered.push_back(user);
  std::sort(ordered.begin(), ordered.end(), [](const user_requests& a, const user_requests& b) {
    return a.requests != b.requests ? a.requests > b.requests : a.first_seen < b.first_seen;
  });
  return ordered;
}

json user_object(const user_requests& user, const delay_result& result) {
  json object = process_object(user.first->sender);
  object.update(json{{"written_for", written_for_object(*user.first)},
                     {"kind", json_name(user.first->kind)},
                     {"requests", user.requests},
                     {"bytes", user.bytes},
                     {"first_seconds_into_wait", seconds_into_wait(user.first->issued_at, result)},
                     {"last_seconds_into_wait", seconds_into_wait(user.last_issued_at, result)}});
  return object;
}

// The other users' requests of the wait, by user and kind, the busiest first; null where the
// trace was off. Those past the most listed are added up apart, null where there are none.
void add_disturbances(json& object, const delay_result& result) {
  if (!result.disturbances) {
    object["disturbances"] = nullptr;
    object["disturbances_not_listed"] = nullptr;
    return;
  }
  const std::vector<user_requests> users = requests_by_user(*result.disturbances);
  json listed = json::array();
  user_requests rest;
  for (std::size_t index = 0; index < users.size(); ++index) {
    if (index < most_listed_users) {
      listed.push_back(user_object(users[index], result));
    } else {
      rest.requests += users[index].requests;
      rest.bytes += users[index].bytes;
    }
  }
  object["disturbances"] = listed;
  object["disturbances_not_listed"] = users.size() <= most_listed_users
                                          ? json(nullptr)
                                          : json{{"users", users.size() - most_listed_users},
                                                 {"requests", rest.requests},
                                                 {"bytes", rest.bytes}};
}

// The requests that ended the idle before the pass, one by one: the last done, then those still
// in flight at the wait's end (`done_seconds_into_wait` null); null where the trace was off.
json idle_ended_by(const delay_result& result) {
  if (!result.disturbances) return nullptr;
  json list = json::array();
  for (const std::size_t index : idle_enders(*result.disturbances)) {
    if (list.size() == most_listed_enders) break;
    const disturbance& seen = (*result.disturbances)[index];
    json object = process_object(seen.sender);
    object.update(
        json{{"written_for", written_for_object(seen)},
             {"kind", json_name(seen.kind)},
             {"bytes", seen.bytes},
             {"issued_seconds_into_wait", seconds_into_wait(seen.issued_at, result)},
             {"done_seconds_into_wait",
              seen.done_at ? json(seconds_into_wait(*seen.done_at, result)) : json(nullptr)}});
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
  object.update(
      json{{"requests_during_wait", optional_value(result.requests_during_wait)},
           {"idle", idle},
           {"idle_seconds_before_pass", optional_value(result.idle_seconds_before_pass)}});
  add_disturbances(object, result);
  object.update(json{
      {"idle_ended_by", idle_ended_by(result)},
      {"disturbances_lost", result.disturbances ? json(result.disturbances_lost) : json(nullptr)},
      {"pass_requests", optional_value(result.pass_requests)},
      {"foreign_pass_requests", optional_value(result.foreign_pass_requests)},
      {"served_by_disk", optional_value(result.served_by_disk)},
      {"wait_start_time", iso_utc_time(result.wait_start_utc_nanoseconds)},
      {"pass_start_time", iso_utc_time(result.pass_start_utc_nanoseconds)}});
  return object;
}

}  // namespace

// Members are initialised in the order the class declares them, so the id is fetched before the
// clock is read and the time it takes is not part of the run's duration.
json_lines_sink::json_lines_sink()
    : run_id(system_platform().random_uuid()), start_monotonic_nanoseconds(read_precise_clock()) {}

void json_lines_sink::report_unfinished_run(const run_facts& known) {
  if (!run_written) report_run(known);
}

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
                     {"stops_at_delay_seconds", optional_value(run.stops_at_delay_seconds)},
                     {"disks", disks},
                     {"trace_on", run.trace == trace_state::on},
                     {"trace_off_reason",
                      run.trace == trace_state::on ? json(nullptr) : json(json_name(run.trace))},
                     {"trace_off_detail", run.trace == trace_state::on || run.trace_detail.empty()
                                              ? json(nullptr)
                                              : json(run.trace_detail)},
                     {"file_system", run.file_system},
                     {"data_inline", optional_value(run.data_inline)},
                     {"start_time", iso_utc_time(run.start_utc_nanoseconds)},
                     {"last_line_due", optional_time(run.last_line_due_utc_nanoseconds)}});
  write_object(object);
  run_written = true;
}

// Shares the time keys with a delay object, but has no delay, label, probe or wait keys, since no
// wait came before this pass.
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
  // `end` only says "interrupted"; which signal it was stands in this key, present for no other
  // kind of end.
  if (end.kind == end_kind::signal) object["signal"] = signal_name(end.signal_number);
  if (end.kind == end_kind::error) {
    object["code"] = end.code;
    // A location of 0 stands for none and is written as null, so an error's object has the key
    // either way. An empty message, by contrast, leaves its key out.
    object["location"] = end.location != 0 ? json(end.location) : json(nullptr);
  }
  if (!end.message.empty()) object["message"] = end.message;
  object["exit_status"] = end.exit_status;
  object["end_time"] = iso_utc_time(read_utc_clock());
  // Taken from the clock read at construction, not from the wall clock used for `end_time`, so
  // setting the system's time during a run doesn't distort the duration.
  object["duration_seconds"] =
      static_cast<double>(read_precise_clock() - start_monotonic_nanoseconds) / 1e9;
  write_object(object);
}

// In this and the following overloads the last case breaks to the return after the switch, so
// every path returns a name. There is no default label, which lets a compiler point out an
// enumerator added without a case; until it gets one, it would be given the final name.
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
  // `floor` rounds towards the past, also before 1970: -1 ns becomes -1 ms and so 23:59:59.999 of
  // the day before, where a plain cast would cut it to 0 and name the wrong day.
  const sys_time<milliseconds> moment =
      floor<milliseconds>(sys_time<nanoseconds>(nanoseconds(utc_nanoseconds)));
  // Rounding down again keeps the time of day from 0 up to 24 hours: -1 ms falls on day -1, which
  // leaves 86,399,999 ms.
  const sys_days day = floor<days>(moment);
  const year_month_day date(day);
  const hh_mm_ss time(moment - day);
  // A 64-bit count of nanoseconds reaches only from 1677 to 2262, so the year has four digits and
  // the text is 24 characters and a NUL.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}
