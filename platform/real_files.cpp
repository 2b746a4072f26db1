// The POSIX file layer. A read, a position, a sync, a cache drop or a close is one system call;
// a write is one per part the system takes (a zero-length write: the position, then the
// truncation there); an open is the open, an fstat and two fcntl calls, which refuse anything
// but the run's own file and clear the non-blocking flag. Interrupted calls are retried, and
// errno becomes the DOS-numbered condition the seam speaks.
//
// The test file must be the run's own: a regular file with one link, owned by the effective
// user. It is opened without following a symbolic link, without blocking on a FIFO and without
// becoming a controlling terminal; an open for writing carries O_CREAT (never O_TRUNC), so that
// the kernel's protection of files in sticky directories applies; and the descriptor is checked
// before anything is written, so a hard link to another file, another user's file or anything
// else in its place is refused untouched. One run holds the file at a time: a write lock taken
// at its creation, on a descriptor of its own that stays open until the process ends. From then
// on every open of its name must find the very file held (its device and inode, from the fstat
// the open makes anyway): a file removed or put in its place is refused, never created anew.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/file_names.h"
#include "platform/real_file_conditions.h"
#include "platform/real_file_opening.h"
#include "platform/real_held_file.h"
#include "platform/real_parts.h"
#include "platform/real_platform.h"
#include "platform/trusted_paths.h"

std::string_view system_reason(int error_number) {
  const char* text = ::strerrordesc_np(error_number);
  return text != nullptr ? text : "";
}

file_reply refused(int error_number) {
  return {file_condition_for_errno(error_number), 0, system_reason(error_number)};
}

