// What one result line holds, for the screen, the log and the run's JSON Lines: the delay,
// the time of its pass, and what the disks' counters said about its wait and its pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/idle_rules.h"
#include "platform/platform.h"

struct delay_result {
  float delay_seconds = 0;
  std::string label;  // " 2 Minute Delay", " 5 Second Delay"
  // The wait's tick reading when its sleep began, and the pass's clock readings in seconds
  // since midnight (single precision, as the driver keeps them).
  std::uint32_t wait_start_tick = 0;
  float start_time = 0;
  float end_time = 0;
  long double elapsed_seconds = 0;
  std::string time_text;  // as shown: "0.05", "%12.36"
  // The monotonic clock read beside the two tick readings: the pass's length to the nanosecond.
  std::int64_t pass_nanoseconds = 0;
  // The wall clock when the wait's sleep began and just before the pass's first reading.
  std::int64_t wait_start_utc_nanoseconds = 0;
  std::int64_t pass_start_utc_nanoseconds = 0;
  // The disks' counters, or the trace where it watched the wait; none where the idle check is
  // off or a reading failed. The requests during the wait are other users' (flushes included),
  // the pass's its own; during a read pass another user's requests the disks served are counted
  // apart (none for a write pass, whose file system writes for it).
  std::optional<std::uint64_t> requests_during_wait;
  std::optional<std::uint64_t> pass_requests;
  std::optional<std::uint64_t> foreign_pass_requests;
  std::optional<bool> served_by_disk;  // the pass completed a request on the disks
  // How long the disks had been idle when the pass began, to the second: the whole wait
  // when nothing else used them; none where the wait could not be watched.
  std::optional<std::int32_t> idle_seconds_before_pass;
  // Something else used the disks during the wait: a request the trace saw issued, one the
  // counters saw completed, or one still in flight at its end.
  bool idle_cut_short = false;
  // What the trace saw of the wait: the monotonic moment it counts from, every other user's
  // request issued or done during it, in the order issued (none where the trace is off), and
  // how many events the trace lost (its buffer was full); and the other users' requests done
  // during a read pass.
  std::int64_t wait_start_monotonic_nanoseconds = 0;
  std::optional<std::vector<disturbance>> disturbances;
  std::uint64_t disturbances_lost = 0;
  std::vector<disturbance> pass_disturbances;
};

// Whether the wait was watched: by the trace, or by the disks' counters with no reading failed.
inline bool wait_was_checked(const delay_result& result) {
  return result.idle_seconds_before_pass.has_value();
}
// Whether nothing else used the disks during the wait, whether the pass reached them, and
// whether they served another user during a read pass; a check that was off, or a reading that
// failed, counts as idle, as from the disk and as not shared.
inline bool wait_was_idle(const delay_result& result) { return !result.idle_cut_short; }
inline bool pass_from_disk(const delay_result& result) {
  return result.served_by_disk.value_or(true);
}
inline bool pass_shared(const delay_result& result) {
  return result.foreign_pass_requests.value_or(0) > 0;
}

// The note a result line ends in: " (not from the disk)" for a pass that completed no request
// on the disks, else " (idle only N s)" for a wait the disks did not stay idle in, else
// " (disk shared)" for a read pass during which the disks served another user too; empty for a
// line measured as its delay says, and wherever the check is off.
inline std::string line_note(const delay_result& result) {
  if (!pass_from_disk(result)) return " (not from the disk)";
  if (!wait_was_idle(result)) {
    return " (idle only " + std::to_string(*result.idle_seconds_before_pass) + " s)";
  }
  if (pass_shared(result)) return " (disk shared)";
  return {};
}

// The request whose sender the note names: for an idle note, the one that ended the idle; for a
// shared pass, the first another user sent during it; none for a pass not from the disk, or
// where the trace saw none.
inline const disturbance* named_request(const delay_result& result) {
  if (!pass_from_disk(result)) return nullptr;
  if (!wait_was_idle(result)) {
    if (!result.disturbances) return nullptr;
    const std::optional<std::size_t> ender = idle_ender(*result.disturbances);
    return ender ? &(*result.disturbances)[*ender] : nullptr;
  }
  if (pass_shared(result) && !result.pass_disturbances.empty()) {
    return &result.pass_disturbances.front();
  }
  return nullptr;
}
