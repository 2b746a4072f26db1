// Error codes, the error stop, the break key, and the program's start and end.
//
// A failing operation calls `error_stop` with its code; the message names the code and the
// location number of the driver step that is running (`current_location`, set by the driver
// before each of its failure points). A numeric exception only leaves `pending_error`, which
// the driver's next `check_pending_error` turns into an error stop.
#pragma once

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <string>

// All real arithmetic of the system runs at a 64-bit significand.
static_assert(LDBL_MANT_DIG == 64, "long double must carry a 64-bit significand");

// Lock-free, so the break key's signal handler may store into it.
extern std::atomic<bool> pending_break;
static_assert(std::atomic<bool>::is_always_lock_free);

extern std::uint16_t pending_error;    // 0 when nothing is pending; keeps the first code
extern std::int32_t current_location;  // location number of the running driver step, 0 none

// Exit statuses: a failed run must not look like a successful one to a calling shell.
inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;

void start_program();
void check_pending_error(std::int32_t location);
[[noreturn]] void error_stop(int code);  // at `current_location`
[[noreturn]] void error_stop(int code, std::int32_t location);
[[noreturn]] void end_program();
// Records a numeric exception's code unless one is pending already.
void raise_pending_error(int code);
// One of the break test points: acts on a pending break (the program ends, nothing written).
void test_pending_break();

// A sign character (blank or "-") and the decimal digits of a 32-bit signed value.
std::string integer_text(std::int32_t value);
