// The test file's operations: the open file list, the 26-byte records, each input file's read
// buffer of the length its opener gives, and the exact request pattern a timed pass measures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

enum class file_mode : std::uint8_t { input, output };

// What a refusal found in a file's place, as the words after its name ("is a FIFO"); empty for
// none, and for a held file that was removed, which has words of its own.
std::string_view what_is_in_place(file_in_place in_place);

// Holds the file for this run alone until the program ends; a file another run holds stops
// with 70 and says so.
void lock_file(std::string name);
void open_file(std::int16_t file_number, std::string name, file_mode mode,
               std::int16_t buffer_length);
void write_quoted_text(std::int16_t file_number, std::string_view text);
void end_record(std::int16_t file_number);
// Stores the next text item into `item`, reusing its storage.
void read_text_item(std::int16_t file_number, std::string& item);
void close_file(std::int16_t file_number);
void close_all_files();
// The program end's closing: a failure only ends the closing, it is not reported.
void close_all_files_quietly();
// Once, after the test file is created: whether its file system keeps it inside its metadata,
// where a read of it never reaches the disk; none where the file system cannot tell.
std::optional<bool> test_file_data_inline(const std::string& name);
