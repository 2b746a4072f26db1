// Between the parts of the real platform: the signals the program handles. Handlers only record
// what arrived (and wake a poll through a pipe); the main flow acts on it at its blocking
// points, so the terminal is never touched from inside a handler.
#pragma once

#include <atomic>

// Called by each blocking call of the platform when it wakes: a terminating signal (SIGTERM,
// SIGHUP, SIGQUIT) ends the program through its end sequence instead of leaving the terminal
// altered; a job-control stop gives the terminal back, stops, and on continuing takes the
// terminal again and repaints it.
void act_on_terminating_signal();

// SIGINT stores true into `*pending_break`; the others are recorded for the take_ calls.
void install_signal_handlers(std::atomic<bool>* pending_break);
void restore_signal_handlers();
// Readable after any recorded signal, so that a poll including it wakes without a race.
int signal_wake_descriptor();
void drain_signal_wakes();
int take_terminating_signal();  // 0 when none arrived
bool take_stop_request();       // SIGTSTP
bool take_continue();           // SIGCONT
bool take_resize();             // SIGWINCH
// Stops the process as the terminal's suspend key would, until it is continued.
void stop_process();
