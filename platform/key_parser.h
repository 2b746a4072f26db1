// Turns the bytes a terminal sends for typed keys into PC key events: Enter, Backspace and Esc
// with their codes, the cursor and function keys' escape sequences as code 0 with the key's
// PC position code, and UTF-8 characters as their screen bytes. A lone Esc is told from the
// start of an escape sequence by a short silence after it; Esc and a byte that cannot continue
// a sequence are two keys. A sequence that cannot complete drops its own bytes and no others.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

using key_clock = std::chrono::steady_clock;

// Longer than the gap inside one escape sequence on a slow link, short enough not to be felt.
inline constexpr std::chrono::milliseconds escape_timeout{100};

// The longest control sequence kept: longer than any key's (ESC [ 1 5 ; 8 ~ and its like), so
// the unfinished bytes never grow past it however long a sequence runs.
inline constexpr std::size_t longest_key_sequence = 32;

struct key_parser {
  std::string unfinished;  // the start of an escape sequence or UTF-8 character
  key_clock::time_point unfinished_since;
  bool discarding = false;     // inside a sequence grown too long: dropped up to its final byte
  std::deque<key_event> keys;  // complete keys, oldest first
  bool after_carriage_return = false;  // input that is not a terminal: the last byte was CR
};

// Adds bytes read from the terminal at `now`.
void parse_key_bytes(key_parser& parser, std::string_view bytes, key_clock::time_point now);
// Settles an unfinished sequence that has waited out the timeout: a lone ESC becomes Esc, the
// start of anything else is dropped, and so is the rest of a sequence grown too long.
void settle_unfinished(key_parser& parser, key_clock::time_point now);
// How long a poll may sleep before `settle_unfinished` has something to settle; none if nothing
// is unfinished.
std::optional<key_clock::duration> time_to_settle(const key_parser& parser,
                                                  key_clock::time_point now);

// Keys of an input that is not a terminal: each byte as it is, a line feed as Enter.
key_event key_of_plain_byte(std::uint8_t byte);
// Adds the bytes of an input that is not a terminal as those keys, but for a line feed right
// after a carriage return (in this read or the one before), which the carriage return has
// ended the line for already: entries written with CR LF line ends read as with LF alone.
void parse_plain_bytes(key_parser& parser, std::string_view bytes);
