// Test support for the tests of the kernel's trace: tracefs mounted at its usual place while a
// test needs it, and the instance of a run. Needs root.
#pragma once

#include <sys/mount.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

inline const std::filesystem::path tracing = "/sys/kernel/tracing";

inline bool tracefs_mounted() {
  std::ifstream mounts("/proc/self/mounts");
  for (std::string source, point, type, rest; mounts >> source >> point >> type;) {
    std::getline(mounts, rest);
    if (type == "tracefs" && point == tracing) return true;
  }
  return false;
}

// tracefs mounted while it lives, where it was not already.
struct mounted_tracefs {
  bool mounted_here = false;
  bool ready = tracefs_mounted();
  mounted_tracefs() {
    if (ready) return;
    mounted_here = ::mount("nodev", tracing.c_str(), "tracefs", 0, nullptr) == 0;
    ready = mounted_here;
  }
  ~mounted_tracefs() {
    if (mounted_here) ::umount2(tracing.c_str(), 0);
  }
  mounted_tracefs(const mounted_tracefs&) = delete;
  mounted_tracefs& operator=(const mounted_tracefs&) = delete;
};

// The trace instance of the run of this pid ("idlewake-PID-START-RANDOM"); empty when none.
inline std::filesystem::path run_instance_of(pid_t pid) {
  const std::string prefix = "idlewake-" + std::to_string(pid) + "-";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(tracing / "instances", error)) {
    if (entry.path().filename().string().starts_with(prefix)) return entry.path();
  }
  return {};
}

inline bool run_instance_exists(pid_t pid) { return !run_instance_of(pid).empty(); }
