#include "platform/trusted_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <optional>

namespace {

// As the kernel's own path walk counts them.
constexpr int most_links_followed = 40;

bool is_trusted_owner(uid_t owner, const run_user& as) { return owner == 0 || owner == as.user; }

std::deque<std::string> parts_of(std::string_view path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

std::string joined(const std::string& walked, const std::string& part) {
  if (walked.empty()) return part;
  return walked.back() == '/' ? walked + part : walked + "/" + part;
}

run_user this_run_user() { return {::geteuid(), ::getegid()}; }

// The descriptor and facts of the directory the walk stands in.
struct walk_position {
  int directory = -1;
  entry_facts facts;
  std::string walked;  // the path as walked to it, for the messages
};

entry_facts facts_of(const struct stat& info) { return {info.st_uid, info.st_gid, info.st_mode}; }

// Opens `part` of the directory the walk stands in for its path alone, the link itself where it
// is one; -1 with errno set when that fails.
int open_part(int directory, const std::string& part, struct stat& info) {
  const int fd = ::openat(directory, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &info) == 0) return fd;
  const int error_number = errno;
  ::close(fd);
  errno = error_number;
  return -1;
}

// A link's target, read through the descriptor that was judged.
bool read_link(int link, std::string& target) {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(link, "", buffer.data(), buffer.size());
  if (length < 0) return false;
  target.assign(buffer.data(), static_cast<std::size_t>(length));
  return true;
}

// A link met on the way: its target, or what stops the walk at it.
struct link_step {
  std::string target;
  std::optional<walked_way> stop;
};

class way_walker {
 public:
  way_walker(way_checks checks, run_user as) : checks_(checks), as_(as) {}
  ~way_walker() {
    if (here_.directory >= 0) ::close(here_.directory);
  }
  way_walker(const way_walker&) = delete;
  way_walker& operator=(const way_walker&) = delete;

  walked_way walk(std::string_view path) {
    std::deque<std::string> left = parts_of(path);
    if (const std::optional<walked_way> stop = start_at(path.starts_with('/') ? "/" : ".")) {
      return *stop;
    }
    int links = 0;
    while (!left.empty()) {
      const std::string part = left.front();
      left.pop_front();
      struct stat info {};
      const int fd = open_part(here_.directory, part, info);
      if (fd < 0) return failed(errno);
      const std::string shown = joined(here_.walked, part);
      if (S_ISDIR(info.st_mode)) {
        move_to(fd, info, shown);
        if (const std::optional<walked_way> stop = judged_here()) return *stop;
        continue;
      }
      const link_step link = judged_link(fd, info, shown, ++links);
      if (link.stop) return *link.stop;
      const std::deque<std::string> target_parts = parts_of(link.target);
      left.insert(left.begin(), target_parts.begin(), target_parts.end());
      if (link.target.starts_with('/')) {
        if (const std::optional<walked_way> stop = start_at("/")) return *stop;
      }
    }
    walked_way done;
    done.directory = here_.directory;
    here_.directory = -1;
    return done;
  }

 private:
  // The first directory of the walk, or the root a link's absolute target starts again from,
  // judged as every later one; what stops the walk there, if anything does.
  std::optional<walked_way> start_at(const char* directory) {
    struct stat info {};
    const int fd = ::open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    if (::fstat(fd, &info) != 0) return closed_failing(fd, errno);
    move_to(fd, info, directory[0] == '/' ? "/" : "");
    return judged_here();
  }

  std::optional<walked_way> judged_here() const {
    if (checks_ == way_checks::links_only) return std::nullopt;
    const way_problem problem = directory_trust(here_.facts, as_);
    if (problem == way_problem::none) return std::nullopt;
    return walked_way{-1, 0, problem, here_.walked};
  }

  // The target of the link the walk met, once the link is judged, or what stops the walk there.
  // The descriptor is closed.
  link_step judged_link(int fd, const struct stat& info, const std::string& shown,
                        int links) const {
    if (!S_ISLNK(info.st_mode)) return {"", closed_failing(fd, ENOTDIR)};
    if (links > most_links_followed) return {"", closed_failing(fd, ELOOP)};
    const way_problem problem = link_trust(facts_of(info), here_.facts, as_);
    if (problem != way_problem::none) {
      ::close(fd);
      return {"", walked_way{-1, 0, problem, shown}};
    }
    link_step step;
    if (!read_link(fd, step.target)) step.stop = failed(errno);
    ::close(fd);
    return step;
  }

  void move_to(int fd, const struct stat& info, std::string walked) {
    if (here_.directory >= 0) ::close(here_.directory);
    here_ = {fd, facts_of(info), std::move(walked)};
  }

  static walked_way failed(int error_number) { return {-1, error_number, way_problem::none, ""}; }

  static walked_way closed_failing(int fd, int error_number) {
    ::close(fd);
    return failed(error_number);
  }

  way_checks checks_;
  run_user as_;
  walk_position here_;
};

}  // namespace

way_problem directory_trust(const entry_facts& directory, const run_user& as) {
  if (!is_trusted_owner(directory.owner, as)) return way_problem::other_users_directory;
  if ((directory.mode & S_ISVTX) != 0) return way_problem::none;
  const bool group_writes = (directory.mode & S_IWGRP) != 0 && directory.group != as.group;
  if (group_writes || (directory.mode & S_IWOTH) != 0) {
    return way_problem::directory_others_can_write;
  }
  return way_problem::none;
}

way_problem link_trust(const entry_facts& link, const entry_facts& containing, const run_user& as) {
  if (!is_trusted_owner(link.owner, as)) return way_problem::other_users_link;
  const bool sticky_for_all = (containing.mode & S_ISVTX) != 0 && (containing.mode & S_IWOTH) != 0;
  if (sticky_for_all && link.owner != as.user && link.owner != containing.owner) {
    return way_problem::link_in_sticky_directory;
  }
  return way_problem::none;
}

std::string current_directory_path() {
  std::string path(256, '\0');
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return "";
    path.resize(path.size() * 2);
  }
  path.resize(path.find('\0'));
  return path;
}

// Every directory of a file the run writes is on its way, the current directory's too: a
// relative path is walked from the root along the current directory's own path.
walked_way walk_to_directory(std::string_view path, way_checks checks) {
  std::string full(path);
  if (checks == way_checks::directories_and_links && !path.starts_with('/')) {
    const std::string current = current_directory_path();
    if (current.empty()) return {-1, errno, {}, ""};
    full = joined(current, full);
  }
  way_walker walker(checks, this_run_user());
  return walker.walk(full);
}

split_path split_last_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  const std::string_view directory = path.substr(0, slash);
  return {directory.empty() ? "/" : std::string(directory), std::string(path.substr(slash + 1))};
}
