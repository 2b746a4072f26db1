// The kernel's block trace of the watched disks in the run's own tracefs instance,
// `idlewake-PID`, made, set up, read and removed through libtracefs, and its records read by
// field name through libtraceevent from the kernel's own format files. Nothing else in tracefs
// is changed: no other instance, nor the top-level buffer, tracer or tracing_on.
#include "platform/real_trace.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/real_devices.h"
#include "platform/real_platform.h"
#include "platform/real_signals.h"
#include "platform/trace_events.h"

// One inline helper of libtracefs's header passes an int where C++ wants the enum of the function
// it calls; this overload takes that call, and since the helper is never used, it is never
// needed.
struct tracefs_instance;
struct tracefs_hist;
int tracefs_hist_command(tracefs_instance*, tracefs_hist*, int);
extern "C" {
#include <kbuffer.h>
#include <tracefs.h>
}

namespace {

constexpr std::string_view instance_prefix = "idlewake-";
// A busy minute of a disk, a hundred requests a second with the writeback events of their data,
// fits in the buffers of all processors together.
constexpr long all_buffers_kib = 1024;
constexpr long page_kib = 4;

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

// A processor's buffer, kept open from the start so that a reading opens nothing.
struct processor_buffer {
  int fd = -1;
  tracefs_cpu* reader = nullptr;
};

struct trace_session {
  trace_state state = trace_state::no_disks;
  tracefs_instance* instance = nullptr;
  tep_handle* formats = nullptr;
  std::vector<processor_buffer> buffers;
  std::vector<char> page;
  kbuffer* events = nullptr;
  std::array<found_event, traced_events.size()> found{};
  trace_history history;
  // The reading under way: its records, the moment it asks from, and how many events the buffers
  // lost after that moment.
  std::vector<trace_record> records;
  std::vector<trace_record> ordered;
  std::int64_t since = 0;
  std::uint64_t lost = 0;
};

trace_session trace;

bool own_instance_name(std::string_view name, pid_t& pid) {
  if (!name.starts_with(instance_prefix)) return false;
  const std::string_view number = name.substr(instance_prefix.size());
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), pid);
  return error == std::errc() && end == number.data() + number.size() && pid > 0;
}

void destroy_instance(tracefs_instance* instance) {
  tracefs_instance_destroy(instance);
  tracefs_instance_free(instance);
}

// A run ended by SIGKILL leaves its instance behind: removed once its process is gone.
int remove_if_left_behind(const char* name, void*) {
  pid_t pid = 0;
  if (own_instance_name(name, pid) && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) {
    if (tracefs_instance* left = tracefs_instance_alloc(nullptr, name)) destroy_instance(left);
  }
  return 0;
}

bool load_formats() {
  const std::array<const char*, 3> systems{"block", "writeback", nullptr};
  trace.formats = tracefs_local_events_system(nullptr, systems.data());
  if (trace.formats == nullptr) return false;
  for (std::size_t i = 0; i < traced_events.size(); ++i) {
    tep_event* event =
        tep_find_event_by_name(trace.formats, traced_events[i].system, traced_events[i].name);
    if (event == nullptr) return false;
    trace.found[i].id = event->id;
    for (std::size_t f = 0; f < traced_events[i].fields.size(); ++f) {
      const char* field = traced_events[i].fields[f].name;
      if (field == nullptr) continue;
      trace.found[i].fields[f] = tep_find_field(event, field);
      if (trace.found[i].fields[f] == nullptr) return false;
    }
  }
  return true;
}

