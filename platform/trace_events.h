// From the trace's event records to the requests that disturbed a wait: who sent each (the
// process that queued its bio, not the worker that dispatched it), when the disk was done with
// it, and who the data of a flusher's write was for. Pure: the records come in with their fields
// as the kernel's format files name them, and a history carries what earlier records said (the
// bios still waiting for their request, the requests still in flight, who dirtied which inode).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/platform.h"

// The events the trace records: a bio queued to a watched disk (block:block_bio_queue, in the
// sender's context, with the whole disk's dev), a request issued to it (block:block_rq_issue,
// wherever the block layer dispatches it) and completed (block:block_rq_complete), a process
// marking an inode of their file system dirty (writeback:writeback_mark_inode_dirty, in that
// process's context), and a flusher starting to write an inode back
// (writeback:writeback_single_inode_start, in the flusher's).
enum class trace_event : std::uint8_t {
  bio_queued,
  request_issued,
  request_completed,
  inode_dirtied,
  inode_writeback_started,
};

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
// common_pid and `comm` the task's command name (the block events' own field; the writeback
// events have none). `dev` (major << 20 | minor), `sector`, `nr_sector` and `rwbs` are the block
// events' fields, `bytes` block_rq_issue's; `name` (the backing device, "8:0" or "btrfs-1") and
// `ino` those of the writeback events.
struct trace_record {
  trace_event event{};
  std::int64_t timestamp = 0;
  std::int32_t pid = 0;
  char_field<16> comm;
  char_field<10> rwbs;
  std::uint32_t dev = 0;
  std::uint64_t sector = 0;
  std::uint32_t nr_sector = 0;
  std::uint32_t bytes = 0;
  char_field<32> name;
  std::uint64_t ino = 0;
};

// What the records of a run have said so far. Every part is bounded: a bio whose request never
// came and a request whose completion never came (their events lost) are forgotten after
// `forget_after_nanoseconds`, and the oldest go first beyond `most_kept` of either.
struct trace_history {
  static constexpr std::int64_t forget_after_nanoseconds = 120'000'000'000;
  static constexpr std::size_t most_kept = 4096;

  // The place of a bio or a request on its disk, and the order it came in, which tells apart
  // two at one place and makes the older one come first.
  using place = std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>;
  struct queued_bio {
    std::int64_t queued_at = 0;
    char operation = 0;
    std::uint32_t nr_sector = 0;
    traced_process sender;
    std::optional<traced_process> written_for;
  };
  // A request in flight: what is left of it to complete, and what it is counted as (one part
  // for each sender, or each process a flusher wrote for, whose bios it merged).
  struct issued_request {
    char operation = 0;
    std::uint32_t nr_sector = 0;
    std::vector<disturbance> parts;
  };
  using inode_key = std::pair<std::string, std::uint64_t>;

  std::map<inode_key, traced_process> dirtied_by;  // the last process that dirtied each inode
  std::map<std::int32_t, inode_key> flushing;      // the inode each process last wrote back
  std::map<place, queued_bio> queued;
  std::map<place, issued_request> in_flight;
  std::map<std::uint32_t, traced_process> flush_asked_by;  // each disk's last bio asking a flush
  std::uint64_t arrivals = 0;
};

// The kind an `rwbs` text names: its operation letter (R, W, D, F, or N for none of these, a
// pass-through command), after the F of a flush that goes before the operation.
request_kind request_kind_of(std::string_view rwbs);

// The reading the records make (in the order of their timestamps) at `now`: the requests of the
// processes other than `own` done at or after `since` or still in flight, in the order issued;
// how many of `own`'s were done since; whether any is in flight. Every record, earlier ones too,
// adds to `history` first. `events_lost` is left for the caller, who read the buffers.
trace_reading reading_of(std::span<const trace_record> records, trace_history& history,
                         std::int64_t since, std::int64_t now, std::span<const std::int32_t> own);

// The kernel's table of command names by pid, as tracefs's `saved_cmdlines` writes it: a line
// "PID NAME" each. A name may hold a line end, which cuts its line in two: a line that is no
// such entry is skipped, and the one before it too (its name may be cut short); a pid named
// twice, or named "<...>", is left out. Nothing another process named itself spoils the rest.
std::map<std::int32_t, std::string> saved_command_names(std::string_view table);
