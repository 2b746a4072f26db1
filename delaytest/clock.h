// Clock readings in seconds since midnight, the tick countdown wait, and elapsed times.
#pragma once

#include <cstdint>

long double read_clock();
void start_wait(long double seconds);
bool wait_tick();  // true when the wait is done; it sleeps to the wait's end
// Sleeps to the wait's next whole second (its first tick boundary at or after that second of
// the wait) or to the wait's end, whichever is nearer; true when the wait is done. The seconds
// and the end count from the tick of the first call, so a wait of such steps ends on the same
// tick as one of `wait_tick`.
bool wait_second();
// Tick boundaries seen since the wait's first step, and the tick reading it started at.
std::uint32_t ticks_waited();
std::uint32_t wait_start_tick();
long double seconds_of_ticks(std::uint32_t ticks);
// The monotonic clock beside the tick readings, in nanoseconds; the wall clock for the moments
// the JSON Lines name.
std::int64_t read_precise_clock();
std::int64_t read_utc_clock();
// The whole ticks an elapsed time of the tick clock is made of.
std::int32_t elapsed_ticks(long double elapsed_seconds);
// The length of a pass from its two single-precision readings, true across midnight too.
long double elapsed_seconds(float start_time, float end_time);
