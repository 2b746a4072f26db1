// For tests: a run's JSON Lines read back, each line parsed on its own, so that every one
// must be a whole JSON object.
#pragma once

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<nlohmann::json> json_objects(const std::string& output) {
  std::vector<nlohmann::json> parsed;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) parsed.push_back(nlohmann::json::parse(line));
  return parsed;
}
