// The --step option: the seconds from one delay to the next, a whole number from 1 to 3600.
// Given as `-s SECONDS`, `--step SECONDS` or `--step=SECONDS`.
#pragma once

#include <string>
#include <string_view>

#include "delaytest/driver.h"
#include "programs/command_line.h"

inline constexpr char step_wanted[] = "a whole number of seconds from 1 to 3600";
static_assert(longest_step_seconds == 3600, "step_wanted names the longest step");

inline std::string take_step(command_choice& choice, std::string_view value) {
  const std::optional<int> seconds = whole_number(value, 1, longest_step_seconds);
  if (!seconds) return "invalid step " + quoted(value) + ": not " + step_wanted;
  choice.run.step_seconds = static_cast<std::int16_t>(*seconds);
  return "";
}

inline constexpr option_row step_option = {
    "step",
    's',
    "SECONDS",
    step_wanted,
    "wait SECONDS, 2 x SECONDS, ... up to D minutes (a whole\n"
    "number from 1 to 3600; default 60: a delay per minute).\n"
    "A drive that parks its heads after a few seconds shows\n"
    "it with --step 2 and D = 1: 30 delays, 2 s apart, whose\n"
    "waits add up to 15.5 minutes.\n",
    take_step};
