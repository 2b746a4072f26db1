// Test support for the tests of the kernel's trace: tracefs mounted at its usual place while a
// test needs it, and the run instances that runs which are gone left behind. Needs root.
#pragma once

#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// The names of the `idlewake-PID` instances whose process is gone: a run of this machine that is
// still going keeps its own.
inline std::vector<std::string> instances_left_behind() {
  std::vector<std::string> left;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(tracing / "instances", error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("idlewake-")) continue;
    int pid = 0;
    std::from_chars(name.data() + 9, name.data() + name.size(), pid);
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) left.push_back(name);
  }
  return left;
}
