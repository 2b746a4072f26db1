// The kernel's block trace of the watched disks: the events the trace records, set up in the
// run's own session (platform/trace_session.h) and read by field name through libtraceevent from
// the formats the session loaded from the kernel's own format files.
#include "platform/real_trace.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/idle_rules.h"
#include "platform/real_devices.h"
#include "platform/real_parts.h"
#include "platform/real_platform.h"
#include "platform/trace_events.h"
#include "platform/trace_session.h"

// One inline helper of libtracefs's header passes an int where C++ wants the enum of the function
// it calls; this overload takes that call, and since the helper is never used, it is never
// needed.
struct tracefs_instance;
struct tracefs_hist;
int tracefs_hist_command(tracefs_instance*, tracefs_hist*, int);
extern "C" {
#include <tracefs.h>
}

namespace {

// The fields of a record the trace reads, each into its place in `trace_record`.
enum class record_field : std::uint8_t { comm, rwbs, dev, sector, nr_sector, bytes, name, ino };

// What an event's filter keeps: the requests of the watched disks (by their dev), or the
// writeback of inodes on their backing devices (by its name).
enum class kept_by : std::uint8_t { disk, backing_device };

struct read_field {
  const char* name;
  record_field into;
};

// An event the trace records, what its filter keeps, and the fields it reads of it (unused
// places are null).
struct traced_event {
  const char* system;
  const char* name;
  trace_event event;
  kept_by filter;
  std::array<read_field, 6> fields;
};

constexpr read_field dev_field{"dev", record_field::dev},
    sector_field{"sector", record_field::sector},
    nr_sector_field{"nr_sector", record_field::nr_sector}, rwbs_field{"rwbs", record_field::rwbs},
    comm_field{"comm", record_field::comm}, bytes_field{"bytes", record_field::bytes},
    bdi_field{"name", record_field::name}, ino_field{"ino", record_field::ino};

constexpr std::array<traced_event, 5> traced_events{{
    {"block",
     "block_bio_queue",
     trace_event::bio_queued,
     kept_by::disk,
     {dev_field, sector_field, nr_sector_field, rwbs_field, comm_field}},
    {"block",
     "block_rq_issue",
     trace_event::request_issued,
     kept_by::disk,
     {dev_field, sector_field, nr_sector_field, bytes_field, rwbs_field, comm_field}},
    {"block",
     "block_rq_complete",
     trace_event::request_completed,
     kept_by::disk,
     {dev_field, sector_field, nr_sector_field, rwbs_field}},
    {"writeback",
     "writeback_mark_inode_dirty",
     trace_event::inode_dirtied,
     kept_by::backing_device,
     {bdi_field, ino_field}},
    {"writeback",
     "writeback_single_inode_start",
     trace_event::inode_writeback_started,
     kept_by::backing_device,
     {bdi_field, ino_field}},
}};

struct found_event {
  int id = -1;
  std::array<tep_format_field*, 6> fields{};
};

}  // namespace

// The trace of the real platform: the run's session, where its formats put the fields the
// records are read by, and what the records have said so far. The records taken from the
// buffers after the last reading's horizon wait here for the next reading.
struct real_trace {
  trace_session session;
  tep_handle* formats = nullptr;
  std::array<found_event, traced_events.size()> found{};
  trace_history history;
  std::vector<trace_record> records;
  std::vector<trace_record> ordered;
};

