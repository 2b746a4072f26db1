// The maximum delay is typed in minutes, while the steps, the waits and the lines count seconds.
#pragma once

inline constexpr int seconds_per_minute = 60;
