/*
 * Picks the request that ended the disks' idle and turns its end into seconds: traced_idle_seconds
 * asks idle_ender, which falls back on last_done. The results are indexes into the caller's
 * vector, valid while it stays unchanged.
 */
#include "platform/idle_rules.h"

#include <algorithm>

std::optional<std::size_t> last_done(const std::vector<disturbance>& seen) {
  std::optional<std::size_t> last;
  for (std::size_t index = 0; index < seen.size(); ++index) {
    // On equal times the later entry wins.
    if (seen[index].done_at && (!last || *seen[index].done_at >= *seen[*last].done_at)) {
      last = index;
    }
  }
  return last;
}

std::optional<std::size_t> idle_ender(const std::vector<disturbance>& seen) {
  for (std::size_t index = 0; index < seen.size(); ++index) {
    if (!seen[index].done_at) return index;
  }
  return last_done(seen);
}

std::vector<std::size_t> idle_enders(const std::vector<disturbance>& seen) {
  std::vector<std::size_t> enders;
  if (const std::optional<std::size_t> done = last_done(seen)) enders.push_back(*done);
  for (std::size_t index = 0; index < seen.size(); ++index) {
    if (!seen[index].done_at) enders.push_back(index);
  }
  return enders;
}

long double traced_idle_seconds(const trace_reading& seen, std::int64_t end,
                                long double wait_seconds) {
  if (seen.request_in_flight) return 0;
  const std::optional<std::size_t> ender = idle_ender(seen.disturbances);
  if (!ender) return wait_seconds;
  const std::optional<std::int64_t> done = seen.disturbances[*ender].done_at;
  if (!done) return 0;
  // Nanoseconds become seconds: an end at 60e9 and a request done at 27.5e9 give 32.5. A request
  // done after the end counts as 0.
  return static_cast<long double>(std::max<std::int64_t>(0, end - *done)) / 1e9L;
}
