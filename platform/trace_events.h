// From the trace's event records to the requests that disturbed a wait, and who they were for.
// Pure: the records come in with their fields as the kernel's format files name them, and a
// history carries what earlier records said about who dirtied which inode.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

// The three events the trace records: a request issued to a watched disk
// (block:block_rq_issue), a process marking an inode of their file system dirty
// (writeback:writeback_mark_inode_dirty, in that process's context), and the kernel's flusher
// starting to write an inode back (writeback:writeback_single_inode_start, in the flusher's).
enum class trace_event : std::uint8_t { request_issued, inode_dirtied, inode_writeback_started };

// A text field as the kernel's format declares it, a char array of a fixed size (comm[16],
// rwbs[10], name[32]): the record's bytes as they are, so that taking a record allocates
// nothing; its text ends at the first NUL.
template <std::size_t size>
struct char_field {
  std::array<char, size> bytes{};
  char_field() = default;
  // Implicit, so that a record is filled from text as freely as from a string.
  char_field(std::string_view text) {
    std::copy_n(text.begin(), std::min(text.size(), size), bytes.begin());
  }
  std::string_view text() const {
    return {bytes.data(),
            static_cast<std::size_t>(std::find(bytes.begin(), bytes.end(), '\0') - bytes.begin())};
  }
};

// One event record: `timestamp` on the trace's clock (mono, the monotonic clock), `pid` its
// common_pid and `comm` the task's command name (block_rq_issue's own field; the writeback
// events have none, and it may be left empty for the caller to find). `rwbs` and `bytes` are
// block_rq_issue's fields, `name` (the backing device, "8:0") and `ino` those of the writeback
// events.
struct trace_record {
  trace_event event{};
  std::int64_t timestamp = 0;
  std::int32_t pid = 0;
  char_field<16> comm;
  char_field<10> rwbs;
  std::uint32_t bytes = 0;
  char_field<32> name;
  std::uint64_t ino = 0;
};

// What the records of a run have said so far: the last process other than a flusher that
// dirtied each inode (by backing device and inode number), and the inode each flusher last
// started to write back.
struct trace_history {
  using inode_key = std::pair<std::string, std::uint64_t>;
  std::map<inode_key, traced_process> dirtied_by;
  std::map<std::int32_t, inode_key> flushing;
};

// The kind an `rwbs` text names: its operation letter (R, W, D, F, or N for none of these, a
// pass-through command), after the F of a flush that goes before the operation.
request_kind request_kind_of(std::string_view rwbs);

// The requests among `records` (in the order of their timestamps) issued at or after `since`;
// every record, earlier ones too, adds to `history` first.
std::vector<disturbance> disturbances_of(std::span<const trace_record> records,
                                         trace_history& history, std::int64_t since);
