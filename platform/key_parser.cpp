#include "platform/key_parser.h"

#include <optional>

#include "platform/code_page_437.h"

namespace {

constexpr char escape = '\x1b';

// What a prefix of the unfinished bytes makes: a key, nothing (bytes to drop), a need for more
// bytes, or the start of a control sequence longer than any key's, whose rest is dropped too.
struct parse_result {
  enum class kind : std::uint8_t { key, dropped, incomplete, overlong } outcome;
  std::size_t length = 0;
  key_event key{};
};

parse_result make_key(std::size_t length, key_event key) {
  return {parse_result::kind::key, length, key};
}
parse_result dropped(std::size_t length) { return {parse_result::kind::dropped, length, {}}; }
constexpr parse_result incomplete{parse_result::kind::incomplete, 0, {}};

bool is_parameter_byte(char c) { return c >= 0x20 && c <= 0x3F; }
bool is_final_byte(char c) { return c >= 0x40 && c <= 0x7E; }

// Keys named by a final letter: ESC [ A, ESC O A, and the same with modifier parameters.
std::optional<std::uint8_t> scan_of_letter(char letter) {
  switch (letter) {
    case 'A':
      return scan_up;
    case 'B':
      return scan_down;
    case 'C':
      return scan_right;
    case 'D':
      return scan_left;
    case 'H':
      return scan_home;
    case 'F':
      return scan_end;
    case 'P':
      return scan_f1;
    case 'Q':
      return scan_f1 + 1;
    case 'R':
      return scan_f1 + 2;
    case 'S':
      return scan_f1 + 3;
    default:
      return std::nullopt;
  }
}

// Keys named by a number: ESC [ n ~ (modifiers after a ';' are ignored).
std::optional<std::uint8_t> scan_of_number(int number) {
  switch (number) {
    case 1:
    case 7:
      return scan_home;
    case 2:
      return scan_insert;
    case 3:
      return scan_delete;
    case 4:
    case 8:
      return scan_end;
    case 5:
      return scan_page_up;
    case 6:
      return scan_page_down;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<std::uint8_t>(scan_f1 + number - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<std::uint8_t>(scan_f1 + 5 + number - 17);
    default:
      return std::nullopt;
  }
}

parse_result known_or_dropped(std::size_t length, std::optional<std::uint8_t> scan_code) {
  return scan_code ? make_key(length, position_key(*scan_code)) : dropped(length);
}

// ESC [ parameters final; the Linux console's F1..F5 are ESC [ [ A..E. Parsing looks at no more
// than `longest_key_sequence` bytes, so a sequence that never ends costs linear time.
parse_result parse_control_sequence(std::string_view bytes) {
  if (bytes.size() < 3) return incomplete;
  if (bytes[2] == '[') {
    if (bytes.size() < 4) return incomplete;
    if (bytes[3] < 'A' || bytes[3] > 'E') return dropped(3);  // the fourth byte is a key again
    return make_key(4, position_key(static_cast<std::uint8_t>(scan_f1 + bytes[3] - 'A')));
  }
  int first_number = 0;
  bool in_first = true;
  for (std::size_t i = 2; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (i == longest_key_sequence) return {parse_result::kind::overlong, i, {}};
    if (c >= '0' && c <= '9') {
      if (in_first && first_number < 1000) first_number = first_number * 10 + (c - '0');
    } else if (c == ';') {
      in_first = false;
    } else if (is_parameter_byte(c)) {
      continue;  // other parameter and intermediate bytes
    } else if (is_final_byte(c)) {
      return known_or_dropped(i + 1, c == '~' ? scan_of_number(first_number) : scan_of_letter(c));
    } else {
      return dropped(i);  // not a sequence after all: drop what came before this byte
    }
  }
  return incomplete;
}

// ESC O and a letter; any other third byte is a key again.
parse_result parse_single_shift(std::string_view bytes) {
  if (bytes.size() < 3) return incomplete;
  if (!is_final_byte(bytes[2])) return dropped(2);
  return known_or_dropped(3, scan_of_letter(bytes[2]));
}

// Esc followed by a byte that starts no sequence is Esc and then that byte's own key: an Alt key
// comes out as Esc and the key, and Esc typed just before a digit keeps the digit.
parse_result parse_escape(std::string_view bytes) {
  if (bytes.size() < 2) return incomplete;
  if (bytes[1] == '[') return parse_control_sequence(bytes);
  if (bytes[1] == 'O') return parse_single_shift(bytes);
  return make_key(1, escape_key);
}

std::size_t utf8_length(std::uint8_t lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

parse_result parse_utf8(std::string_view bytes) {
  const std::size_t length = utf8_length(static_cast<std::uint8_t>(bytes[0]));
  if (length == 0) return dropped(1);
  char32_t character = static_cast<std::uint8_t>(bytes[0]) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return incomplete;
    const auto next = static_cast<std::uint8_t>(bytes[i]);
    if ((next & 0xC0) != 0x80) return dropped(i);
    character = (character << 6) | (next & 0x3F);
  }
  const auto byte = byte_showing(character);
  return byte ? make_key(length, {*byte, 0}) : dropped(length);
}

parse_result parse_one(std::string_view bytes) {
  const auto first = static_cast<std::uint8_t>(bytes[0]);
  if (first == '\r' || first == '\n') return make_key(1, enter_key);
  if (first == 0x7F || first == 0x08) return make_key(1, backspace_key);
  if (first == escape) return parse_escape(bytes);
  if (first >= 0x80) return parse_utf8(bytes);
  return make_key(1, {first, 0});
}

// The rest of a sequence that grew too long: its parameter bytes and its final byte.
std::size_t discarded_length(key_parser& parser, std::string_view bytes) {
  std::size_t length = 0;
  while (length < bytes.size() && is_parameter_byte(bytes[length])) ++length;
  if (length < bytes.size()) {
    parser.discarding = false;
    if (is_final_byte(bytes[length])) ++length;
  }
  return length;
}

// One pass over the bytes, erased once at the end: linear in what arrived.
void parse_pending(key_parser& parser) {
  std::string_view rest = parser.unfinished;
  while (!rest.empty()) {
    if (parser.discarding) {
      rest.remove_prefix(discarded_length(parser, rest));
      continue;
    }
    const parse_result result = parse_one(rest);
    if (result.outcome == parse_result::kind::incomplete) break;
    if (result.outcome == parse_result::kind::key) parser.keys.push_back(result.key);
    if (result.outcome == parse_result::kind::overlong) parser.discarding = true;
    rest.remove_prefix(result.length);
  }
  parser.unfinished.erase(0, parser.unfinished.size() - rest.size());
}

}  // namespace

void parse_key_bytes(key_parser& parser, std::string_view bytes, key_clock::time_point now) {
  if (bytes.empty()) return;
  parser.unfinished += bytes;
  parse_pending(parser);
  if (!parser.unfinished.empty() || parser.discarding) parser.unfinished_since = now;
}

void settle_unfinished(key_parser& parser, key_clock::time_point now) {
  if (!time_to_settle(parser, now) || now - parser.unfinished_since < escape_timeout) return;
  if (parser.unfinished == std::string_view("\x1b")) parser.keys.push_back(escape_key);
  parser.unfinished.clear();
  parser.discarding = false;
}

std::optional<key_clock::duration> time_to_settle(const key_parser& parser,
                                                  key_clock::time_point now) {
  if (parser.unfinished.empty() && !parser.discarding) return std::nullopt;
  const auto left = parser.unfinished_since + escape_timeout - now;
  return left > key_clock::duration::zero() ? left : key_clock::duration::zero();
}

key_event key_of_plain_byte(std::uint8_t byte) {
  return byte == '\n' ? enter_key : key_event{byte, 0};
}

void parse_plain_bytes(key_parser& parser, std::string_view bytes) {
  for (const char byte : bytes) {
    if (byte != '\n' || !parser.after_carriage_return) {
      parser.keys.push_back(key_of_plain_byte(static_cast<std::uint8_t>(byte)));
    }
    parser.after_carriage_return = byte == '\r';
  }
}
