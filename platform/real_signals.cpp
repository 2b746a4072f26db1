#include "platform/real_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace {

std::atomic<bool>* break_flag = nullptr;
volatile sig_atomic_t terminating_signal = 0;
volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t resized = 0;
std::array<int, 2> wake_pipe = {-1, -1};

void wake_main_flow() {
  const int saved_errno = errno;
  if (wake_pipe[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const auto ignored = ::write(wake_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

void record_signal(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      if (break_flag != nullptr) break_flag->store(true);
      break;
    case SIGTSTP:
      stop_requested = 1;
      break;
    case SIGCONT:
      continued = 1;
      break;
    case SIGWINCH:
      resized = 1;
      break;
    default:
      terminating_signal = signal_number;
      break;
  }
  wake_main_flow();
}

struct handled_signal {
  int number;
  void (*action)(int);
  bool stays_ignored;  // an ignored one is left ignored: the caller asked for it
};

// A continue and a resize are only news; they are caught even when ignored at start.
const std::array<handled_signal, 8> handled_signals = {{
    {SIGINT, record_signal, true},
    {SIGTERM, record_signal, true},
    {SIGHUP, record_signal, true},
    {SIGQUIT, record_signal, true},
    {SIGTSTP, record_signal, true},
    {SIGCONT, record_signal, false},
    {SIGWINCH, record_signal, false},
    {SIGPIPE, SIG_IGN, false},
}};
std::array<struct sigaction, handled_signals.size()> previous_actions{};

// SA_RESTART, so that a signal never breaks a request of the program in the middle.
void set_action(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

bool take(volatile sig_atomic_t& flag) {
  const bool was_set = flag != 0;
  flag = 0;
  return was_set;
}

}  // namespace

void install_signal_handlers(std::atomic<bool>* pending_break) {
  break_flag = pending_break;
  if (wake_pipe[0] < 0 && ::pipe2(wake_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_pipe = {-1, -1};
  }
  for (std::size_t i = 0; i < handled_signals.size(); ++i) {
    const handled_signal& handled = handled_signals[i];
    sigaction(handled.number, nullptr, &previous_actions[i]);
    if (handled.stays_ignored && previous_actions[i].sa_handler == SIG_IGN) continue;
    set_action(handled.number, handled.action);
  }
}

void restore_signal_handlers() {
  for (std::size_t i = 0; i < handled_signals.size(); ++i) {
    sigaction(handled_signals[i].number, &previous_actions[i], nullptr);
  }
  break_flag = nullptr;
}

bool ignored_at_start(int signal_number) {
  for (std::size_t i = 0; i < handled_signals.size(); ++i) {
    if (handled_signals[i].number == signal_number) {
      return previous_actions[i].sa_handler == SIG_IGN;
    }
  }
  return false;
}

void ignore_file_size_signal() { set_action(SIGXFSZ, SIG_IGN); }

int signal_wake_descriptor() { return wake_pipe[0]; }

void drain_signal_wakes() {
  std::array<char, 64> bytes{};
  while (wake_pipe[0] >= 0 && ::read(wake_pipe[0], bytes.data(), bytes.size()) > 0) {
  }
}

int take_terminating_signal() {
  const int signal_number = terminating_signal;
  terminating_signal = 0;
  return signal_number;
}

bool take_stop_request() { return take(stop_requested); }
bool take_continue() { return take(continued); }
bool take_resize() { return take(resized); }

void stop_process() {
  set_action(SIGTSTP, SIG_DFL);
  ::raise(SIGTSTP);
  set_action(SIGTSTP, record_signal);
}
