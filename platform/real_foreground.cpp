// Foreground and background: the terminal is taken while the program's process group is the
// terminal's foreground group and given back at a stop; every wait and test point acts on the
// signals recorded since, and in the background a wait looks now and then whether the terminal
// has become the program's again.
#include <poll.h>

#include <algorithm>
#include <array>

#include "platform/real_parts.h"
#include "platform/real_platform.h"
#include "platform/real_signals.h"
#include "platform/real_terminal.h"

namespace {

// A job brought back to the foreground while running gets no signal: the background looks.
constexpr std::chrono::seconds background_look{1};

// Whether the terminal lets the program set modes and draw: its process group is the
// terminal's foreground group, or the terminal is not its controlling terminal (which stops
// nobody), or it has no terminal at all.
bool in_foreground(const terminal_state& terminal) {
  if (!terminal.input_is_terminal && !terminal.output_is_terminal) return true;
  const pid_t group = ::tcgetpgrp(terminal.input_is_terminal ? terminal_input : terminal_output);
  return group < 0 || group == ::getpgrp();
}

}  // namespace

// In the foreground the terminal is taken and repainted from scratch (the shell may have written
// on it meanwhile); in the background its state is no longer what the program set.
void look_at_foreground(terminal_state& terminal) {
  terminal.in_background = !in_foreground(terminal);
  if (terminal.in_background) {
    terminal.taken = false;
  } else {
    take_terminal(terminal);
  }
}

// The wakes are drained before the flags are read: a signal recorded after that leaves a byte
// in the pipe, and the next wait returns at once.
void act_on_recorded_signals(terminal_state& terminal) {
  if (!terminal.hooks_installed) return;
  drain_signal_wakes(terminal.signals);
  const bool stopped = take_stop_request();
  if (stopped) {
    give_terminal_back(terminal);
    stop_process();
  }
  if (take_continue() || stopped || terminal.in_background) look_at_foreground(terminal);
  if (take_new_size(terminal)) repaint(terminal);
  if (const int signal_number = take_terminating_signal(); signal_number != 0) {
    terminal.hooks.terminate(signal_number);
  }
}

void wait_for_wake(const terminal_state& terminal, int descriptor,
                   std::optional<std::chrono::nanoseconds> timeout) {
  if (terminal.in_background) {
    timeout =
        std::min<std::chrono::nanoseconds>(timeout.value_or(background_look), background_look);
  }
  std::array<pollfd, 2> ready = {pollfd{descriptor, POLLIN, 0},
                                 pollfd{signal_wake_descriptor(terminal.signals), POLLIN, 0}};
  timespec limit{};
  if (timeout) {
    limit.tv_sec = static_cast<time_t>(timeout->count() / 1'000'000'000);
    limit.tv_nsec = static_cast<long>(timeout->count() % 1'000'000'000);
  }
  ::ppoll(ready.data(), ready.size(), timeout ? &limit : nullptr, nullptr);
}

void real_platform::act_on_signals() { act_on_recorded_signals(parts->terminal); }
