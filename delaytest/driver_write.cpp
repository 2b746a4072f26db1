/*
 * Explicitly instantiates run_delay_test for the write variant, giving it linkable code.
 */
#include "delaytest/driver_run.h"

template void run_delay_test<delay_variant::write>(const run_settings& settings);
