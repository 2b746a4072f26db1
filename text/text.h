// The texts every room's messages are made of: a number as the system prints one, and a name
// made safe to show on a terminal. Pure, below the errors, so that an error stop's words can be
// built anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A sign character (blank or "-") and the decimal digits of a 32-bit signed value.
std::string integer_text(std::int32_t value);
// The text with its control bytes and backslashes escaped as in C (ESC as \033; a C1 control,
// which a UTF-8 terminal may take as one too, as its two bytes: CSI U+009B as \302\233), and
// every byte that is no part of valid UTF-8 escaped alike (a lone 0x9B, which an 8-bit terminal
// takes as CSI, as \233), so that a name in a message never sends a control sequence to the
// terminal.
std::string escaped_text(std::string_view text);
