// The program's start and its ends: a normal end, the error stop and the break (which the rooms
// below reach through errors/errors.h, filled in at the start) and a terminating signal all run
// one end sequence, which closes what is open, shows the last output and gives the terminal back.
#pragma once

#include <cstdint>

#include "errors/errors.h"

// How the program ends, as the end sequence tells it to whoever reports the run.
enum class end_kind : std::uint8_t { completed, signal, error, output_failed };

struct program_end {
  end_kind kind = end_kind::completed;
  int signal_number = 0;  // the signal ending it (the break key's is SIGINT)
  int code = 0;           // an error stop's code, and its location (0 when none is shown)
  std::int32_t location = 0;
  int exit_status = exit_success;  // as a calling shell sees it: 128 + the signal's number
};

// `close_open_files` is the end sequence's first step, handed in by the room that owns the
// open files (nothing to close when it is null); `report_end`, when given, comes next and is
// told how the program ends. Every end after the start runs both.
void start_program(void (*close_open_files)() = nullptr,
                   void (*report_end)(const program_end& end) = nullptr);
void check_pending_error(std::int32_t location);
[[noreturn]] void end_program();