// The kernel's dev_t of a "MAJOR:MINOR" number, major << 20 | minor, as block events give it.
std::string kernel_device(const std::string& number) {
  unsigned major = 0, minor = 0;
  const char* end = number.data() + number.size();
  const auto [colon, major_error] = std::from_chars(number.data(), end, major);
  if (major_error != std::errc() || colon == end ||
      std::from_chars(colon + 1, end, minor).ec != std::errc()) {
    return "0";
  }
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

// Each processor has a buffer of its own, and the kernel adds a page or so to each beyond the
// size asked: the size is lowered until all of them fit.
bool size_buffers(tracefs_instance* instance) {
  const long processors = std::max(1L, ::sysconf(_SC_NPROCESSORS_CONF));
  for (long kib = std::max(page_kib, all_buffers_kib / processors / page_kib * page_kib);;
       kib -= page_kib) {
    if (tracefs_instance_set_buffer_size(instance, static_cast<std::size_t>(kib), -1) < 0) {
      return false;
    }
    long long total = 0;
    if (tracefs_instance_file_read_number(instance, "buffer_total_size_kb", &total) != 0 ||
        total <= all_buffers_kib || kib <= page_kib) {
      return true;
    }
  }
}

// The requests to the watched disks, and the writeback of inodes on their backing devices (a
// partition's file system uses its disk's, a stacked device its own).
bool set_up_instance(const std::vector<std::string>& disks) {
  std::vector<std::string> devices, backing;
  for (const std::string& disk : disks) devices.push_back(kernel_device(disk));
  backing = disks;
  backing.push_back(directory_device_number());
  const std::string writeback_name = directory_writeback_device_name();
  if (!writeback_name.empty()) backing.push_back(writeback_name);
  for (std::string& name : backing) name = '"' + name + '"';
  tracefs_instance* instance = trace.instance;
  if (tracefs_instance_file_write(instance, "trace_clock", "mono") < 0 || !size_buffers(instance)) {
    return false;
  }
  const std::string disk_filter = any_of("dev", devices);
  const std::string backing_filter = any_of("name", backing);
  for (const traced_event& event : traced_events) {
    const std::string& filter = event.filter == kept_by::disk ? disk_filter : backing_filter;
    if (tracefs_event_file_write(instance, event.system, event.name, "filter", filter.c_str()) <
            0 ||
        tracefs_event_enable(instance, event.system, event.name) != 0) {
      return false;
    }
  }
  return tracefs_trace_on(instance) == 0;
}

// The size of a page of the buffers: a sub-buffer where the kernel has them, else a memory page.
int buffer_page_bytes() {
  long long kib = 0;
  if (tracefs_instance_file_read_number(trace.instance, "buffer_subbuf_size_kb", &kib) == 0) {
    return static_cast<int>(kib * 1024);
  }
  return static_cast<int>(::sysconf(_SC_PAGESIZE));
}

bool open_buffers() {
  const int page_bytes = buffer_page_bytes();
  trace.page.resize(static_cast<std::size_t>(page_bytes));
  trace.events = tep_kbuffer(trace.formats);
  const long processors = std::max(1L, ::sysconf(_SC_NPROCESSORS_CONF));
  for (long cpu = 0; cpu < processors; ++cpu) {
    const std::string file = "per_cpu/cpu" + std::to_string(cpu) + "/trace_pipe_raw";
    char* path = tracefs_instance_get_file(trace.instance, file.c_str());
    processor_buffer buffer;
    buffer.fd = path != nullptr ? ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    tracefs_put_tracing_file(path);
    if (buffer.fd < 0) continue;  // a processor that cannot come online
    buffer.reader = tracefs_cpu_alloc_fd(buffer.fd, page_bytes, true);
    trace.buffers.push_back(buffer);
    if (buffer.reader == nullptr) return false;
  }
  return trace.events != nullptr && !trace.buffers.empty();
}

// A fault of the program ends it without the end sequence: its handler closes the buffers and
// removes the instance.
void prepare_removal_on_faults() {
  std::vector<int> descriptors;
  for (const processor_buffer& buffer : trace.buffers) descriptors.push_back(buffer.fd);
  char* directory = tracefs_instance_get_dir(trace.instance);
  if (directory != nullptr) prepare_fault_trace_removal(directory, descriptors);
  std::free(directory);
}

void close_buffers() {
  for (const processor_buffer& buffer : trace.buffers) {
    if (buffer.reader != nullptr) tracefs_cpu_free_fd(buffer.reader);
    ::close(buffer.fd);
  }
  trace.buffers.clear();
  if (trace.events != nullptr) kbuffer_free(trace.events);
  trace.events = nullptr;
}

trace_state open_trace() {
  const std::vector<std::string> disks = watched_disk_numbers();
  if (disks.empty()) return trace_state::no_disks;
  if (::geteuid() != 0) return trace_state::not_root;
  // Asked without letting the library mount it; the path it hands back is the caller's.
  const char* tracing_directory = nullptr;
  const int mounted = tracefs_tracing_dir_is_mounted(false, &tracing_directory);
  std::free(const_cast<char*>(tracing_directory));
  if (mounted != 1) return trace_state::not_mounted;
  tracefs_instances_walk(remove_if_left_behind, nullptr);
  if (!load_formats()) return trace_state::events_missing;
  const std::string name = std::string(instance_prefix) + std::to_string(::getpid());
  trace.instance = tracefs_instance_create(name.c_str());
  // One of the same pid that is not this run's was left in another pid namespace.
  if (trace.instance != nullptr && !tracefs_instance_is_new(trace.instance)) {
    destroy_instance(trace.instance);
    trace.instance = tracefs_instance_create(name.c_str());
  }
  if (trace.instance == nullptr || !set_up_instance(disks) || !open_buffers()) {
    return trace_state::refused;
  }
  prepare_removal_on_faults();
  return trace_state::on;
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

void take_record(tep_record* record) {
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

// Every page the buffers hold, each processor's in turn, consumed. A page that follows lost
// events says so; they were lost before its first event.
bool take_buffers() {
  bool read_all = true;
  for (const processor_buffer& buffer : trace.buffers) {
    int length = 0;
    while ((length = tracefs_cpu_read(buffer.reader, trace.page.data(), true)) > 0) {
      if (kbuffer_load_subbuffer(trace.events, trace.page.data()) != 0) {
        read_all = false;
        continue;
      }
      // The kernel counts them where the page has room for the count, else only says so.
      const int missed = kbuffer_missed_events(trace.events);
      unsigned long long timestamp = 0;
      void* data = kbuffer_read_event(trace.events, &timestamp);
      if (missed != 0 && data != nullptr && static_cast<std::int64_t>(timestamp) >= trace.since) {
        trace.lost += missed > 0 ? static_cast<std::uint64_t>(missed) : 1;
      }
      for (; data != nullptr; data = kbuffer_next_event(trace.events, &timestamp)) {
        tep_record record{};
        record.ts = timestamp;
        record.data = data;
        record.size = kbuffer_event_size(trace.events);
        take_record(&record);
      }
    }
    if (length < 0 && errno != EAGAIN) read_all = false;
  }
  return read_all;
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

// The records of all processors merged in the order of their times (each processor's are in
// order already): their places are sorted, not the records themselves.
const std::vector<trace_record>& in_time_order() {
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

void remove_trace_instance() {
  forget_fault_trace_removal();
  close_buffers();
  if (trace.instance != nullptr) destroy_instance(trace.instance);
  if (trace.formats != nullptr) tep_free(trace.formats);
  trace = trace_session{};
}

void real_platform::start_trace() {
  remove_trace_instance();
  trace.state = open_trace();
  if (trace.state != trace_state::on) {
    const trace_state reason = trace.state;
    remove_trace_instance();
    trace.state = reason;
  }
}

trace_state real_platform::trace_status() { return trace.state; }

std::string real_platform::trace_off_detail() { return {}; }

// The trace's own view of what is in flight, flushes included; where it lost events it may have
// missed a request, which the disks' in-flight counts then tell.
trace_reading real_platform::read_trace(std::int64_t since) {
  trace_reading reading;
  if (trace.state == trace_state::on) {
    trace.records.clear();
    trace.since = since;
    trace.lost = 0;
    const bool read_all = take_buffers();
    reading =
        reading_of(in_time_order(), trace.history, since, monotonic_nanoseconds(), own_threads());
    name_writers(reading.disturbances);
    reading.events_lost = trace.lost + (read_all ? 0 : 1);
    if (reading.events_lost == 0) return reading;
  }
  const std::optional<std::uint64_t> in_flight = disk_requests_in_flight();
  reading.request_in_flight = reading.request_in_flight || (in_flight && *in_flight > 0);
  return reading;
}
