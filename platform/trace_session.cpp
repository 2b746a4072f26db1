// The run's tracefs instance through libtracefs, and the formats of its events through
// libtraceevent, read one by one from the instance's own files: nothing else of tracefs is read
// or changed (no other instance, nor the top-level buffer, tracer or tracing_on).
#include "platform/trace_session.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include "platform/real_signals.h"

// One inline helper of libtracefs's header passes an int where C++ wants the enum of the function
// it calls; this overload takes that call, and since the helper is never used, it is never
// needed.
struct tracefs_hist;
int tracefs_hist_command(tracefs_instance*, tracefs_hist*, int);
extern "C" {
#include <kbuffer.h>
#include <tracefs.h>
}

namespace {

constexpr std::string_view instance_prefix = "idlewake-";
// Each processor's buffer holds a busy minute of one process on that processor: one dd's 6000
// direct reads leave 12000 events (each bio and its issue, 67 bytes apiece) on the dd's
// processor, 800 KiB, and their completions on others. The kernel keeps this much on every
// processor, less than the 1408 KiB it gives a new instance of its own accord.
constexpr std::size_t processor_buffer_kib = 1024;
// Making the instance again under a new name, where another run's clearing of leftovers removed
// it between its making and the opening of its guard.
constexpr int instance_attempts = 3;

// Whether the run that made the instance may be a live process of this pid namespace: the name
// is "PID-START-RANDOM" after the prefix, the pid and start time where that run lives, and a
// process here with both is that run; an older run's name, "PID" alone, is live while a process
// here has its pid. Any other name is no run of this namespace.
bool live_here(std::string_view name) {
  name.remove_prefix(instance_prefix.size());
  const char* end = name.data() + name.size();
  int pid = 0;
  const auto [dash, pid_error] = std::from_chars(name.data(), end, pid);
  if (pid_error != std::errc() || pid <= 0) return false;
  const std::optional<unsigned long long> running = process_start_time(pid);
  if (dash == end) return running.has_value();
  unsigned long long start = 0;
  const auto [next, start_error] = std::from_chars(dash + 1, end, start);
  return *dash == '-' && start_error == std::errc() && next != end && *next == '-' &&
         running == start;
}

// A name no other run can have, in this pid namespace or another: the pid, the process's start
// time and a random part.
std::string unique_instance_name() {
  std::uint32_t random = 0;
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
    random =
        static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  std::array<char, 16> hex{};
  std::snprintf(hex.data(), hex.size(), "%08x", random);
  return std::string(instance_prefix) + std::to_string(::getpid()) + '-' +
         std::to_string(process_start_time(::getpid()).value_or(0)) + '-' + hex.data();
}

// An instance whose run may be a live process of this pid namespace is left alone. Any other is
// removed where the kernel lets it go: it refuses (busy) while a run holds a file open in it,
// which every run does from its instance's making to its removal. A pid never decides a
// removal, since the run may live in another pid namespace. A removal can wait behind other
// runs' work in tracefs: a deadly signal stops the walk.
int remove_if_let_go(const char* name, void* instances) {
  if (deadly_signal_arrived()) return 1;
  if (!std::string_view(name).starts_with(instance_prefix) || live_here(name)) return 0;
  const std::string path = *static_cast<const std::string*>(instances) + '/' + name;
  ::rmdir(path.c_str());
  return 0;
}

// Where a tracefs is mounted, from the mount table: the first mount of that type; empty where
// there is none. Found here and handed to the library, whose own search (in
// tracefs_tracing_dir_is_mounted, and again in each call where the directory cannot be looked
// into) hands back a fresh copy of the path it says is not to be freed, and so leaks it.
std::string tracefs_mount_point() {
  std::ifstream mounts("/proc/self/mounts");
  for (std::string source, point, type, rest; mounts >> source >> point >> type;) {
    if (type == "tracefs") return point;
    std::getline(mounts, rest);
  }
  return {};
}

// A processor without a buffer (one that is offline) has nothing to lose until it comes online,
// when its buffer opens.
bool no_buffer_there(int error_number) { return error_number == ENOENT || error_number == ENODEV; }

}  // namespace

trace_state reason_of_error(int error_number, trace_state otherwise) {
  return error_number == EACCES || error_number == EPERM ? trace_state::not_permitted : otherwise;
}

// The 22nd field of the stat line, counted from the blank before the 3rd, after the command
// name's closing parenthesis, since the name may hold blanks and parentheses itself.
std::optional<unsigned long long> process_start_time(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string line{std::istreambuf_iterator<char>(stat), {}};
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::size_t field = name_end + 1;
  for (int skipped = 3; skipped < 22 && field != std::string::npos; ++skipped) {
    field = line.find(' ', field + 1);
  }
  unsigned long long start = 0;
  if (field == std::string::npos ||
      std::from_chars(line.data() + field + 1, line.data() + line.size(), start).ec !=
          std::errc()) {
    return std::nullopt;
  }
  return start;
}

trace_session::~trace_session() { destroy(); }