namespace {

// Each event's fields in the formats loaded; the event missing a field is named.
bool find_fields(real_trace& trace) {
  trace.formats = trace.session.formats();
  for (std::size_t i = 0; i < traced_events.size(); ++i) {
    const std::string named = std::string(traced_events[i].system) + '/' + traced_events[i].name;
    tep_event* event =
        tep_find_event_by_name(trace.formats, traced_events[i].system, traced_events[i].name);
    if (event == nullptr) {
      trace.session.refuse(trace_state::events_missing, named);
      return false;
    }
    trace.found[i].id = event->id;
    for (std::size_t f = 0; f < traced_events[i].fields.size(); ++f) {
      const char* field = traced_events[i].fields[f].name;
      if (field == nullptr) continue;
      trace.found[i].fields[f] = tep_find_field(event, field);
      if (trace.found[i].fields[f] == nullptr) {
        trace.session.refuse(trace_state::events_missing, named + " (no field " + field + ")");
        return false;
      }
    }
  }
  return true;
}

// The kernel's dev_t of a "MAJOR:MINOR" number, major << 20 | minor, as block events give it;
// none for a text that is no such number.
std::optional<std::string> kernel_device(const std::string& number) {
  unsigned major = 0, minor = 0;
  const char* end = number.data() + number.size();
  const auto [colon, major_error] = std::from_chars(number.data(), end, major);
  if (major_error != std::errc() || colon == end || *colon != ':') return std::nullopt;
  const auto [last, minor_error] = std::from_chars(colon + 1, end, minor);
  if (minor_error != std::errc() || last != end) return std::nullopt;
  return std::to_string(static_cast<unsigned long>(major) << 20 | minor);
}

std::string any_of(const std::string& field, const std::vector<std::string>& values) {
  std::string filter;
  for (const std::string& value : values) {
    if (!filter.empty()) filter += " || ";
    filter += field + " == " + value;
  }
  return filter;
}

// The requests to the watched disks, and the writeback of inodes on their backing devices (a
// partition's file system uses its disk's, a stacked device its own). A disk whose number cannot
// be read would be watched by nothing: the trace is refused instead.
bool set_up_instance(real_trace& trace, const std::vector<std::string>& disks,
                     const std::string& directory_number) {
  std::vector<std::string> devices, backing;
  for (const std::string& disk : disks) {
    const std::optional<std::string> device = kernel_device(disk);
    if (!device) {
      trace.session.refuse(trace_state::refused,
                           "the device number \"" + disk + "\" is unreadable");
      return false;
    }
    devices.push_back(*device);
  }
  backing = disks;
  backing.push_back(directory_number);
  const std::string writeback_name = directory_writeback_device_name();
  if (!writeback_name.empty()) backing.push_back(writeback_name);
  for (std::string& name : backing) name = '"' + name + '"';
  const std::string disk_filter = any_of("dev", devices);
  const std::string backing_filter = any_of("name", backing);
  std::array<session_event, traced_events.size()> events;
  for (std::size_t i = 0; i < traced_events.size(); ++i) {
    const traced_event& event = traced_events[i];
    events[i] = {event.system, event.name,
                 event.filter == kept_by::disk ? disk_filter : backing_filter};
  }
  return trace.session.init(events) && find_fields(trace) && trace.session.start(events);
}

void open_trace(real_trace& trace, const disk_watch& watched) {
  if (watched.disk_numbers().empty()) return;
  if (::geteuid() != 0) {
    trace.session.refuse(trace_state::not_root, {});
    return;
  }
  set_up_instance(trace, watched.disk_numbers(), watched.directory_number());
}

template <std::size_t size>
void take_text(const tep_format_field* field, const tep_record* record, char_field<size>& text) {
  std::memcpy(text.bytes.data(), static_cast<const char*>(record->data) + field->offset,
              std::min(size, static_cast<std::size_t>(field->size)));
}

template <typename number>
void take_number(tep_format_field* field, const tep_record* record, number& value) {
  unsigned long long read = 0;
  tep_read_number_field(field, record->data, &read);
  value = static_cast<number>(read);
}

void take_field(tep_format_field* field, record_field into, const tep_record* record,
                trace_record& taken) {
  switch (into) {
    case record_field::comm:
      return take_text(field, record, taken.comm);
    case record_field::rwbs:
      return take_text(field, record, taken.rwbs);
    case record_field::name:
      return take_text(field, record, taken.name);
    case record_field::dev:
      return take_number(field, record, taken.dev);
    case record_field::sector:
      return take_number(field, record, taken.sector);
    case record_field::nr_sector:
      return take_number(field, record, taken.nr_sector);
    case record_field::bytes:
      return take_number(field, record, taken.bytes);
    case record_field::ino:
      return take_number(field, record, taken.ino);
  }
}

void take_record(tep_record* record, void* context) {
  real_trace& trace = *static_cast<real_trace*>(context);
  const int id = tep_data_type(trace.formats, record);
  for (std::size_t i = 0; i < traced_events.size(); ++i) {
    if (trace.found[i].id != id) continue;
    trace_record taken;
    taken.event = traced_events[i].event;
    taken.timestamp = static_cast<std::int64_t>(record->ts);
    taken.pid = tep_data_pid(trace.formats, record);
    for (std::size_t f = 0; f < traced_events[i].fields.size(); ++f) {
      if (trace.found[i].fields[f] == nullptr) continue;
      take_field(trace.found[i].fields[f], traced_events[i].fields[f].into, record, taken);
    }
    trace.records.push_back(taken);
  }
}

// A process's command name while it lives, as its own /proc entry gives it (a name may hold a
// line end: only the one the file adds is dropped); empty once it is gone.
std::string live_command_name(std::int32_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/comm", std::ios::binary);
  std::string name{std::istreambuf_iterator<char>(file), {}};
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The kernel's table of the names of the processes its trace saw, read by its own rules.
std::map<std::int32_t, std::string> saved_names() {
  char* table = tracefs_instance_file_read(nullptr, "saved_cmdlines", nullptr);
  if (table == nullptr) return {};
  std::map<std::int32_t, std::string> names = saved_command_names(table);
  std::free(table);
  return names;
}

// The writeback events carry no command name: a dirtier is named at the reading, by its own
// entry while it lives, else by the kernel's table (read once a reading, and only when needed);
// a name neither knows stays empty.
void name_writers(std::vector<disturbance>& disturbances) {
  std::optional<std::map<std::int32_t, std::string>> saved;
  for (disturbance& seen : disturbances) {
    if (!seen.written_for || !seen.written_for->name.empty()) continue;
    traced_process& writer = *seen.written_for;
    writer.name = live_command_name(writer.pid);
    if (!writer.name.empty()) continue;
    if (!saved) saved = saved_names();
    if (const auto found = saved->find(writer.pid); found != saved->end()) {
      writer.name = found->second;
    }
  }
}

// The run's own process: its pid and its threads'.
std::vector<std::int32_t> own_threads() {
  std::vector<std::int32_t> threads{static_cast<std::int32_t>(::getpid())};
  std::error_code error;
  for (std::filesystem::directory_iterator task("/proc/self/task", error);
       !error && task != std::filesystem::end(task); task.increment(error)) {
    const std::string name = task->path().filename().string();
    std::int32_t thread = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), thread).ec == std::errc() &&
        thread != threads.front()) {
      threads.push_back(thread);
    }
  }
  return threads;
}

