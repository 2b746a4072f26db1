// The program's start and its ends: a normal end, the error stop and the break (which the rooms
// below reach through frame/errors.h, filled in at the start) and a terminating signal all run
// one end sequence, which closes what is open, shows the last output and gives the terminal back.
#pragma once

#include <cstdint>

#include "frame/errors.h"

// `close_open_files` is the end sequence's first step, handed in by the room that owns the
// open files (nothing to close when it is null); every end after the start runs it.
void start_program(void (*close_open_files)() = nullptr);
void check_pending_error(std::int32_t location);
[[noreturn]] void end_program();
