// Paths a run as root can trust: walked one component at a time from a directory's descriptor,
// each directory opened for its path alone and without following a link, each symbolic link
// read and judged before its target is walked, so that nobody can swap a part of the path between
// the check and the use. Whoever else may write a directory on the way, or owns a link on it,
// could otherwise turn the path to any file of the run's user.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

// What the walk found wrong on the way.
enum class way_problem : std::uint8_t {
  none,
  other_users_directory,       // owned by a user other than root and the run's
  directory_others_can_write,  // writable by such a user, and not sticky
  other_users_link,            // owned by such a user
  // In a sticky directory everybody may write, owned by neither the run's user nor the
  // directory's owner.
  link_in_sticky_directory,
};

// An entry's owner and mode, as lstat gives them.
struct entry_facts {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
};

// The user a run acts as: its effective user and group.
struct run_user {
  uid_t user = 0;
  gid_t group = 0;
};

// A directory on the way of a file the run writes: root's or the user's own, and writable by no
// one else (by its group only where that is the user's own group), unless it is sticky, where
// nobody may remove or rename another's entry.
way_problem directory_trust(const entry_facts& directory, const run_user& as);

// A symbolic link on the way: root's or the user's own. In a sticky directory that everybody
// may write (/tmp), only the user's own or the directory owner's, as the kernel's
// protected_symlinks rule follows them.
way_problem link_trust(const entry_facts& link, const entry_facts& containing, const run_user& as);

// How much of the way is judged: every directory and link (a file the run writes there), or the
// links alone (the directory the run takes place in, whose last directory may be anyone's).
enum class way_checks : std::uint8_t { directories_and_links, links_only };

// Where a walk ended: a descriptor opened with O_PATH on the last directory reached (-1 when
// refused), or what stopped it: the errno of a failed step, or a problem and the path as walked
// to the part that has it.
struct walked_way {
  int directory = -1;
  int error_number = 0;
  way_problem problem = way_problem::none;
  std::string where;
};

// Walks `path` to a directory, from the root for an absolute path and from the current
// directory for a relative one, following the links the checks allow.
walked_way walk_to_directory(std::string_view path, way_checks checks);

// The current directory's absolute path, as the kernel keeps it; empty, with errno set, where
// it has none (a removed directory).
std::string current_directory_path();

// The directory part of `path` and its last part: "a/b/c" gives "a/b" and "c", "c" gives "."
// and "c", "/c" gives "/" and "c"; a path that ends in '/' has an empty last part.
struct split_path {
  std::string directory;
  std::string last;
};
split_path split_last_part(std::string_view path);
