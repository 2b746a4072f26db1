/*
 * Runs look_at_path over a table of paths found on a Linux system and compares both kind and
 * problem text.
 */
#include "platform/path_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Links are followed: /proc/self/cwd leads to a directory.
TEST(path_kind, a_path_is_a_directory_a_block_device_something_else_or_not_known) {
  const struct {
    std::string path;
    path_kind kind;
    // Must equal the system's message exactly, and is empty wherever the kind is known.
    std::string problem;
  } cases[] = {
      {"/", path_kind::directory, ""},
      {"/proc/self/cwd", path_kind::directory, ""},
      {"/dev/null", path_kind::other, ""},
      {"/proc/self/status", path_kind::other, ""},
      {"/no/such/place", path_kind::not_known, "No such file or directory"},
      {"/dev/null/x", path_kind::not_known, "Not a directory"},
      {"", path_kind::not_known, "No such file or directory"},
  };
  for (const auto& [path, kind, problem] : cases) {
    const path_look look = look_at_path(path);
    // A mismatch doesn't stop the loop, so the path is printed to tell which case failed.
    EXPECT_EQ(look.kind, kind) << path;
    EXPECT_EQ(look.problem, problem) << path;
  }
}

}  // namespace
