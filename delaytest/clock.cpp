// Placeholder until the clock lands.
#include "delaytest/clock.h"
long double read_clock() { return 0; }
void start_wait(long double) {}
bool wait_tick() { return true; }
long double elapsed_seconds(float start_time, float end_time) { return end_time - start_time; }
