// Between the parts of the real platform: the run's own tracefs instance and everything it holds
// of the kernel, as one object. `init` makes the instance under a name no other run can have
// (after removing the instances of gone runs that the kernel lets go) and loads the formats of
// the events it will enable, each from the instance's own format file; `start` sets the
// instance up and opens every processor's buffer; `take_records` hands over what the buffers
// hold and counts the events the kernel dropped; `stop` closes the buffers and `destroy` removes
// the instance. A step that fails, or a deadly signal recorded between two steps, ends the
// set-up with the instance removed and the reason kept.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

struct kbuffer;
struct tep_handle;
struct tep_record;
struct tracefs_cpu;
struct tracefs_instance;

// An event the session enables, and the filter its records must pass.
struct session_event {
  const char* system = nullptr;
  const char* name = nullptr;
  std::string filter;
};

// The reason a failed step gives, by the errno it failed with: a refusal of permission
// (EACCES, EPERM: a user namespace, a locked-down kernel) or `otherwise`.
trace_state reason_of_error(int error_number, trace_state otherwise);

// The start time of process `pid` in clock ticks since boot, from /proc/PID/stat as this
// process's pid namespace sees it; none when it has no such process.
std::optional<unsigned long long> process_start_time(int pid);

class trace_session {
 public:
  trace_session() = default;
  ~trace_session();
  trace_session(const trace_session&) = delete;
  trace_session& operator=(const trace_session&) = delete;

  bool init(std::span<const session_event> events);
  bool start(std::span<const session_event> events);
  // Every page the buffers hold, each processor's in turn, consumed: each record to `take`,
  // in its processor's order. The number of events the kernel dropped since `since`, a buffer
  // that cannot be opened or read counting as one.
  std::uint64_t take_records(std::int64_t since, void (*take)(tep_record*, void*), void* context);
  void stop();
  void destroy();

  // Ends the session for a reason found outside it (an event without a field the records
  // need), with the instance removed.
  void refuse(trace_state reason, std::string detail);

  trace_state state() const { return state_; }
  const std::string& detail() const { return detail_; }
  tep_handle* formats() const { return formats_; }

 private:
  // A processor's buffer, kept open from the start so that a reading opens nothing; -1 where it
  // could not be opened, which each reading tries again.
  struct processor_buffer {
    int fd = -1;
    tracefs_cpu* reader = nullptr;
  };

  bool went(bool done, const std::string& what, trace_state otherwise = trace_state::refused);
  bool create_instance(const std::string& instances);
  bool load_formats(std::span<const session_event> events);
  bool open_buffers();
  bool open_buffer(long processor, processor_buffer& buffer);
  std::uint64_t take_buffer(processor_buffer& buffer, std::int64_t since,
                            void (*take)(tep_record*, void*), void* context);
  void prepare_removal_on_faults();

  trace_state state_ = trace_state::no_disks;
  std::string detail_;
  tracefs_instance* instance_ = nullptr;
  // Open in the instance from its making to its removal: the kernel refuses the removal of an
  // instance with a file open, so no other run's clearing of leftovers can take it.
  int guard_ = -1;
  tep_handle* formats_ = nullptr;
  std::vector<processor_buffer> buffers_;
  std::vector<char> page_;
  kbuffer* events_ = nullptr;
};
