// Between the parts of the real platform: the signals the program handles. Handlers only record
// what arrived (and wake a poll through a pipe); the main flow acts on it at its test points and
// in its blocking waits, so the terminal is never touched from inside a handler.
#pragma once

#include <limits.h>
#include <signal.h>
#include <termios.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

// What a fault's handler writes and sets to give the terminal back, and the run's trace
// instance it removes: prepared by the main flow, used by the handler only while the record's
// flag is set.
struct prepared_restore {
  std::array<char, 64> bytes{};
  std::size_t length = 0;
  int output = -1;
  int input = -1;  // -1: the input's modes were never changed
  termios modes{};
};
struct prepared_trace_removal {
  std::array<char, PATH_MAX> directory{};
  std::array<int, 1024> descriptors{};
  std::size_t descriptor_count = 0;
};

// The signals' part of the real platform: the actions found at start, the records a fault's
// handler uses, the pipe that wakes a poll and the break flag. The handlers reach the part whose
// handlers were installed last, or else the first one made, until it ends; what a handler
// reports stays in lock-free flags of real_signals.cpp.
struct signal_handling {
  signal_handling();
  ~signal_handling();
  signal_handling(const signal_handling&) = delete;
  signal_handling& operator=(const signal_handling&) = delete;

  std::array<struct sigaction, NSIG> previous_actions{};  // indexed by signal number
  std::atomic<bool>* pending_break = nullptr;
  std::array<int, 2> wake_pipe = {-1, -1};
  prepared_restore fault_restore;
  volatile sig_atomic_t restore_prepared = 0;
  prepared_trace_removal trace_removal;
  volatile sig_atomic_t trace_removal_prepared = 0;
};

// SIGINT stores true into `*pending_break`; SIGTSTP, SIGCONT, SIGWINCH and every other signal
// whose default action ends the process are recorded for the take_ calls, but for the faults
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP), whose handler gives the terminal
// back at once, as prepared, and then ends the process by the same signal through the action it
// found at start. A signal that ends or stops the process and was ignored when the program
// started stays ignored; SIGTTIN, SIGTTOU and the signals ignored by default are left alone.
// SIGPIPE is ignored during the run, so a closed pipe fails the write instead of ending the
// process with the terminal still altered.
void install_signal_handlers(signal_handling& signals, std::atomic<bool>* pending_break);
void restore_signal_handlers(signal_handling& signals);
bool ignored_at_start(const signal_handling& signals, int signal_number);
// What a fault's handler does while the terminal is the program's: writes `bytes` (at most 64)
// to `output` and sets `modes` on `input` (none: the modes were not changed).
void prepare_fault_restore(signal_handling& signals, int output, std::string_view bytes, int input,
                           const termios* modes);
void forget_fault_restore(signal_handling& signals);
// And the run's trace instance, whose directory a fault's handler removes (at most PATH_MAX
// bytes), after closing the descriptors open in it (at most 1024), which would keep it: kept
// by the signal handling the handlers reach.
void prepare_fault_trace_removal(std::string_view directory, std::span<const int> descriptors);
void forget_fault_trace_removal();
// For the process's whole life: a file size limit fails the write (as a write error, or as a
// full disk for the test file) instead of ending the process.
void ignore_file_size_signal();
// Readable after any recorded signal, so that a poll including it wakes without a race.
int signal_wake_descriptor(const signal_handling& signals);
void drain_signal_wakes(const signal_handling& signals);
int take_terminating_signal();  // 0 when none arrived: SIGTERM, SIGHUP, SIGQUIT, SIGUSR1...
// A signal that ends the run has arrived (the break key's SIGINT, or a terminating one): from
// then on no request may wait for an output, or the end could never come.
bool deadly_signal_arrived();
bool take_stop_request();  // SIGTSTP
bool take_continue();      // SIGCONT
bool take_resize();        // SIGWINCH
// Stops the process as the terminal's suspend key would, until it is continued.
void stop_process();
