// The kernel's block trace of the watched disks: the events the trace records, set up in the
// run's own session (platform/trace_session.h) and read by field name through libtraceevent from
// the formats the session loaded from the kernel's own format files.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/real_devices.h"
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

// An event the trace records and the fields it reads of it (unused places are null).
struct traced_event {
  const char* system;
  const char* name;
  trace_event event;
  std::array<const char*, 3> fields;
};

constexpr std::array<traced_event, 3> traced_events{{
    {"block", "block_rq_issue", trace_event::request_issued, {"comm", "rwbs", "bytes"}},
    {"writeback", "writeback_mark_inode_dirty", trace_event::inode_dirtied, {"name", "ino"}},
    {"writeback",
     "writeback_single_inode_start",
     trace_event::inode_writeback_started,
     {"name", "ino"}},
}};

struct found_event {
  int id = -1;
  std::array<tep_format_field*, 3> fields{};
};

}  // namespace

// The trace of the real platform: the run's session, where its formats put the fields the
// records are read by, and what the records have said so far. The reading under way keeps its
// records here, so that a reading allocates only where the last one was smaller.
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
      const char* field = traced_events[i].fields[f];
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
bool set_up_instance(real_trace& trace, const std::vector<std::string>& disks) {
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
  backing.push_back(directory_device_number());
  for (std::string& name : backing) name = '"' + name + '"';
  const std::array<std::string, 3> filters{any_of("dev", devices), any_of("name", backing),
                                           any_of("name", backing)};
  std::array<session_event, traced_events.size()> events;
  for (std::size_t i = 0; i < traced_events.size(); ++i) {
    events[i] = {traced_events[i].system, traced_events[i].name, filters[i]};
  }
  return trace.session.init(events) && find_fields(trace) && trace.session.start(events);
}

void open_trace(real_trace& trace) {
  const std::vector<std::string> disks = watched_disk_numbers();
  if (disks.empty()) return;
  if (::geteuid() != 0) {
    trace.session.refuse(trace_state::not_root, {});
    return;
  }
  set_up_instance(trace, disks);
}

template <std::size_t size>
void take_text(const tep_format_field* field, const tep_record* record, char_field<size>& text) {
  std::memcpy(text.bytes.data(), static_cast<const char*>(record->data) + field->offset,
              std::min(size, static_cast<std::size_t>(field->size)));
}

unsigned long long number_field(tep_format_field* field, const tep_record* record) {
  unsigned long long value = 0;
  tep_read_number_field(field, record->data, &value);
  return value;
}

void take_record(tep_record* record, void* context) {
  real_trace& trace = *static_cast<real_trace*>(context);
  const auto timestamp = static_cast<std::int64_t>(record->ts);
  const int id = tep_data_type(trace.formats, record);
  for (std::size_t i = 0; i < traced_events.size(); ++i) {
    if (trace.found[i].id != id) continue;
    const std::array<tep_format_field*, 3>& fields = trace.found[i].fields;
    trace_record taken;
    taken.event = traced_events[i].event;
    taken.timestamp = timestamp;
    taken.pid = tep_data_pid(trace.formats, record);
    if (taken.event == trace_event::request_issued) {
      take_text(fields[0], record, taken.comm);
      take_text(fields[1], record, taken.rwbs);
      taken.bytes = static_cast<std::uint32_t>(number_field(fields[2], record));
    } else {
      take_text(fields[0], record, taken.name);
      taken.ino = number_field(fields[1], record);
    }
    trace.records.push_back(taken);
  }
}

// The writeback events carry no command name: the trace's own table of them gives it, read only
// for the processes a write was for, and read again only when one is new to it (reading it
// costs milliseconds on a busy system).
void name_writers(real_trace& trace, std::vector<disturbance>& disturbances) {
  bool loaded = false;
  for (disturbance& seen : disturbances) {
    if (!seen.written_for || !seen.written_for->name.empty()) continue;
    if (!loaded && !tep_is_pid_registered(trace.formats, seen.written_for->pid)) {
      tracefs_load_cmdlines(nullptr, trace.formats);
      loaded = true;
    }
    seen.written_for->name = tep_data_comm_from_pid(trace.formats, seen.written_for->pid);
  }
}

// The records of all processors merged in the order of their times (each processor's are in
// order already): their places are sorted, not the records themselves.
const std::vector<trace_record>& in_time_order(real_trace& trace) {
  std::vector<std::pair<std::int64_t, std::size_t>> places;
  places.reserve(trace.records.size());
  for (std::size_t i = 0; i < trace.records.size(); ++i) {
    places.emplace_back(trace.records[i].timestamp, i);
  }
  std::sort(places.begin(), places.end());
  trace.ordered.clear();
  trace.ordered.reserve(places.size());
  for (const auto& [timestamp, place] : places) trace.ordered.push_back(trace.records[place]);
  return trace.ordered;
}

}  // namespace

void trace_ender::operator()(real_trace* trace) const { delete trace; }

void real_platform::remove_trace() { trace_.reset(); }

void real_platform::start_trace() {
  trace_.reset(new real_trace);
  open_trace(*trace_);
}

trace_state real_platform::trace_status() {
  return trace_ ? trace_->session.state() : trace_state::no_disks;
}

std::string real_platform::trace_off_detail() { return trace_ ? trace_->session.detail() : ""; }

trace_reading real_platform::read_trace(std::int64_t since) {
  trace_reading reading;
  if (trace_status() == trace_state::on) {
    real_trace& trace = *trace_;
    trace.records.clear();
    reading.events_lost = trace.session.take_records(since, take_record, &trace);
    reading.disturbances = disturbances_of(in_time_order(trace), trace.history, since);
    name_writers(trace, reading.disturbances);
  }
  const std::optional<std::uint64_t> in_flight = disk_requests_in_flight();
  reading.request_in_flight = in_flight && *in_flight > 0;
  return reading;
}
