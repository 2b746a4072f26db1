// The test file the run holds: the part of the real platform that the file layer
// (real_files.cpp) fills in when the run locks the file, and that every later open of its name
// is checked against. The lock's descriptor stays open until the process ends, or until the run
// closes it.
#pragma once

#include <sys/types.h>

#include <string>

struct held_file {
  std::string path;  // empty while nothing is held
  int descriptor = -1;
  dev_t device = 0;
  ino_t inode = 0;
};
