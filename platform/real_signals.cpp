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

// SIGXFSZ is the file layer's: it ignores it, so an oversized file fails its write instead.
constexpr std::array<int, 7> handled_signals = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                                SIGTSTP, SIGCONT, SIGWINCH};
std::array<struct sigaction, handled_signals.size()> previous_actions{};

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

// SA_RESTART, so that a signal never breaks a request of the program in the middle.
void set_action(int signal_number, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, previous);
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
    set_action(handled_signals[i], record_signal, &previous_actions[i]);
  }
}

void restore_signal_handlers() {
  for (std::size_t i = 0; i < handled_signals.size(); ++i) {
    sigaction(handled_signals[i], &previous_actions[i], nullptr);
  }
  break_flag = nullptr;
}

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
  set_action(SIGTSTP, SIG_DFL, nullptr);
  ::raise(SIGTSTP);
  set_action(SIGTSTP, record_signal, nullptr);
}
