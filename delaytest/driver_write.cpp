#include "delaytest/driver_run.h"

template void run_delay_test<delay_variant::write>(std::int16_t step_seconds);
