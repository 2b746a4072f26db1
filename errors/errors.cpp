/*
 * Keeps the program-wide failure state and hands error stops and breaks to the installed hooks,
 * exiting directly while there are none.
 */
#include "errors/errors.h"

#include <cfenv>

#include "platform/platform.h"

std::atomic<bool> pending_break{false};
std::uint16_t pending_error = 0;
std::int32_t current_location = 0;
program_end_hooks program_ends;

void error_stop_saying(int code, std::string_view words) {
  error_stop_at(code, current_location, words);
}

void error_stop_at(int code, std::int32_t location, std::string_view words) {
  if (program_ends.stop_with_error != nullptr) program_ends.stop_with_error(code, location, words);
  // Reached only with no hook installed, since the hook exits the process itself.
  exit_with_status(exit_failure);
}

void test_pending_break() {
  system_platform().act_on_signals();
  if (!pending_break.load()) return;
  if (program_ends.end_by_break != nullptr) program_ends.end_by_break();
  exit_with_signal(break_signal_number);
}

void establish_numeric_environment() {
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
}

void raise_pending_error(int code) {
  // With 6 pending, a later 5 is dropped, and the installed error stop reports 6 whatever code it
  // is given.
  if (pending_error == 0) pending_error = static_cast<std::uint16_t>(code);
  establish_numeric_environment();
}