// A failed step ends the set-up with the system's words for its error; a deadly signal recorded
// meanwhile ends it too, so that the run ends at once.
bool trace_session::went(bool done, const std::string& what, trace_state otherwise) {
  if (!done) {
    const int error = errno;
    refuse(reason_of_error(error, otherwise),
           error == 0 ? what : what + ": " + std::strerror(error));
    return false;
  }
  if (deadly_signal_arrived()) {
    refuse(trace_state::refused, "the set-up was interrupted by a signal");
    return false;
  }
  return true;
}

void trace_session::refuse(trace_state reason, std::string detail) {
  destroy();
  state_ = reason;
  detail_ = std::move(detail);
}

bool trace_session::init(std::span<const session_event> events) {
  // Never mounted by the run: the library would mount one where it finds none.
  const std::string tracing = tracefs_mount_point();
  if (tracing.empty()) {
    refuse(trace_state::not_mounted, {});
    return false;
  }
  const std::string instances = tracing + "/instances";
  if (!went(::faccessat(AT_FDCWD, instances.c_str(), W_OK | X_OK, AT_EACCESS) == 0,
            "entering " + instances) ||
      !went(tracefs_set_tracing_dir(const_cast<char*>(tracing.c_str())) == 0,
            "naming the tracefs directory")) {
    return false;
  }
  tracefs_instances_walk(remove_if_let_go, const_cast<std::string*>(&instances));
  return create_instance(instances) && load_formats(events);
}

// Made here rather than by the library, whose making leaks its path where the kernel refuses.
// A name that another process made already is never taken over.
bool trace_session::create_instance(const std::string& instances) {
  for (int attempt = 0; attempt < instance_attempts; ++attempt) {
    const std::string name = unique_instance_name();
    if (::mkdir((instances + '/' + name).c_str(), 0750) != 0) {
      if (errno == EEXIST) continue;
      return went(false, "making the instance " + name);
    }
    instance_ = tracefs_instance_alloc(nullptr, name.c_str());
    if (instance_ == nullptr) {
      ::rmdir((instances + '/' + name).c_str());
      return went(false, "keeping the instance " + name);
    }
    char* path = tracefs_instance_get_file(instance_, "tracing_on");
    guard_ = path != nullptr ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
    const int error = errno;
    tracefs_put_tracing_file(path);
    if (guard_ >= 0) return went(true, {});
    if (error != ENOENT) {
      errno = error;
      return went(false, "opening the instance " + name);
    }
    tracefs_instance_free(instance_);
    instance_ = nullptr;
  }
  refuse(trace_state::refused, "another run removed each instance this run made");
  return false;
}

bool trace_session::load_formats(std::span<const session_event> events) {
  formats_ = tep_alloc();
  if (!went(formats_ != nullptr, "allocating the event parser")) return false;
  tep_set_long_size(formats_, sizeof(long));
  tep_set_file_bigendian(formats_, tep_is_bigendian() ? TEP_BIG_ENDIAN : TEP_LITTLE_ENDIAN);
  int size = 0;
  char* header = tracefs_instance_file_read(instance_, "events/header_page", &size);
  const bool parsed =
      header != nullptr && tep_parse_header_page(formats_, header, size, sizeof(long)) == 0;
  std::free(header);
  if (!went(parsed, "reading the buffers' page header")) return false;
  for (const session_event& event : events) {
    const std::string named = std::string(event.system) + '/' + event.name;
    char* format = tracefs_event_file_read(instance_, event.system, event.name, "format", &size);
    if (format == nullptr) {
      if (errno == ENOENT) {
        refuse(trace_state::events_missing, named);
        return false;
      }
      return went(false, "reading the format of " + named, trace_state::events_missing);
    }
    const tep_errno result = tep_parse_event(formats_, format, size, event.system);
    std::free(format);
    if (result != 0) {
      std::array<char, 128> words{};
      tep_strerror(formats_, result, words.data(), words.size());
      refuse(trace_state::refused, "parsing the format of " + named + ": " + words.data());
      return false;
    }
  }
  return went(true, {});
}

bool trace_session::start(std::span<const session_event> events) {
  if (!went(tracefs_instance_file_write(instance_, "trace_clock", "mono") >= 0,
            "setting the trace clock") ||
      !went(tracefs_instance_set_buffer_size(instance_, processor_buffer_kib, -1) == 0,
            "sizing the buffers")) {
    return false;
  }
  for (const session_event& event : events) {
    const std::string named = std::string(event.system) + '/' + event.name;
    if (!went(tracefs_event_file_write(instance_, event.system, event.name, "filter",
                                       event.filter.c_str()) >= 0,
              "setting the filter of " + named) ||
        // Written to the event's own file: the library's enabling matches the names against
        // every event of the kernel.
        !went(tracefs_event_file_write(instance_, event.system, event.name, "enable", "1") >= 0,
              "enabling " + named)) {
      return false;
    }
  }
  if (!open_buffers() || !went(tracefs_trace_on(instance_) == 0, "turning the trace on")) {
    return false;
  }
  state_ = trace_state::on;
  detail_.clear();
  prepare_removal_on_faults();
  return true;
}

