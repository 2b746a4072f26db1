#include "delaytest/test_file.h"

void close_all_files_quietly() {}
// Placeholders until the test file operations land.
void open_file(std::int16_t, std::string, file_mode, std::int16_t) {}
void write_quoted_text(std::int16_t, std::string_view) {}
void end_record(std::int16_t) {}
void read_text_item(std::int16_t, std::string&) {}
void close_file(std::int16_t) {}
void close_all_files() {}
