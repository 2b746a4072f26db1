// Every byte sequence the program sends to a terminal to act on it, each with what it does
// there. The renderer, the display's modes and the typed-line echo are written with these
// names; the plain log and the JSON Lines are text and send none of them.
#pragma once

#include <string_view>

// A sequence with numbers: the introducer, the numbers apart by the separator, the final byte.
inline constexpr std::string_view sequence_start = "\x1b[";  // CSI, the control sequence start
inline constexpr char sequence_separator = ';';
inline constexpr char cursor_position_final = 'H';  // CSI row;column H: the cursor to that cell
inline constexpr char pen_final = 'm';              // CSI numbers m: the pen (SGR) to write in

// The numbers of a pen, which starts from the default so that nothing of an earlier one stays.
inline constexpr int pen_default = 0;             // the terminal's own colours, no blinking
inline constexpr int pen_blink = 5;               // the PC's blink bit
inline constexpr int pen_foreground = 30;         // + the colour's ANSI index, 0 to 7
inline constexpr int pen_bright_foreground = 90;  // + the ANSI index of the bright colour
inline constexpr int pen_background = 40;         // + the colour's ANSI index
inline constexpr int pen_foreground_rgb = 38;     // then pen_rgb;red;green;blue
inline constexpr int pen_background_rgb = 48;     // then pen_rgb;red;green;blue
inline constexpr int pen_rgb = 2;                 // the colour as three numbers of 0 to 255

// Sequences without numbers.
inline constexpr std::string_view default_pen = "\x1b[0m";      // the terminal's own colours
inline constexpr std::string_view erase_row = "\x1b[2K";        // the cursor's whole row blanked
inline constexpr std::string_view erase_to_row_end = "\x1b[K";  // blanked from the cursor on
inline constexpr std::string_view cursor_shown = "\x1b[?25h";   // the cursor visible again
inline constexpr std::string_view cursor_hidden = "\x1b[?25l";  // no cursor while drawing
inline constexpr std::string_view autowrap_on = "\x1b[?7h";     // the terminal's usual mode
inline constexpr std::string_view autowrap_off = "\x1b[?7l";    // the last column never wraps

// Control characters.
inline constexpr char carriage_return = '\r';         // the cursor to its row's first column
inline constexpr char line_feed = '\n';               // a row down; the bottom row scrolls
inline constexpr std::string_view new_line = "\r\n";  // the cursor to the next row's start
