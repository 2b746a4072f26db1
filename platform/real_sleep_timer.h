// The one timer every sleep of the real platform arms anew (real_ticks.cpp): a wait of the idle
// check sleeps once a second, and a timer made and closed for each sleep would cost two more
// system calls a second. Made at the first sleep, closed with the platform.
#pragma once

struct sleep_timer {
  sleep_timer() = default;
  sleep_timer(const sleep_timer&) = delete;
  sleep_timer& operator=(const sleep_timer&) = delete;
  ~sleep_timer();

  int descriptor = -1;  // -1 where the system gives none
  bool asked = false;   // the system was asked for it, once
};
