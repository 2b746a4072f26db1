#include "delaytest/idle_check.h"

#include <cmath>

#include "delaytest/clock.h"
#include "platform/platform.h"

namespace {

// The readings of the current wait: the one it started with, the latest that could be taken,
// and the tick of the wait at which the disks were last seen to have served a request.
std::optional<std::uint64_t> first_reading;
std::optional<std::uint64_t> latest_reading;
std::uint32_t last_request_tick = 0;

// A reading `ticks` into the wait; a failed one leaves the latest as it was.
void take_reading(std::uint32_t ticks) {
  const std::optional<std::uint64_t> reading = system_platform().disk_requests();
  if (!reading) return;
  if (latest_reading && *reading != *latest_reading) last_request_tick = ticks;
  latest_reading = reading;
}

std::optional<std::uint64_t> requests_since(std::optional<std::uint64_t> earlier,
                                            std::optional<std::uint64_t> later) {
  if (!earlier || !later) return std::nullopt;
  return *later - *earlier;
}

}  // namespace

void find_test_disks() { system_platform().find_disks(); }

std::optional<bool> test_file_data_inline(const std::string& name) {
  switch (system_platform().file_data_placement(name)) {
    case data_placement::own_blocks:
      return false;
    case data_placement::inside_metadata:
      return true;
    case data_placement::not_known:
      break;
  }
  return std::nullopt;
}

bool start_idle_check() {
  system_platform().sync_file_system();
  first_reading = system_platform().disk_requests();
  latest_reading = first_reading;
  last_request_tick = 0;
  return first_reading.has_value();
}

void take_idle_reading(std::uint32_t ticks) {
  if (first_reading) take_reading(ticks);
}

void end_idle_check(std::uint32_t ticks, delay_result& result) {
  const std::optional<std::uint64_t> before = latest_reading;
  latest_reading = system_platform().disk_requests();
  result.requests_during_wait = requests_since(first_reading, latest_reading);
  if (!result.requests_during_wait) return;
  if (*latest_reading != *before) last_request_tick = ticks;
  // Idle since the reading that saw the last request; the request itself came within the
  // second before that reading.
  result.idle_seconds_before_pass =
      static_cast<std::int32_t>(std::nearbyint(seconds_of_ticks(ticks - last_request_tick)));
}

void end_pass_check(delay_result& result) {
  if (!result.requests_during_wait) return;
  result.pass_requests = requests_since(latest_reading, system_platform().disk_requests());
  if (result.pass_requests) result.served_by_disk = *result.pass_requests > 0;
}

std::string line_note(const delay_result& result) {
  if (!pass_from_disk(result)) return " (not from the disk)";
  if (wait_was_idle(result)) return {};
  return " (idle only " + std::to_string(*result.idle_seconds_before_pass) + " s)";
}
