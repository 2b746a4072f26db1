// How long a run waits, known before it starts: the sum of the sweep's delays, or the longest a
// threshold search can wait, and where the run will stop. The passes, the test file's creation
// and the entries come on top.
#pragma once

#include <cstdint>
#include <optional>

// A wait is a day at most: the first delay above it stops the run with error 5 as its wait
// starts, so the waits a run makes end before it.
inline constexpr int longest_wait_seconds = 86400;

struct search_waits {
  long long seconds = 0;
  int probes = 0;
  // The probe above a day the search stops at, where it reaches one.
  std::optional<int> stops_at_delay_seconds;
};

// The sweep's waits: step_seconds, 2 × step_seconds, ... up to max_delay_minutes, and a day at
// most; none when the maximum is below the step. step_seconds >= 1.
long long sweep_waits_seconds(int step_seconds, int max_delay_minutes);

// The first of the sweep's delays above a day, at which the run stops; none where every delay is
// a day or less.
std::optional<int> sweep_stop_delay_seconds(int step_seconds, int max_delay_minutes);

// The search's waits on a disk that is slower from threshold_seconds of idle on (never, for 0),
// every wait left idle and every pass served by the disk, up to a probe above a day.
search_waits search_waits_for(int step_seconds, int max_delay_minutes, int threshold_seconds);

// The most the search can wait on a disk that follows one threshold: the worst over every
// threshold the multiples of the step tell apart, and a disk that never slows. A disturbed wait
// or a pass that misses the disk has the search ask again, which this does not count.
long long longest_search_waits_seconds(int step_seconds, int max_delay_minutes);

// The moment `seconds` after `start_utc_nanoseconds`; none where it does not fit 64 bits.
std::optional<std::int64_t> moment_after(std::int64_t start_utc_nanoseconds, long long seconds);
