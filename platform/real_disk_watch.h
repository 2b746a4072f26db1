// Between the parts of the real platform: the disks behind the run's directory, found once and
// watched. The directory is kept open for the sync of its file system, and the disks' `stat`
// files too, so that a reading during a wait is one read of kernel memory per disk and looks
// nothing up.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

class disk_watch {
 public:
  disk_watch() = default;
  ~disk_watch();
  disk_watch(const disk_watch&) = delete;
  disk_watch& operator=(const disk_watch&) = delete;

  // Forgets what was found before, then finds the disks behind the current directory, whose
  // absolute path is `directory`; none where one of them cannot be opened.
  void find(const std::string& directory);
  // The counters of every disk added up; none when there is no disk or one cannot be read.
  std::optional<disk_counters> counters() const;
  // Syncs the directory's file system, where it was found; a failure is not told.
  void sync_file_system() const;

  // What sysfs says of each disk found, in the order of their names, and their kernel numbers
  // ("MAJOR:MINOR") in that order; the number of the directory's own device, whose number names
  // its backing device where the device is stacked (device mapper, md).
  const std::vector<disk_description>& disks() const { return disks_; }
  const std::vector<std::string>& disk_numbers() const { return numbers_; }
  const std::string& directory_number() const { return directory_number_; }

 private:
  void forget_disks();
  void forget_directory();

  int directory_ = -1;
  std::string directory_number_;
  std::vector<int> stat_files_;
  std::vector<disk_description> disks_;
  std::vector<std::string> numbers_;
};
