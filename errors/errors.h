// Error codes, the pending error and break flags, the current location and the error stop:
// what every room needs to fail. A failing operation calls `error_stop` with its code; the
// message names the code and the location number of the driver step that is running
// (`current_location`, set by the driver before each of its failure points). A numeric
// exception only leaves `pending_error`, which the driver's next `check_pending_error` turns
// into an error stop.
//
// The error stop and the break end the program, which writes through the console above this
// leaf: they reach the end through `program_ends`, which the program's start fills in.
#pragma once

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <string_view>

// All real arithmetic of the system runs at a 64-bit significand.
static_assert(LDBL_MANT_DIG == 64, "long double must carry a 64-bit significand");

// The error codes the system raises, with the meaning each has here; the README's table of
// errors mirrors the ones a user can meet.
enum error_code : int {
  code_illegal_function_call = 5,  // a value out of range: a wait, a position, a colour, a pattern
  code_overflow = 6,               // a number that does not fit its type, or is not finite
  code_out_of_memory = 7,
  code_string_too_long = 15,  // a string or an item of more than 32750 bytes
  code_bad_file_number = 52,  // a file number that is not open
  code_file_not_found = 53,
  code_bad_file_mode = 54,  // a read from an output file or a write to an input file
  code_file_already_open = 55,
  code_disk_full = 61,
  code_input_past_end = 62,
  code_bad_file_name = 64,
  code_too_many_files = 67,
  code_device_unavailable = 68,
  code_permission_denied = 70,
  code_device_io_error = 72,
  code_path_file_access_error = 75,  // access denied, a link or special file, anything else
  code_path_not_found = 76,
};

// Exit statuses: a failed run must not look like a successful one to a calling shell.
inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;
// A wrong command line, or a run whose input ended before an entry the command line can give.
inline constexpr int exit_usage = 2;

// Lock-free, so the break key's signal handler may store into it.
extern std::atomic<bool> pending_break;
static_assert(std::atomic<bool>::is_always_lock_free);

extern std::uint16_t pending_error;    // 0 when nothing is pending; keeps the first code
extern std::int32_t current_location;  // location number of the running driver step, 0 none

// The program's ends, filled in by `start_program`; neither returns. Before the start nothing
// is on the display: an error stop only fails the process, a break only ends it by its signal.
struct program_end_hooks {
  void (*stop_with_error)(int code, std::int32_t location, std::string_view words) = nullptr;
  void (*end_by_break)() = nullptr;
};
extern program_end_hooks program_ends;

// At `current_location`, or at `location`: the line ends in `words` (in brackets), which say
// what failed, so that the user need not look the code up. Every error stop has them.
[[noreturn]] void error_stop_saying(int code, std::string_view words);
[[noreturn]] void error_stop_at(int code, std::int32_t location, std::string_view words);
// Rounding to nearest, ties to even, with no exception flag left over from before.
void establish_numeric_environment();
// Records a numeric exception's code unless one is pending already.
void raise_pending_error(int code);
// One of the test points (the start, every text written, every wait for a key): acts on the
// signals the platform has recorded, so that one arriving during a timed pass takes effect
// before its time is shown, then on a pending break (the program ends, nothing written).
void test_pending_break();
