#include "delaytest/idle_check.h"

#include <optional>

#include "platform/platform.h"

namespace {

// The largest count shown in full; a bigger one would not fit the note's 22 columns.
constexpr std::uint64_t largest_count_shown = 9999;

std::optional<std::uint64_t> first_reading;

}  // namespace

void find_test_disks() { system_platform().find_disks(); }

void start_idle_check() {
  system_platform().sync_file_system();
  first_reading = system_platform().disk_requests();
}

std::optional<std::uint64_t> requests_during_wait() {
  const std::optional<std::uint64_t> second_reading = system_platform().disk_requests();
  if (!first_reading || !second_reading) return std::nullopt;
  return *second_reading - *first_reading;
}

std::string idle_note(std::uint64_t requests) {
  if (requests == 1) return " (not idle: 1 I/O)";
  const std::string count = requests > largest_count_shown ? "10k+" : std::to_string(requests);
  return " (not idle: " + count + " I/Os)";
}
