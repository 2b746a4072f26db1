// Clock readings in seconds since midnight, and elapsed times.
#pragma once

#include <cstdint>

long double read_clock();
long double seconds_of_ticks(std::uint32_t ticks);
// The monotonic clock beside the tick readings, in nanoseconds; the wall clock for the moments
// the JSON Lines name.
std::int64_t read_precise_clock();
std::int64_t read_utc_clock();
// The whole ticks an elapsed time of the tick clock is made of.
std::int32_t elapsed_ticks(long double elapsed_seconds);
// The length of a pass from its two single-precision readings, true across midnight too.
long double elapsed_seconds(float start_time, float end_time);
