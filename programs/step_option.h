// The --step option: the seconds from one delay to the next, a whole number from 1 to 3600, in
// seconds or with a unit. Given as `-s SECONDS`, `--step SECONDS` or `--step=SECONDS`.
#pragma once

#include <string>
#include <string_view>

#include "delaytest/driver.h"
#include "programs/command_line.h"

inline constexpr char step_wanted[] =
    "a whole number of seconds from 1 to 3600, or one with a unit: 30s, 2m, 1h";
static_assert(longest_step_seconds == 3600, "step_wanted names the longest step");

inline std::string take_step(command_choice& choice, std::string_view value) {
  const std::optional<long long> seconds = duration_seconds(value, plain_unit::seconds);
  if (!seconds || *seconds < 1 || *seconds > longest_step_seconds) {
    return "invalid step " + quoted(value) + ": not " + step_wanted;
  }
  choice.run.step_seconds = static_cast<std::int16_t>(*seconds);
  return "";
}

inline constexpr option_row step_option = {
    "step",
    's',
    "SECONDS",
    step_wanted,
    "wait SECONDS, 2 x SECONDS, ... up to D minutes (a whole\n"
    "number from 1 to 3600, or with a unit: 30s, 2m, 1h;\n"
    "default 60: a delay per minute). A drive that parks its\n"
    "heads after a few seconds shows it in 30 delays, 2 s\n"
    "apart: --step 2 -d 1 waits 15 min 30 s in all.\n",
    take_step};
