// The PC display's character set: which Unicode character each screen byte shows, written as
// UTF-8 for a terminal, and the way back for typed characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The character a screen byte shows; 0x00 and 0xFF show as a blank.
char32_t displayed_character(std::uint8_t byte);
// The screen byte that shows a character, when the character set has one.
std::optional<std::uint8_t> byte_showing(char32_t character);
// Appends the UTF-8 form of the character that a screen byte shows.
void append_glyph(std::string& out, std::uint8_t byte);
