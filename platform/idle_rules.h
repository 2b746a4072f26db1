// The rules of the disks' idle, pure and in one place: whether a request is in flight at a
// reading, which requests a reading of the trace hands over, whether the counters saw the disks
// busy, which request ended the idle and how long the disks had been idle at a wait's end. The
// real platform and the in-memory one read the disks by them, and the wait counts its idle by
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/platform.h"

// Whether a request is in flight at a reading of the trace: the trace's own view (flushes
// included) where it is on and lost no event; where it is off, or lost events and so may have
// missed one, the disks' in-flight count tells too. `count_in_flight` reads that count, and is
// called only where it tells; none where it cannot be read.
template <typename counter>
bool in_flight_at_reading(bool trace_on, const trace_reading& reading, counter count_in_flight) {
  if (trace_on && reading.events_lost == 0) return reading.request_in_flight;
  const std::optional<std::uint64_t> counted = count_in_flight();
  return reading.request_in_flight || (counted && *counted > 0);
}

// Whether a request the trace saw belongs to a reading from `since`: it was done at or after
// that moment, or is still in flight (no `done_at`), however long ago it was issued.
inline bool seen_since(const disturbance& request, std::int64_t since) {
  return !request.done_at || *request.done_at >= since;
}

// Whether the disks' counters show them busy at a reading: a request served since the reading
// before (`requests_since`, a flush included), or one in flight.
inline bool busy_at_reading(std::uint64_t requests_since, std::uint64_t in_flight) {
  return requests_since > 0 || in_flight > 0;
}

// The request of those the trace saw that the disks were done with last; none where every one
// is still in flight.
std::optional<std::size_t> last_done(const std::vector<disturbance>& seen);

// The request that ended the disks' idle before the pass: the first still in flight at the
// wait's end, which the pass queued behind, else the last one done; none where there is none.
std::optional<std::size_t> idle_ender(const std::vector<disturbance>& seen);

// Every request that ended the idle, one by one: the last done (where one was), then each
// still in flight at the wait's end, in the order issued.
std::vector<std::size_t> idle_enders(const std::vector<disturbance>& seen);

// The disks' idle at `end` (the monotonic clock), the end of a traced wait that lasted
// `wait_seconds`: none at all where a request is still in flight, else the time since the one
// that ended the idle was done; the whole wait where the trace saw none.
long double traced_idle_seconds(const trace_reading& seen, std::int64_t end,
                                long double wait_seconds);
