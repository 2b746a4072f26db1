// Placeholder until the tick counter lands.
#include "platform/real_platform.h"

std::uint32_t real_platform::tick_count() { return 0; }
void real_platform::sleep_to_next_tick() {}
