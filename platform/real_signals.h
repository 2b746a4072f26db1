// Between the parts of the real platform: the signals the program handles. Handlers only record
// what arrived (and wake a poll through a pipe); the main flow acts on it at its test points and
// in its blocking waits, so the terminal is never touched from inside a handler.
#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <span>
#include <string_view>

// The one step every wait and test point takes: a job-control stop gives the terminal back and
// stops; after a continue, and while in the background, the terminal is taken again (and
// repainted from scratch) once the program is in the foreground; a terminating signal (SIGTERM,
// SIGHUP, SIGQUIT) ends the program through its end sequence. Defined with the foreground
// handling, as is the next.
void act_on_recorded_signals();
// One blocking step of every wait: until `descriptor` (when not negative) is readable, a
// signal is recorded or the timeout passes (none: no limit). In the background it wakes at
// least once a second, to look whether the terminal has become the program's again.
void wait_for_wake(int descriptor, std::optional<std::chrono::nanoseconds> timeout);

// SIGINT stores true into `*pending_break`; SIGTSTP, SIGCONT, SIGWINCH and every other signal
// whose default action ends the process are recorded for the take_ calls, but for the faults
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP), whose handler gives the terminal
// back at once, as prepared, and then ends the process by the same signal through the action it
// found at start. A signal that ends or stops the process and was ignored when the program
// started stays ignored; SIGTTIN, SIGTTOU and the signals ignored by default are left alone.
// SIGPIPE is ignored during the run, so a closed pipe fails the write instead of ending the
// process with the terminal still altered.
void install_signal_handlers(std::atomic<bool>* pending_break);
void restore_signal_handlers();
bool ignored_at_start(int signal_number);
// What a fault's handler does while the terminal is the program's: writes `bytes` (at most 64)
// to `output` and sets `modes` on `input` (none: the modes were not changed).
void prepare_fault_restore(int output, std::string_view bytes, int input, const termios* modes);
void forget_fault_restore();
// And the run's trace instance, whose directory a fault's handler removes (at most PATH_MAX
// bytes), after closing the descriptors open in it (at most 1024), which would keep it.
void prepare_fault_trace_removal(std::string_view directory, std::span<const int> descriptors);
void forget_fault_trace_removal();
// For the process's whole life: a file size limit fails the write (as a write error, or as a
// full disk for the test file) instead of ending the process.
void ignore_file_size_signal();
// Readable after any recorded signal, so that a poll including it wakes without a race.
int signal_wake_descriptor();
void drain_signal_wakes();
int take_terminating_signal();  // 0 when none arrived: SIGTERM, SIGHUP, SIGQUIT, SIGUSR1...
// A signal that ends the run has arrived (the break key's SIGINT, or a terminating one): from
// then on no request may wait for an output, or the end could never come.
bool deadly_signal_arrived();
bool take_stop_request();  // SIGTSTP
bool take_continue();      // SIGCONT
bool take_resize();        // SIGWINCH
// Stops the process as the terminal's suspend key would, until it is continued.
void stop_process();
