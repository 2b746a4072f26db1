// Clock readings in seconds since midnight, the tick countdown wait, and elapsed times.
#pragma once

long double read_clock();
void start_wait(long double seconds);
bool wait_tick();  // true when the wait is done; it sleeps to the wait's end
// The length of a pass from its two single-precision readings, true across midnight too.
long double elapsed_seconds(float start_time, float end_time);
