/*
 * Instantiates the run for the read variant, whose timed pass reads the test file.
 */
#include "delaytest/driver_run.h"

template void run_delay_test<delay_variant::read>(const run_settings& settings);
