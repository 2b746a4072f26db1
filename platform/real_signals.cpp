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

// What the handlers reach, and the only state of the signals outside their part: lock-free
// atomics, which a handler may store and the main flow take in one step.
namespace handler_reached {
std::atomic<signal_handling*> handling{nullptr};  // see signal_handling
std::atomic<int> terminating_signal{0};
std::atomic<bool> stop_requested{false};
std::atomic<bool> continued{false};
std::atomic<bool> resized{false};
std::atomic<bool> deadly_arrived{false};  // never cleared: the run ends by it
static_assert(std::atomic<signal_handling*>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
}  // namespace handler_reached

void wake_main_flow(const signal_handling* signals) {
  const int saved_errno = errno;
  if (signals != nullptr && signals->wake_pipe[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const auto ignored = ::write(signals->wake_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

void record_signal(int signal_number) {
  signal_handling* const signals = handler_reached::handling.load();
  switch (signal_number) {
    case SIGINT:
      if (signals != nullptr && signals->pending_break != nullptr) {
        signals->pending_break->store(true);
      }
      handler_reached::deadly_arrived.store(true);
      break;
    case SIGTSTP:
      handler_reached::stop_requested.store(true);
      break;
    case SIGCONT:
      handler_reached::continued.store(true);
      break;
    case SIGWINCH:
      handler_reached::resized.store(true);
      break;
    default:
      handler_reached::terminating_signal.store(signal_number);
      handler_reached::deadly_arrived.store(true);
      break;
  }
  wake_main_flow(signals);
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

// A fault of an instruction comes again when the handler returns, and then meets the action in
// force before the run (the default, or a sanitizer's report); any other is raised again.
bool faults_again(int signal_number, const siginfo_t* info) {
  const bool instruction_fault = signal_number == SIGSEGV || signal_number == SIGBUS ||
                                 signal_number == SIGFPE || signal_number == SIGILL;
  return instruction_fault && info != nullptr && info->si_code > 0;
}

// Only async-signal-safe calls: write, tcsetattr, close, rmdir, sigaction, signal, raise. Without a
// signal handling (it ended), the default action takes the signal.
void restore_after_fault(int signal_number, siginfo_t* info, void*) {
  signal_handling* const signals = handler_reached::handling.load();
  if (signals == nullptr) {
    ::signal(signal_number, SIG_DFL);
    if (!faults_again(signal_number, info)) ::raise(signal_number);
    return;
  }
  if (signals->trace_removal_prepared != 0) {
    std::atomic_signal_fence(std::memory_order_acquire);
    signals->trace_removal_prepared = 0;
    const prepared_trace_removal& removal = signals->trace_removal;
    for (std::size_t i = 0; i < removal.descriptor_count; ++i) ::close(removal.descriptors[i]);
    ::rmdir(removal.directory.data());
  }
  if (signals->restore_prepared != 0) {
    std::atomic_signal_fence(std::memory_order_acquire);
    signals->restore_prepared = 0;
    const prepared_restore& restore = signals->fault_restore;
    [[maybe_unused]] const auto ignored =
        ::write(restore.output, restore.bytes.data(), restore.length);
    if (restore.input >= 0) ::tcsetattr(restore.input, TCSANOW, &restore.modes);
  }
  sigaction(signal_number, &signals->previous_actions[static_cast<std::size_t>(signal_number)],
            nullptr);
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

bool ignored_before(const signal_handling& signals, int signal_number) {
  return signals.previous_actions[static_cast<std::size_t>(signal_number)].sa_handler == SIG_IGN;
}

// A recorded or faulting signal ignored at the start stays ignored: the caller asked for it. A
// continue and a resize are only news; they are caught even when ignored at start.
void install_handling(const signal_handling& signals, int signal_number) {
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
      if (!ignored_before(signals, signal_number)) set_action(signal_number, record_signal);
      return;
    case handling::fault:
      if (!ignored_before(signals, signal_number)) set_fault_action(signal_number);
      return;
  }
}

// One exchange: a signal recorded between a read and a clear would be lost.
bool take(std::atomic<bool>& flag) { return flag.exchange(false); }

}  // namespace

signal_handling::signal_handling() {
  signal_handling* none = nullptr;
  handler_reached::handling.compare_exchange_strong(none, this);
}

signal_handling::~signal_handling() {
  signal_handling* self = this;
  handler_reached::handling.compare_exchange_strong(self, nullptr);
  for (const int end : wake_pipe) {
    if (end >= 0) ::close(end);
  }
}

void install_signal_handlers(signal_handling& signals, std::atomic<bool>* pending_break) {
  handler_reached::handling.store(&signals);
  signals.pending_break = pending_break;
  if (signals.wake_pipe[0] < 0 && ::pipe2(signals.wake_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    signals.wake_pipe = {-1, -1};
  }
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (handling_of(signal_number) == handling::untouched) continue;
    sigaction(signal_number, nullptr,
              &signals.previous_actions[static_cast<std::size_t>(signal_number)]);
    install_handling(signals, signal_number);
  }
}

void restore_signal_handlers(signal_handling& signals) {
  signals.restore_prepared = 0;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (handling_of(signal_number) == handling::untouched) continue;
    sigaction(signal_number, &signals.previous_actions[static_cast<std::size_t>(signal_number)],
              nullptr);
  }
  signals.pending_break = nullptr;
}

bool ignored_at_start(const signal_handling& signals, int signal_number) {
  return handling_of(signal_number) != handling::untouched &&
         ignored_before(signals, signal_number);
}

// The fences keep the compiler from moving the record's stores past either flag store, so a
// fault's handler never reads a half-written record.
void prepare_fault_restore(signal_handling& signals, int output, std::string_view bytes, int input,
                           const termios* modes) {
  signals.restore_prepared = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  prepared_restore& restore = signals.fault_restore;
  restore.output = output;
  restore.length = std::min(bytes.size(), restore.bytes.size());
  std::copy_n(bytes.begin(), restore.length, restore.bytes.begin());
  restore.input = modes != nullptr ? input : -1;
  if (modes != nullptr) restore.modes = *modes;
  std::atomic_signal_fence(std::memory_order_release);
  signals.restore_prepared = 1;
}

void forget_fault_restore(signal_handling& signals) { signals.restore_prepared = 0; }

// The trace keeps no part of its own yet: it prepares the removal in the part the handlers reach.
void prepare_fault_trace_removal(std::string_view directory, std::span<const int> descriptors) {
  signal_handling* const signals = handler_reached::handling.load();
  if (signals == nullptr) return;
  signals->trace_removal_prepared = 0;
  prepared_trace_removal& removal = signals->trace_removal;
  if (directory.size() >= removal.directory.size() ||
      descriptors.size() > removal.descriptors.size()) {
    return;
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::copy(directory.begin(), directory.end(), removal.directory.begin());
  removal.directory[directory.size()] = '\0';
  std::copy(descriptors.begin(), descriptors.end(), removal.descriptors.begin());
  removal.descriptor_count = descriptors.size();
  std::atomic_signal_fence(std::memory_order_release);
  signals->trace_removal_prepared = 1;
}

void forget_fault_trace_removal() {
  if (signal_handling* const signals = handler_reached::handling.load(); signals != nullptr) {
    signals->trace_removal_prepared = 0;
  }
}

void ignore_file_size_signal() { set_action(SIGXFSZ, SIG_IGN); }

int signal_wake_descriptor(const signal_handling& signals) { return signals.wake_pipe[0]; }

void drain_signal_wakes(const signal_handling& signals) {
  std::array<char, 64> bytes{};
  while (signals.wake_pipe[0] >= 0 &&
         ::read(signals.wake_pipe[0], bytes.data(), bytes.size()) > 0) {
  }
}

int take_terminating_signal() { return handler_reached::terminating_signal.exchange(0); }

bool deadly_signal_arrived() { return handler_reached::deadly_arrived.load(); }

bool take_stop_request() { return take(handler_reached::stop_requested); }
bool take_continue() { return take(handler_reached::continued); }
bool take_resize() { return take(handler_reached::resized); }

void stop_process() {
  set_action(SIGTSTP, SIG_DFL);
  ::raise(SIGTSTP);
  set_action(SIGTSTP, record_signal);
}
