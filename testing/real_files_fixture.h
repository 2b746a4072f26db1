// For tests on the real file system: a fresh scratch directory under the build tree that is
// the current directory while it lives, the odd things a test puts in the test file's place,
// and an in-memory platform whose file requests go to the real file layer.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/real_platform.h"
#include "testing/memory_platform.h"

struct scratch_directory {
  std::filesystem::path path;
  std::filesystem::path previous = std::filesystem::current_path();

  scratch_directory() {
    const char* build = std::getenv("IDLEWAKE_BUILD_DIR");
    std::string pattern =
        (build != nullptr ? std::string(build) : previous.string()) + "/scratch-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::filesystem::filesystem_error("mkdtemp",
                                              std::error_code(errno, std::generic_category()));
    path = pattern;
    std::filesystem::current_path(path);
  }
  ~scratch_directory() {
    std::filesystem::current_path(previous);
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  scratch_directory(const scratch_directory&) = delete;
  scratch_directory& operator=(const scratch_directory&) = delete;
};

inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void put_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline bool make_fifo(const std::filesystem::path& path) {
  return ::mkfifo(path.c_str(), 0666) == 0;
}

// Lowers the process's file size limit while it lives.
struct file_size_limit {
  rlimit previous{};
  explicit file_size_limit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit lowered = previous;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~file_size_limit() { ::setrlimit(RLIMIT_FSIZE, &previous); }
  file_size_limit(const file_size_limit&) = delete;
  file_size_limit& operator=(const file_size_limit&) = delete;
};

// A small tmpfs mounted on `path` while it lives (root only); `make_read_only` remounts it so.
struct tmpfs_mount {
  std::filesystem::path path;
  bool mounted = false;
  explicit tmpfs_mount(std::filesystem::path where) : path(std::move(where)) {
    std::filesystem::create_directory(path);
    mounted = ::geteuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  bool make_read_only() const {
    return ::mount("tmpfs", path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k") == 0;
  }
  ~tmpfs_mount() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  tmpfs_mount(const tmpfs_mount&) = delete;
  tmpfs_mount& operator=(const tmpfs_mount&) = delete;
};

// The in-memory platform with the real file layer: display, keys and process stay in memory.
struct real_files_platform : memory_platform {
  real_platform disk;
  file_reply open_file_for(const std::string& name, file_access access) override {
    return disk.open_file_for(name, access);
  }
  file_reply lock_file(const std::string& name) override { return disk.lock_file(name); }
  file_reply device_info(std::uint32_t handle) override { return disk.device_info(handle); }
  file_reply set_position(std::uint32_t handle, std::uint32_t offset) override {
    return disk.set_position(handle, offset);
  }
  file_reply read_file(std::uint32_t handle, std::uint8_t* buffer, std::uint16_t count) override {
    return disk.read_file(handle, buffer, count);
  }
  file_reply write_file(std::uint32_t handle, const std::uint8_t* bytes,
                        std::uint16_t count) override {
    return disk.write_file(handle, bytes, count);
  }
  file_reply sync_file(std::uint32_t handle) override { return disk.sync_file(handle); }
  file_reply drop_cached_pages(std::uint32_t handle) override {
    return disk.drop_cached_pages(handle);
  }
  file_reply close_handle(std::uint32_t handle) override { return disk.close_handle(handle); }
};
