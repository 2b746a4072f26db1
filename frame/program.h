// The program's start and its ends: a normal end, the error stop and the break (which the rooms
// below reach through errors/errors.h, filled in at the start) and a terminating signal all run
// one end sequence, which closes what is open, shows the last output and gives the terminal back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "errors/errors.h"

// How the program ends, as the end sequence tells it to whoever reports the run.
// `missing_entry`: the input ended before an entry the command line could have given.
enum class end_kind : std::uint8_t { completed, signal, error, output_failed, missing_entry };

struct program_end {
  end_kind kind = end_kind::completed;
  int signal_number = 0;  // the signal ending it (the break key's is SIGINT)
  int code = 0;           // an error stop's code, and its location (0 when none is shown)
  std::int32_t location = 0;
  int exit_status = exit_success;  // as a calling shell sees it: 128 + the signal's number
  // An error stop's words (in brackets on its line), or the line of a missing entry.
  std::string message;
};

// `close_open_files` is the end sequence's first step, handed in by the room that owns the
// open files (nothing to close when it is null); `report_end`, when given, comes next and is
// told how the program ends (it may reach the run's own state, which lives until the end). Every
// end after the start runs both.
void start_program(void (*close_open_files)() = nullptr,
                   std::function<void(const program_end& end)> report_end = {});
// A pending error stops with `words`, which say what the pending code is about.
void check_pending_error(std::int32_t location, std::string_view words);
[[noreturn]] void end_program();
// The input ended before an entry: the line says which entry and what gives it, as an error
// stop's would, and the program ends with the status of a wrong command line.
[[noreturn]] void stop_for_missing_entry(std::string_view line);
