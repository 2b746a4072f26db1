// Where the tests keep what they make in the kernel's view (loop disk images, mount points, the
// rig, directories shared with another user): the build's own scratch directory, whose every
// loop device, mount and process the cleanup before and after the tests removes, so that a test
// killed on its timeout leaves nothing behind. It lies under /tmp, where another user may enter
// it, and is named after the build tree: IDLEWAKE_SCRATCH, from the build's test_scratch library.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

inline std::filesystem::path test_scratch() {
  const std::filesystem::path scratch = IDLEWAKE_SCRATCH;
  std::error_code ignored;
  if (std::filesystem::create_directories(scratch, ignored)) {
    std::filesystem::permissions(scratch, static_cast<std::filesystem::perms>(0711), ignored);
  }
  return scratch;
}

// A fresh directory `name`.XXXXXX in the scratch directory; empty where none can be made.
inline std::filesystem::path fresh_scratch_directory(const std::string& name) {
  std::string pattern = (test_scratch() / (name + ".XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}
