/*
 * Holds the chosen platform and sends both exits through it, so `use_platform` must come before
 * `system_platform` or either exit.
 */
#include "platform/platform.h"

#include <signal.h>
#include <string.h>

#include <cassert>

namespace {
// Not owned: the object must outlive every call made through it.
platform* chosen_platform = nullptr;
}

platform& system_platform() {
  assert(chosen_platform != nullptr);
  return *chosen_platform;
}

void use_platform(platform& chosen) { chosen_platform = &chosen; }

void exit_with_status(int status) {
  system_platform().exit_process(status);
  __builtin_unreachable();  // a virtual call does not carry [[noreturn]] for the compiler
}

void exit_with_signal(int signal_number) {
  system_platform().exit_by_signal(signal_number);
  __builtin_unreachable();
}

std::string signal_name(int signal_number) {
  // Gives "INT" for 2, without the prefix, and null for a number it does not know.
  const char* abbreviation = ::sigabbrev_np(signal_number);
  if (abbreviation == nullptr) return "signal " + std::to_string(signal_number);
  return std::string("SIG") + abbreviation;
}
