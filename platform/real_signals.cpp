#include "platform/real_signals.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>

namespace {

std::atomic<bool>* break_flag = nullptr;
volatile sig_atomic_t terminating_signal = 0;
volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t deadly_arrived = 0;  // never cleared: the run ends by it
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
      deadly_arrived = 1;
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
      deadly_arrived = 1;
      break;
  }
  wake_main_flow();
}

// How the program handles a signal during its run. Every signal whose default action ends the
// process ends it through the end sequence, but the faults of the program's own instructions
// (and an abort), after which the main flow cannot go on: their handler gives the terminal back
// itself. Signals that are ignored or stop by default keep their handling, as does SIGXFSZ,
// ignored for the whole life of the process.
enum class handling : std::uint8_t { untouched, recorded, news, ignored, fault };

handling handling_of(int signal_number) {
  switch (signal_number) {
    case SIGKILL:
    case SIGSTOP:
    case SIGCHLD:
    case SIGURG:
    case SIGTTIN:
    case SIGTTOU:
    case SIGXFSZ:
      return handling::untouched;
    case SIGCONT:
    case SIGWINCH:
      return handling::news;
    case SIGPIPE:
      return handling::ignored;
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGABRT:
    case SIGSYS:
    case SIGTRAP:
      return handling::fault;
    default:  // the glibc-internal signals between the standard and the real-time ones
      return signal_number > SIGSYS && signal_number < SIGRTMIN ? handling::untouched
                                                                : handling::recorded;
  }
}

// Indexed by signal number.
std::array<struct sigaction, NSIG> previous_actions{};

// What a fault's handler writes and sets to give the terminal back: prepared by the main flow,
// used by the handler only while `restore_prepared` is set.
struct prepared_restore {
  std::array<char, 64> bytes{};
  std::size_t length = 0;
  int output = -1;
  int input = -1;  // -1: the input's modes were never changed
  termios modes{};
};
prepared_restore fault_restore;
volatile sig_atomic_t restore_prepared = 0;
std::array<char, PATH_MAX> trace_directory{};
std::array<int, 1024> trace_descriptors{};
std::size_t trace_descriptor_count = 0;
volatile sig_atomic_t trace_removal_prepared = 0;

// A fault of an instruction comes again when the handler returns, and then meets the action in
// force before the run (the default, or a sanitizer's report); any other is raised again.
bool faults_again(int signal_number, const siginfo_t* info) {
  const bool instruction_fault = signal_number == SIGSEGV || signal_number == SIGBUS ||
                                 signal_number == SIGFPE || signal_number == SIGILL;
  return instruction_fault && info != nullptr && info->si_code > 0;
}

// Only async-signal-safe calls: write, tcsetattr, close, rmdir, sigaction, raise.
void restore_after_fault(int signal_number, siginfo_t* info, void*) {
  if (trace_removal_prepared != 0) {
    std::atomic_signal_fence(std::memory_order_acquire);
    trace_removal_prepared = 0;
    for (std::size_t i = 0; i < trace_descriptor_count; ++i) ::close(trace_descriptors[i]);
    ::rmdir(trace_directory.data());
  }
  if (restore_prepared != 0) {
    std::atomic_signal_fence(std::memory_order_acquire);
    restore_prepared = 0;
    [[maybe_unused]] const auto ignored =
        ::write(fault_restore.output, fault_restore.bytes.data(), fault_restore.length);
    if (fault_restore.input >= 0) ::tcsetattr(fault_restore.input, TCSANOW, &fault_restore.modes);
  }
  sigaction(signal_number, &previous_actions[static_cast<std::size_t>(signal_number)], nullptr);
  if (!faults_again(signal_number, info)) ::raise(signal_number);
}

// No SA_RESTART: a signal cuts a request that blocks (a write to a pipe nobody reads, to a
// terminal whose output is stopped), so that the main flow can act on it; the requests that must
// not be cut, the file layer's among them, retry an interrupted call themselves.
void set_action(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

void set_fault_action(int signal_number) {
  struct sigaction action {};
  action.sa_sigaction = restore_after_fault;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

bool ignored_before(int signal_number) {
  return previous_actions[static_cast<std::size_t>(signal_number)].sa_handler == SIG_IGN;
}

// A recorded or faulting signal ignored at the start stays ignored: the caller asked for it. A
// continue and a resize are only news; they are caught even when ignored at start.
void install_handling(int signal_number) {
  switch (handling_of(signal_number)) {
    case handling::untouched:
      return;
    case handling::news:
      set_action(signal_number, record_signal);
      return;
    case handling::ignored:
      set_action(signal_number, SIG_IGN);
      return;
    case handling::recorded:
      if (!ignored_before(signal_number)) set_action(signal_number, record_signal);
      return;
    case handling::fault:
      if (!ignored_before(signal_number)) set_fault_action(signal_number);
      return;
  }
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
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (handling_of(signal_number) == handling::untouched) continue;
    sigaction(signal_number, nullptr, &previous_actions[static_cast<std::size_t>(signal_number)]);
    install_handling(signal_number);
  }
}

void restore_signal_handlers() {
  restore_prepared = 0;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (handling_of(signal_number) == handling::untouched) continue;
    sigaction(signal_number, &previous_actions[static_cast<std::size_t>(signal_number)], nullptr);
  }
  break_flag = nullptr;
}

bool ignored_at_start(int signal_number) {
  return handling_of(signal_number) != handling::untouched && ignored_before(signal_number);
}

// The fences keep the compiler from moving the record's stores past either flag store, so a
// fault's handler never reads a half-written record.
void prepare_fault_restore(int output, std::string_view bytes, int input, const termios* modes) {
  restore_prepared = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  fault_restore.output = output;
  fault_restore.length = std::min(bytes.size(), fault_restore.bytes.size());
  std::copy_n(bytes.begin(), fault_restore.length, fault_restore.bytes.begin());
  fault_restore.input = modes != nullptr ? input : -1;
  if (modes != nullptr) fault_restore.modes = *modes;
  std::atomic_signal_fence(std::memory_order_release);
  restore_prepared = 1;
}

void forget_fault_restore() { restore_prepared = 0; }

void prepare_fault_trace_removal(std::string_view directory, std::span<const int> descriptors) {
  trace_removal_prepared = 0;
  if (directory.size() >= trace_directory.size() || descriptors.size() > trace_descriptors.size()) {
    return;
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::copy(directory.begin(), directory.end(), trace_directory.begin());
  trace_directory[directory.size()] = '\0';
  std::copy(descriptors.begin(), descriptors.end(), trace_descriptors.begin());
  trace_descriptor_count = descriptors.size();
  std::atomic_signal_fence(std::memory_order_release);
  trace_removal_prepared = 1;
}

void forget_fault_trace_removal() { trace_removal_prepared = 0; }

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

bool deadly_signal_arrived() { return deadly_arrived != 0; }

bool take_stop_request() { return take(stop_requested); }
bool take_continue() { return take(continued); }
bool take_resize() { return take(resized); }

void stop_process() {
  set_action(SIGTSTP, SIG_DFL);
  ::raise(SIGTSTP);
  set_action(SIGTSTP, record_signal);
}