namespace {

constexpr int open_flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
constexpr mode_t new_file_mode = 0666;  // less the umask, as for any new file
constexpr std::uint32_t device_bit = 0x80;

int descriptor(std::uint32_t handle) { return static_cast<int>(handle); }

file_reply refused_for(file_in_place in_place) {
  return {condition_access_denied, 0, "", in_place};
}

file_reply succeeded(std::uint32_t value) { return {0, value}; }

// ENOENT from an open: the file is missing, or a directory on its path is (a removed current
// directory counts as missing).
int missing_condition(const file_place& place) {
  struct stat info {};
  const bool found =
      ::fstatat(place.directory, split_last_part(place.name).directory.c_str(), &info, 0) == 0 &&
      S_ISDIR(info.st_mode);
  return found && info.st_nlink > 0 ? condition_file_not_found : condition_path_not_found;
}

// What a file of this type is, where it is not a regular file.
file_in_place in_place_of_type(mode_t mode) {
  if (S_ISREG(mode)) return file_in_place::none;
  if (S_ISLNK(mode)) return file_in_place::symbolic_link;
  if (S_ISDIR(mode)) return file_in_place::directory;
  if (S_ISFIFO(mode)) return file_in_place::fifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return file_in_place::device;
  return file_in_place::other_special;
}

// What is in the place, the link itself where it is one; none where nothing is, or a regular
// file.
file_in_place not_regular_in_place(const file_place& place) {
  struct stat info {};
  if (::fstatat(place.directory, place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return file_in_place::none;
  }
  return in_place_of_type(info.st_mode);
}

bool is_held_name(const file_place& place) {
  return place.directory == AT_FDCWD && place.held != nullptr && !place.held->path.empty() &&
         place.name == place.held->path;
}

bool is_held_file(const held_file& held, const struct stat& info) {
  return info.st_dev == held.device && info.st_ino == held.inode;
}

// A symbolic link (which O_NOFOLLOW refuses as ELOOP), a FIFO without a reader, a device whose
// driver refuses the open (a locked terminal answers EIO): not a regular file, whatever the
// refusal says. The held file's name gone: removed, which a read finds missing and a write may
// not create anew.
file_reply open_refusal(const file_place& place, int flags, int error_number) {
  if (error_number == ENOENT && is_held_name(place)) {
    const bool reads = (flags & O_ACCMODE) == O_RDONLY;
    return {reads ? condition_file_not_found : condition_file_replaced, 0,
            system_reason(error_number), file_in_place::held_file_removed};
  }
  if (error_number == ENOENT) {
    return {missing_condition(place), 0, system_reason(error_number)};
  }
  const file_in_place in_place = not_regular_in_place(place);
  if (in_place != file_in_place::none) return refused_for(in_place);
  return refused(error_number);
}

int open_descriptor(const file_place& place, int flags) {
  return retry_interrupted([&] {
    return ::openat(place.directory, place.name.c_str(), flags | open_flags, new_file_mode);
  });
}

// Read before main, so that the opens of a timed pass make no system call for it.
const uid_t effective_user = ::geteuid();

// A file another user could read or change through a second name or as its owner is not the
// run's to write: what it is, none where it is the run's own.
file_in_place foreign_in_place(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return in_place_of_type(info.st_mode);
  if (info.st_nlink != 1) return file_in_place::second_link;
  if (info.st_uid != effective_user) return file_in_place::other_owner;
  return file_in_place::none;
}

int clear_non_blocking(int fd) {
  const int status_flags = ::fcntl(fd, F_GETFL);
  if (status_flags == -1) return -1;
  return ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK);
}

// Opens the run's own file, then clears the non-blocking flag that kept a FIFO from hanging.
file_reply open_regular_file(const file_place& place, int flags) {
  const int fd = open_descriptor(place, flags);
  if (fd < 0) return open_refusal(place, flags, errno);
  struct stat info {};
  file_reply reply = succeeded(static_cast<std::uint32_t>(fd));
  if (::fstat(fd, &info) != 0) {
    reply = refused(errno);
  } else if (is_held_name(place) && !is_held_file(*place.held, info)) {
    reply = {condition_file_replaced, 0};
  } else if (const file_in_place in_place = foreign_in_place(info);
             in_place != file_in_place::none) {
    reply = refused_for(in_place);
  } else if (clear_non_blocking(fd) != 0) {
    reply = refused(errno);
  }
  if (reply.condition != 0) ::close(fd);
  return reply;
}

// For writing, creating a missing file but the held one's, which is gone once missing; with
// O_CREAT a missing entry can only be a directory of the path.
file_reply open_creating(const file_place& place) {
  const int create = is_held_name(place) ? 0 : O_CREAT;
  const file_reply reply = open_regular_file(place, O_WRONLY | create);
  if (reply.condition == condition_file_not_found) {
    return {condition_path_not_found, 0, reply.reason};
  }
  return reply;
}

// A write lock on the whole file, which only a descriptor open for writing can take. A read
// lock in its way is a reader's, never a run's (runs take write locks), so it holds nothing up;
// a file system that keeps no locks runs unlocked, as before there were locks.
file_reply lock_for_this_run(int fd) {
  struct flock whole_file {};
  whole_file.l_type = F_WRLCK;
  whole_file.l_whence = SEEK_SET;
  if (retry_interrupted([&] { return ::fcntl(fd, F_OFD_SETLK, &whole_file); }) == 0) return {};
  if (errno != EAGAIN && errno != EACCES) return {};
  if (::fcntl(fd, F_OFD_GETLK, &whole_file) == 0 && whole_file.l_type == F_RDLCK) return {};
  return {condition_lock_violation, 0};
}

// The file is held by the name it was locked by and the device and inode its descriptor has.
file_reply hold(held_file& held, const std::string& path, int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return refused(errno);
  held = {path, fd, info.st_dev, info.st_ino};
  return {};
}

file_reply set_length_to_position(int fd) {
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0) return refused(errno);
  if (retry_interrupted([&] { return ::ftruncate(fd, position); }) != 0) return refused(errno);
  return succeeded(0);
}

// Extents a file of the program's sizes has; further ones would not change the answer.
constexpr std::size_t extents_asked = 16;

// Data mixed with metadata (btrfs and ext4 inline data), or packed with other files' data into
// a block of the tree (tail packing): either way no block of the file's own is read.
constexpr std::uint32_t data_kept_with_metadata =
    FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL;

// The request and the extents the kernel fills in after it, as one aligned block.
struct alignas(fiemap) extent_map {
  std::byte bytes[sizeof(fiemap) + extents_asked * sizeof(fiemap_extent)];
};

}  // namespace

// Reading leaves no access time to write back during the idle wait (O_NOATIME, which only the
// file's owner may ask for: the only file opened).
file_reply real_platform::open_file_for(const std::string& name, file_access access) {
  const file_place place{AT_FDCWD, stored_file_name(name), &parts->held};
  if (access == file_access::read_existing) return open_regular_file(place, O_RDONLY | O_NOATIME);
  return open_creating(place);
}

file_reply open_locked(const file_place& place, const std::function<file_reply(int)>& then) {
  const file_in_place in_place = not_regular_in_place(place);
  if (in_place != file_in_place::none) return refused_for(in_place);
  const file_reply opened = open_creating(place);
  if (opened.condition != 0) return opened;
  const int fd = descriptor(opened.value);
  file_reply reply = lock_for_this_run(fd);
  if (reply.condition == 0) reply = then(fd);
  if (reply.condition == 0) return opened;
  ::close(fd);
  return reply;
}