// The records of all processors up to `horizon`, merged in the order of their times (each
// processor's are in order already): their places are sorted, not the records themselves. The
// buffers are read one after another, so a record made after the reading began can be taken
// while an earlier one of another processor is not yet (a request issued on one as its completion
// is read on another): the records after the horizon stay for the next reading.
const std::vector<trace_record>& in_time_order(real_trace& trace, std::int64_t horizon) {
  std::vector<std::pair<std::int64_t, std::size_t>> places;
  places.reserve(trace.records.size());
  for (std::size_t i = 0; i < trace.records.size(); ++i) {
    places.emplace_back(trace.records[i].timestamp, i);
  }
  std::sort(places.begin(), places.end());
  trace.ordered.clear();
  trace.ordered.reserve(places.size());
  std::vector<trace_record> later;
  for (const auto& [timestamp, place] : places) {
    (timestamp <= horizon ? trace.ordered : later).push_back(trace.records[place]);
  }
  trace.records = std::move(later);
  return trace.ordered;
}

}  // namespace

void trace_ender::operator()(real_trace* trace) const { delete trace; }

void real_platform::start_trace() {
  parts->trace.reset(new real_trace);
  open_trace(*parts->trace, parts->disks);
}

trace_state real_platform::trace_status() {
  return parts->trace ? parts->trace->session.state() : trace_state::no_disks;
}

std::string real_platform::trace_off_detail() {
  return parts->trace ? parts->trace->session.detail() : "";
}

trace_reading real_platform::read_trace(std::int64_t since) {
  trace_reading reading;
  const bool trace_on = trace_status() == trace_state::on;
  if (trace_on) {
    real_trace& trace = *parts->trace;
    const std::int64_t horizon = monotonic_nanoseconds();
    const std::uint64_t lost = trace.session.take_records(since, take_record, &trace);
    reading =
        reading_of(in_time_order(trace, horizon), trace.history, since, horizon, own_threads());
    reading.events_lost = lost;
    name_writers(reading.disturbances);
  }
  reading.request_in_flight =
      in_flight_at_reading(trace_on, reading, [this] { return disk_requests_in_flight(); });
  return reading;
}
