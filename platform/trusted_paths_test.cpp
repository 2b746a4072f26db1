/*
 * Checks the trust rules for paths at two levels. The first tables feed made-up owners, groups and
 * modes straight to the judging functions, so they need neither files nor privilege. The last test
 * builds a small tree, gives parts of it to another user and walks it, which shows that the walker
 * applies those rules in order and reports where it stopped. That test needs root and is skipped
 * otherwise.
 */
#include "platform/trusted_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "testing/real_files_fixture.h"

namespace {

namespace fs = std::filesystem;

// An id that is neither 0 nor 1000, so it is foreign to both run users below.
constexpr uid_t other = 65534;
constexpr run_user as_root{0, 0};
constexpr run_user as_user{1000, 1000};

TEST(trusted_paths, a_directory_is_trusted_when_nobody_else_can_change_its_entries) {
  struct row_case {
    const char* why;
    entry_facts directory;
    run_user as;
    way_problem problem;
  };
  using enum way_problem;
  // The owner is judged before the mode: a foreign sticky directory (01777) is still refused for
  // its owner. After that the sticky bit excuses write permission, and group write counts only
  // when the group is not the run's: group 50 fails for root, group 1000 passes for as_user.
  const row_case table[] = {
      {"root's, 755", {0, 0, S_IFDIR | 0755}, as_root, none},
      {"the user's own, 700", {1000, 1000, S_IFDIR | 0700}, as_user, none},
      {"root's, for a user", {0, 0, S_IFDIR | 0755}, as_user, none},
      {"another user's, even closed",
       {other, other, S_IFDIR | 0700},
       as_root,
       other_users_directory},
      {"another user's, sticky", {other, other, S_IFDIR | 01777}, as_root, other_users_directory},
      {"a user's, for root", {1000, 1000, S_IFDIR | 0755}, as_root, other_users_directory},
      {"root's, world-writable", {0, 0, S_IFDIR | 0777}, as_root, directory_others_can_write},
      {"root's, written by another group",
       {0, 50, S_IFDIR | 0775},
       as_root,
       directory_others_can_write},
      {"the user's, written by the user's own group", {1000, 1000, S_IFDIR | 0775}, as_user, none},
      {"sticky and world-writable (/tmp)", {0, 0, S_IFDIR | 01777}, as_root, none},
      {"sticky, written by another group", {0, 50, S_IFDIR | 01775}, as_user, none},
  };
  for (const row_case& c : table) {
    EXPECT_EQ(directory_trust(c.directory, c.as), c.problem) << c.why;
  }
}

TEST(trusted_paths, a_link_is_followed_when_its_owner_could_have_chosen_the_target_anyway) {
  struct row_case {
    const char* why;
    entry_facts link;
    entry_facts containing;
    run_user as;
    way_problem problem;
  };
  using enum way_problem;
  const entry_facts root_directory{0, 0, S_IFDIR | 0755};
  const entry_facts tmp{0, 0, S_IFDIR | 01777};
  const entry_facts users_sticky{1000, 1000, S_IFDIR | 01777};
  // Only the link's owner counts, not its mode. The sticky rule needs both the sticky bit and
  // write permission for others, so 01775 in the last row leaves root's link accepted where 01777
  // refuses it.
  const row_case table[] = {
      {"root's link in root's directory", {0, 0, S_IFLNK | 0777}, root_directory, as_root, none},
      {"the user's own link", {1000, 1000, S_IFLNK | 0777}, root_directory, as_user, none},
      {"another user's link",
       {other, other, S_IFLNK | 0777},
       root_directory,
       as_root,
       other_users_link},
      {"another user's link in /tmp",
       {other, other, S_IFLNK | 0777},
       tmp,
       as_root,
       other_users_link},
      {"root's link in /tmp, for root", {0, 0, S_IFLNK | 0777}, tmp, as_root, none},
      {"root's link in /tmp, for a user: the directory's owner",
       {0, 0, S_IFLNK | 0777},
       tmp,
       as_user,
       none},
      {"the user's link in /tmp", {1000, 1000, S_IFLNK | 0777}, tmp, as_user, none},
      // The kernel follows only the follower's own links there, and the directory owner's.
      {"root's link in the user's sticky directory",
       {0, 0, S_IFLNK | 0777},
       users_sticky,
       as_user,
       link_in_sticky_directory},
      {"the user's link in the user's sticky directory",
       {1000, 1000, S_IFLNK | 0777},
       users_sticky,
       as_user,
       none},
      {"root's link in another's sticky directory, for a user",
       {0, 0, S_IFLNK | 0777},
       {2000, 2000, S_IFDIR | 01777},
       as_user,
       link_in_sticky_directory},
      {"root's link in a sticky directory of a group",
       {0, 0, S_IFLNK | 0777},
       {2000, 50, S_IFDIR | 01775},
       as_user,
       none},
  };
  for (const row_case& c : table) {
    EXPECT_EQ(link_trust(c.link, c.containing, c.as), c.problem) << c.why;
  }
}

TEST(trusted_paths, a_path_splits_into_its_directory_and_its_last_part) {
  // The split is at the last slash: "a/" leaves an empty last part, and a slash in first place
  // keeps "/" as the directory.
  const std::pair<const char*, split_path> table[] = {
      {"a/b/c", {"a/b", "c"}}, {"c", {".", "c"}}, {"/c", {"/", "c"}},
      {"a/", {"a", ""}},       {"/", {"/", ""}},  {"./x", {".", "x"}},
  };
  for (const auto& [path, split] : table) {
    const split_path found = split_last_part(path);
    EXPECT_EQ(found.directory, split.directory) << path;
    EXPECT_EQ(found.last, split.last) << path;
  }
}

// The walk on the real file system, as root: a directory or a link of another user stops it
// where it stands, named as walked; links of the run's own are followed, relative and absolute.
TEST(trusted_paths, the_walk_stops_at_the_first_part_another_user_could_turn) {
  if (::geteuid() != 0) GTEST_SKIP() << "owning a file as another user needs root";
  const scratch_directory scratch;
  // Read after the scratch directory is set up. A relative path walked with every check starts at
  // the root, so its reported place begins with this prefix.
  const std::string here = fs::current_path().string();
  fs::create_directories("mine/deep");
  fs::create_directory("theirs");
  ASSERT_EQ(::chown("theirs", other, other), 0);
  fs::create_directory("open");
  // Set apart from the creation, because the umask would take write bits from the mode given
  // there.
  fs::permissions("open", static_cast<fs::perms>(0777));
  fs::create_symlink("mine/deep", "relative");
  fs::create_symlink(here + "/mine", "absolute");
  // Resolved from mine/deep, this leads back to mine, so "relative/up/deep" crosses two links and
  // ends in mine/deep again.
  fs::create_symlink("../../mine", "mine/deep/up");
  fs::create_symlink("mine", "their_link");
  // A plain chown would follow the link and give away mine instead.
  ASSERT_EQ(::lchown("their_link", other, other), 0);
  // It names itself, so the walk meets a link at each step until the 41st exceeds the limit of 40
  // and gives ELOOP.
  fs::create_symlink("loop", "loop");
  struct row_case {
    const char* path;
    way_checks checks;
    way_problem problem;
    std::string where;
    int error_number;
  };
  using enum way_problem;
  const way_checks all = way_checks::directories_and_links;
  const way_checks links = way_checks::links_only;
  // With links only, the walk starts at "." and its reported place stays relative: "their_link"
  // without the prefix. The same choice lets "theirs" through, as no directory is judged.
  const row_case table[] = {
      {"mine/deep", all, none, "", 0},
      {"relative/up/deep", all, none, "", 0},
      {"absolute/deep", all, none, "", 0},
      {"theirs", all, other_users_directory, here + "/theirs", 0},
      {"theirs", links, none, "", 0},
      {"open", all, directory_others_can_write, here + "/open", 0},
      {"their_link/deep", all, other_users_link, here + "/their_link", 0},
      {"their_link/deep", links, other_users_link, "their_link", 0},
      {"loop", links, none, "", ELOOP},
      {"missing/x", all, none, "", ENOENT},
      {"relative/up/deep/../deep", links, none, "", 0},
  };
  for (const row_case& c : table) {
    SCOPED_TRACE(c.path);
    const walked_way way = walk_to_directory(c.path, c.checks);
    EXPECT_EQ(way.problem, c.problem);
    EXPECT_EQ(way.where, c.where);
    EXPECT_EQ(way.error_number, c.error_number);
    // A descriptor comes back exactly when neither a problem nor an errno does.
    EXPECT_EQ(way.directory >= 0, c.problem == none && c.error_number == 0);
    if (way.directory < 0) continue;
    struct stat reached {};
    struct stat expected {};
    ASSERT_EQ(::fstat(way.directory, &reached), 0);
    // The kernel resolves the same path by itself, following links, and both ways must reach the
    // same inode.
    ASSERT_EQ(::stat(c.path, &expected), 0);
    EXPECT_EQ(reached.st_ino, expected.st_ino);
    ::close(way.directory);
  }
}

}  // namespace