file_reply real_platform::lock_file(const std::string& name) {
  const file_place place{AT_FDCWD, stored_file_name(name), &parts->held};
  return open_locked(place, [&](int fd) { return hold(parts->held, place.name, fd); });
}

file_reply real_platform::device_info(std::uint32_t handle) {
  struct stat info {};
  if (::fstat(descriptor(handle), &info) != 0) return refused(errno);
  return succeeded(S_ISCHR(info.st_mode) ? device_bit : 0);
}

file_reply real_platform::set_position(std::uint32_t handle, std::uint32_t offset) {
  if (::lseek(descriptor(handle), static_cast<off_t>(offset), SEEK_SET) < 0) return refused(errno);
  return succeeded(offset);
}

file_reply real_platform::read_file(std::uint32_t handle, std::uint8_t* buffer,
                                    std::uint16_t count) {
  const ssize_t length =
      retry_interrupted([&] { return ::read(descriptor(handle), buffer, count); });
  if (length < 0) return refused(errno);
  return succeeded(static_cast<std::uint32_t>(length));
}

// A full medium is answered with the bytes that fitted and why no more did, so that the caller
// sees a short write.
file_reply real_platform::write_file(std::uint32_t handle, const std::uint8_t* bytes,
                                     std::uint16_t count) {
  const int fd = descriptor(handle);
  if (count == 0) return set_length_to_position(fd);
  file_reply reply = succeeded(0);
  while (reply.value < count) {
    const ssize_t length =
        retry_interrupted([&] { return ::write(fd, bytes + reply.value, count - reply.value); });
    if (length < 0 && !errno_means_medium_full(errno)) return refused(errno);
    if (length < 0) reply.reason = system_reason(errno);
    if (length <= 0) break;
    reply.value += static_cast<std::uint32_t>(length);
  }
  return reply;
}

// fsync, not fdatasync: the timestamps must reach the disk now too, or the journal writes
// them during the next idle wait and wakes the disk.
file_reply real_platform::sync_file(std::uint32_t handle) {
  if (retry_interrupted([&] { return ::fsync(descriptor(handle)); }) != 0) return refused(errno);
  return succeeded(0);
}

file_reply real_platform::drop_cached_pages(std::uint32_t handle) {
  const int error_number = ::posix_fadvise(descriptor(handle), 0, 0, POSIX_FADV_DONTNEED);
  if (error_number != 0) return refused(error_number);
  return succeeded(0);
}

// Not retried: on Linux an interrupted close has released the descriptor already, and a
// second close could hit one opened since. Closing the lock's descriptor lets go of the file.
file_reply real_platform::close_handle(std::uint32_t handle) {
  if (descriptor(handle) == parts->held.descriptor) parts->held = {};
  if (::close(descriptor(handle)) != 0 && errno != EINTR) return refused(errno);
  return succeeded(0);
}

// Walked to without following a link another user could have put on the way, each part opened
// for its path alone (O_PATH), so that a directory the user may search but not list can hold
// the run too; the test file's own open then says whether it may be written.
walked_way open_run_directory(const std::string& directory) {
  return walk_to_directory(directory, way_checks::links_only);
}

int enter_directory(int directory) {
  const int entered = ::fchdir(directory);
  const int error_number = entered == 0 ? 0 : errno;
  ::close(directory);
  return error_number;
}

std::string real_platform::current_directory() { return current_directory_path(); }

// FIEMAP_FLAG_SYNC writes the file out first, so that the extents asked about are final ones.
data_placement real_platform::file_data_placement(const std::string& name) {
  const file_reply opened =
      open_regular_file({AT_FDCWD, stored_file_name(name), &parts->held}, O_RDONLY | O_NOATIME);
  if (opened.condition != 0) return data_placement::not_known;
  const int fd = descriptor(opened.value);
  // Zeroed storage of an implicit-lifetime type: the request needs no constructor of its own.
  extent_map storage{};
  auto* const map = reinterpret_cast<fiemap*>(storage.bytes);
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = extents_asked;
  const int status = retry_interrupted([&] { return ::ioctl(fd, FS_IOC_FIEMAP, map); });
  ::close(fd);
  if (status != 0) return data_placement::not_known;
  for (std::uint32_t i = 0; i < map->fm_mapped_extents && i < extents_asked; ++i) {
    if ((map->fm_extents[i].fe_flags & data_kept_with_metadata) != 0) {
      return data_placement::inside_metadata;
    }
  }
  return data_placement::own_blocks;
}
