// The --step option: the seconds from one delay to the next, a whole number from 1 to 3600.
// Given as `--step SECONDS` or `--step=SECONDS`.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "delaytest/driver.h"

inline constexpr char step_option_help[] =
    "  --step SECONDS  wait SECONDS, 2 x SECONDS, ... up to D minutes (a whole\n"
    "                  number from 1 to 3600; default 60: a delay per minute).\n"
    "                  A drive that parks its heads after a few seconds shows it\n"
    "                  with --step 2 and D = 1: 30 delays, 2 s apart, whose waits\n"
    "                  add up to 15.5 minutes.\n";

inline bool is_step_option(std::string_view argument) {
  return argument == "--step" || argument.starts_with("--step=");
}

// Takes the step option at argv[index] and its value, leaving index on the last argument it
// used. Returns what is wrong with it, or an empty text when step_seconds holds the step.
inline std::string read_step_option(int argc, const char* const* argv, int& index,
                                    std::int16_t& step_seconds) {
  const std::string wanted =
      "a whole number of seconds from 1 to " + std::to_string(longest_step_seconds);
  const std::string_view argument = argv[index];
  std::string_view value;
  if (argument != "--step") {
    value = argument.substr(argument.find('=') + 1);
  } else if (index + 1 < argc) {
    value = argv[++index];
  } else {
    return "option '--step' needs a value: " + wanted;
  }
  int seconds = 0;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, seconds);
  if (error != std::errc{} || stop != end || seconds < 1 || seconds > longest_step_seconds) {
    return "invalid step '" + std::string(value) + "': not " + wanted;
  }
  step_seconds = static_cast<std::int16_t>(seconds);
  return "";
}
