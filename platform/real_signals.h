// Between the parts of the real platform: a terminating signal (SIGTERM, SIGHUP, SIGQUIT)
// only records itself; each blocking call of the platform calls this when it wakes, so the
// program ends through its end sequence instead of dying with the terminal altered.
#pragma once

void act_on_terminating_signal();
