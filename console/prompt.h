// The numeric prompt: the line editor, the number reader and the 16-bit conversion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Writes the prompt, takes a typed line and stores the number read from it into `variable`.
// A number that rounds outside -32768..32767 leaves pending error 6 and `variable` unchanged.
// A `given` number is taken as if it had been typed, and no key is read.
void prompt_integer(std::string prompt, std::int16_t& variable,
                    std::optional<std::int16_t> given = std::nullopt);
void read_entry_line(std::string prompt);
long double next_number();
void to_int16(long double value, std::int16_t& variable);
