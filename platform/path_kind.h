// What a path handed to the program names, its links followed, for the command line's check of
// the directory it is given: the run needs a directory, and a disk's device is answered with
// where that disk is mounted (disk_mounts.h).
#pragma once

#include <cstdint>
#include <string>

enum class path_kind : std::uint8_t { directory, block_device, other, not_known };

struct path_look {
  path_kind kind = path_kind::not_known;
  std::string problem;  // the system's words where the kind is not known
};

path_look look_at_path(const std::string& path);
