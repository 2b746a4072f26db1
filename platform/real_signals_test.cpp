#include "platform/real_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <cstdlib>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_address_sanitizer = true;
#else
constexpr bool under_address_sanitizer = false;
#endif
#else
constexpr bool under_address_sanitizer = false;
#endif

[[noreturn]] void fault_with_handlers_installed() {
  signal_handling signals;
  install_signal_handlers(signals, nullptr);
  // Not null, which the undefined behaviour check would report first: an unmapped low page,
  // read from a volatile so that the compiler knows nothing of the object it points at.
  volatile std::uintptr_t address = 64;
  *reinterpret_cast<volatile int*>(address) = 1;
  std::abort();
}

// A fault of the program's own instruction, after the handler gave the terminal back, meets
// the action found at start: the sanitizer's report where it watches, the default action else.
TEST(real_signals_death_test, a_real_fault_reaches_the_action_found_at_start) {
  if (under_address_sanitizer) {
    EXPECT_DEATH(fault_with_handlers_installed(), "AddressSanitizer: SEGV");
  } else {
    EXPECT_EXIT(fault_with_handlers_installed(), testing::KilledBySignal(SIGSEGV), "");
  }
}

}  // namespace
