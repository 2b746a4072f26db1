// The real keyboard: keys parsed from standard input while the terminal is the program's, or
// each byte a key when standard input is not a terminal; the wait for a key that signals wake.
#include <poll.h>

#include <array>
#include <cerrno>
#include <optional>

#include "platform/real_parts.h"
#include "platform/real_platform.h"
#include "platform/real_signals.h"
#include "platform/real_terminal.h"

namespace {

// Keys typed at a terminal in the background are the foreground's, and reading them would stop
// the program.
bool keys_readable(const terminal_state& terminal) {
  return !terminal.input_ended && (terminal.taken || !terminal.input_is_terminal);
}

void read_available_input(terminal_state& terminal) {
  pollfd ready{terminal_input, POLLIN, 0};
  if (!keys_readable(terminal) || ::poll(&ready, 1, 0) <= 0) return;
  std::array<char, 256> bytes{};
  const ssize_t count = ::read(terminal_input, bytes.data(), bytes.size());
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (count <= 0) {
    terminal.input_ended = true;
    return;
  }
  const std::string_view read(bytes.data(), static_cast<std::size_t>(count));
  if (terminal.input_is_terminal) {
    parse_key_bytes(terminal.keys, read, key_clock::now());
  } else {
    parse_plain_bytes(terminal.keys, read);
  }
}

bool break_pending(const terminal_state& terminal) {
  return terminal.hooks.pending_break != nullptr && terminal.hooks.pending_break->load();
}

}  // namespace

bool real_platform::key_waiting() {
  terminal_state& terminal = parts->terminal;
  if (terminal.keys.keys.empty()) read_available_input(terminal);
  settle_unfinished(terminal.keys, key_clock::now());
  return !terminal.keys.keys.empty() || terminal.input_ended;
}

// After the end of the input, every key is Enter: an unfinished line ends, later prompts read
// empty lines.
key_event real_platform::next_key() {
  terminal_state& terminal = parts->terminal;
  if (terminal.keys.keys.empty()) return enter_key;
  const key_event key = terminal.keys.keys.front();
  terminal.keys.keys.pop_front();
  return key;
}

void real_platform::wait_for_key() {
  terminal_state& terminal = parts->terminal;
  for (;;) {
    act_on_recorded_signals(terminal);
    if (break_pending(terminal) || key_waiting()) return;
    const auto settle = time_to_settle(terminal.keys, key_clock::now());
    wait_for_wake(terminal, keys_readable(terminal) ? terminal_input : -1,
                  settle ? std::optional<std::chrono::nanoseconds>(*settle) : std::nullopt);
  }
}

bool real_platform::input_ended() {
  const terminal_state& terminal = parts->terminal;
  if (terminal.input_is_terminal) return false;
  wait_for_key();
  return terminal.keys.keys.empty() && terminal.input_ended;
}

void real_platform::discard_keys() {
  terminal_state& terminal = parts->terminal;
  if (terminal.input_is_terminal) ::tcflush(terminal_input, TCIFLUSH);
  terminal.keys = key_parser{};
}