// The size of a page of the buffers: a sub-buffer where the kernel has them, else a memory page.
// A processor's buffer that does not open is tried again at each reading; where none opens, the
// trace is refused.
bool trace_session::open_buffers() {
  long long kib = 0;
  const long page_bytes =
      tracefs_instance_file_read_number(instance_, "buffer_subbuf_size_kb", &kib) == 0
          ? static_cast<long>(kib * 1024)
          : ::sysconf(_SC_PAGESIZE);
  page_.resize(static_cast<std::size_t>(page_bytes));
  tep_set_page_size(formats_, static_cast<int>(page_bytes));
  events_ = tep_kbuffer(formats_);
  if (!went(events_ != nullptr, "allocating the reader of the buffers' pages")) return false;
  buffers_.resize(static_cast<std::size_t>(std::max(1L, ::sysconf(_SC_NPROCESSORS_CONF))));
  bool any_open = false;
  int error = 0;
  for (std::size_t processor = 0; processor < buffers_.size(); ++processor) {
    const bool opened = open_buffer(static_cast<long>(processor), buffers_[processor]);
    if (!opened && error == 0) error = errno;
    any_open |= opened;
  }
  errno = error;
  return went(any_open, "opening the processors' buffers");
}

bool trace_session::open_buffer(long processor, processor_buffer& buffer) {
  const std::string file = "per_cpu/cpu" + std::to_string(processor) + "/trace_pipe_raw";
  char* path = tracefs_instance_get_file(instance_, file.c_str());
  buffer.fd = path != nullptr ? ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  const int error = errno;
  tracefs_put_tracing_file(path);
  if (buffer.fd >= 0) {
    buffer.reader = tracefs_cpu_alloc_fd(buffer.fd, static_cast<int>(page_.size()), true);
    if (buffer.reader != nullptr) return true;
    ::close(buffer.fd);
    buffer.fd = -1;
  }
  errno = error;
  return false;
}

std::uint64_t trace_session::take_records(std::int64_t since, void (*take)(tep_record*, void*),
                                          void* context) {
  std::uint64_t lost = 0;
  for (std::size_t processor = 0; processor < buffers_.size(); ++processor) {
    processor_buffer& buffer = buffers_[processor];
    if (buffer.fd < 0) {
      if (!open_buffer(static_cast<long>(processor), buffer)) {
        lost += no_buffer_there(errno) ? 0 : 1;
        continue;
      }
      prepare_removal_on_faults();
    }
    lost += take_buffer(buffer, since, take, context);
  }
  return lost;
}

// A page that follows lost events says how many (or only that some were, -1); they were lost
// before its first event, so they count where that event is not before `since`.
std::uint64_t trace_session::take_buffer(processor_buffer& buffer, std::int64_t since,
                                         void (*take)(tep_record*, void*), void* context) {
  std::uint64_t lost = 0;
  int length = 0;
  while ((length = tracefs_cpu_read(buffer.reader, page_.data(), true)) > 0) {
    if (kbuffer_load_subbuffer(events_, page_.data()) != 0) {
      ++lost;
      continue;
    }
    const int missed = kbuffer_missed_events(events_);
    unsigned long long timestamp = 0;
    void* data = kbuffer_read_event(events_, &timestamp);
    if (missed != 0 && data != nullptr && static_cast<std::int64_t>(timestamp) >= since) {
      lost += missed > 0 ? static_cast<std::uint64_t>(missed) : 1;
    }
    for (; data != nullptr; data = kbuffer_next_event(events_, &timestamp)) {
      tep_record record{};
      record.ts = timestamp;
      record.data = data;
      record.size = kbuffer_event_size(events_);
      take(&record, context);
    }
  }
  if (length < 0 && errno != EAGAIN) ++lost;
  return lost;
}

// A fault of the program ends it without the end sequence: its handler closes the descriptors
// open in the instance and removes it.
void trace_session::prepare_removal_on_faults() {
  std::vector<int> descriptors{guard_};
  for (const processor_buffer& buffer : buffers_) {
    if (buffer.fd >= 0) descriptors.push_back(buffer.fd);
  }
  char* directory = tracefs_instance_get_dir(instance_);
  if (directory != nullptr) prepare_fault_trace_removal(directory, descriptors);
  tracefs_put_tracing_file(directory);
}

void trace_session::stop() {
  for (const processor_buffer& buffer : buffers_) {
    if (buffer.reader != nullptr) tracefs_cpu_free_fd(buffer.reader);
    if (buffer.fd >= 0) ::close(buffer.fd);
  }
  buffers_.clear();
  if (events_ != nullptr) kbuffer_free(events_);
  events_ = nullptr;
}

// The guard is closed last before the removal, which the kernel refuses while a file is open.
void trace_session::destroy() {
  forget_fault_trace_removal();
  stop();
  if (guard_ >= 0) ::close(guard_);
  guard_ = -1;
  if (instance_ != nullptr) {
    tracefs_instance_destroy(instance_);
    tracefs_instance_free(instance_);
  }
  instance_ = nullptr;
  if (formats_ != nullptr) tep_free(formats_);
  formats_ = nullptr;
}
