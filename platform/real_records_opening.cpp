// The records' file's open: its path walked and checked as one a run as root can trust, and the
// file itself opened as the test file is (real_file_opening.h), in the directory the walk
// leads to.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/file_names.h"
#include "platform/real_file_opening.h"
#include "platform/real_records.h"
#include "platform/trusted_paths.h"

namespace {

// Which of standard output and standard error the file is, by its device and inode; none where
// it is neither.
records_clash clash_with_standard_streams(int fd) {
  struct stat file {};
  if (::fstat(fd, &file) != 0) return records_clash::none;
  for (const auto& [stream, clash] : {std::pair{STDOUT_FILENO, records_clash::standard_output},
                                      std::pair{STDERR_FILENO, records_clash::standard_error}}) {
    struct stat other {};
    if (::fstat(stream, &other) == 0 && other.st_dev == file.st_dev &&
        other.st_ino == file.st_ino) {
      return clash;
    }
  }
  return records_clash::none;
}

// Whether the place names the test file: its name in the directory the run takes place in.
bool is_test_file_place(int directory, const std::string& name, const test_file_place& test) {
  struct stat here {};
  struct stat run {};
  return name == stored_file_name(test.name) && ::fstat(directory, &here) == 0 &&
         ::fstatat(test.directory < 0 ? AT_FDCWD : test.directory, ".", &run, 0) == 0 &&
         here.st_dev == run.st_dev && here.st_ino == run.st_ino;
}

// Opened in the directory its checked way leads to; emptied only once it is known to be the
// run's own, held, and neither standard stream: O_TRUNC would empty another user's file or a
// hard link before the check.
records_opening open_in_checked_directory(int directory, const std::string& name,
                                          const test_file_place& test) {
  if (is_test_file_place(directory, name, test)) return {{}, {}, records_clash::test_file};
  records_clash clash = records_clash::none;
  const file_reply reply = open_locked({directory, name}, [&](int fd) {
    clash = clash_with_standard_streams(fd);
    if (clash != records_clash::none) return file_reply{condition_access_denied, 0};
    return retry_interrupted([&] { return ::ftruncate(fd, 0); }) == 0 ? file_reply{}
                                                                      : refused(errno);
  });
  return {reply, {}, clash};
}

}  // namespace

// The last part alone is opened without following a link: a path that ends in '/' names a
// directory, as "." and ".." do.
records_opening open_records_file(const std::string& path, const test_file_place& test) {
  const split_path split = split_last_part(path);
  const walked_way way = walk_to_directory(split.directory, way_checks::directories_and_links);
  if (way.problem != way_problem::none) return {{condition_access_denied, 0}, way};
  if (way.error_number == ENOENT) {
    return {{condition_path_not_found, 0, system_reason(ENOENT)}, way};  // a directory missing
  }
  if (way.error_number != 0) return {refused(way.error_number), way};
  const std::string last = split.last.empty() ? "." : split.last;
  records_opening opening = open_in_checked_directory(way.directory, last, test);
  ::close(way.directory);
  return opening;
}
