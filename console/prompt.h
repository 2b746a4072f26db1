// The numeric prompt: the line editor, the number reader and the 16-bit conversion.
#pragma once

#include <cstdint>
#include <string>

// Writes the prompt, takes a typed line and stores the number read from it into `variable`.
// A number that rounds outside -32768..32767 leaves pending error 6 and `variable` unchanged.
void prompt_integer(std::string prompt, std::int16_t& variable);
void read_entry_line(std::string prompt);
long double next_number();
void to_int16(long double value, std::int16_t& variable);
