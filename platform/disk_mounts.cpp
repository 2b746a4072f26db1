/*
 * Finds where a block device and its partitions are mounted. mount_points_of_disk takes the device
 * number from the path, widens it to the partitions' numbers through sysfs, and filters this
 * process's mount table by them. Text that cannot be read or parsed yields fewer results instead
 * of an error.
 */
#include "platform/disk_mounts.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace {

std::string file_text(const std::filesystem::path& path) {
  // A file that cannot be opened reads as empty text. Reading to the end needs no file size, which
  // /proc reports as 0.
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "8:17" as a device number; none for anything else.
std::optional<dev_t> device_number(std::string_view text) {
  unsigned int major_number = 0;
  unsigned int minor_number = 0;
  const char* end = text.data() + text.size();
  const auto [colon, major_error] = std::from_chars(text.data(), end, major_number);
  // The test for the end comes before the dereference, so "8" alone is refused without reading
  // past the text.
  if (major_error != std::errc{} || colon == end || *colon != ':') return std::nullopt;
  const auto [stop, minor_error] = std::from_chars(colon + 1, end, minor_number);
  if (minor_error != std::errc{} || stop != end) return std::nullopt;
  return ::makedev(major_number, minor_number);
}

// The mount table writes a blank, a tab, a line feed and a backslash in a path as \040, \011,
// \012 and \134.
bool is_octal_escape(std::string_view rest) {
  return rest.size() >= 4 && rest[0] == '\\' &&
         std::all_of(rest.begin() + 1, rest.begin() + 4,
                     [](char c) { return c >= '0' && c <= '7'; });
}

std::string unescaped(std::string_view field) {
  std::string text;
  for (std::size_t index = 0; index < field.size(); ++index) {
    if (!is_octal_escape(field.substr(index))) {
      text += field[index];
      continue;
    }
    // The three digits are octal: \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
    text += static_cast<char>((field[index + 1] - '0') * 64 + (field[index + 2] - '0') * 8 +
                              (field[index + 3] - '0'));
    // Skips the digits; the loop's own increment steps over the backslash.
    index += 3;
  }
  return text;
}

// The disk's own number and its partitions', as sysfs lists them below the disk.
std::vector<dev_t> devices_of_disk(dev_t disk) {
  // The disk itself counts too, since a file system may lie on it without partitions.
  std::vector<dev_t> devices{disk};
  const std::filesystem::path sysfs =
      "/sys/dev/block/" + std::to_string(::major(disk)) + ":" + std::to_string(::minor(disk));
  std::error_code error;
  // With the error code passed in, a sysfs directory that cannot be opened gives an empty range,
  // leaving just the disk.
  for (const auto& entry : std::filesystem::directory_iterator(sysfs, error)) {
    if (!std::filesystem::exists(entry.path() / "partition", error)) continue;
    std::string text = file_text(entry.path() / "dev");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (const std::optional<dev_t> partition = device_number(text)) devices.push_back(*partition);
  }
  return devices;
}

}  // namespace

// Each line: mount ID, parent ID, major:minor, root, mount point, then the options.
std::vector<std::string> mount_points_in(std::string_view mountinfo,
                                         const std::vector<dev_t>& devices) {
  std::vector<std::string> points;
  std::istringstream lines{std::string(mountinfo)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string mount_id, parent_id, numbers, root, point;
    // Splitting at blanks works because those inside a path are still escaped here; unescaping has
    // to come afterwards.
    if (!(fields >> mount_id >> parent_id >> numbers >> root >> point)) continue;
    const std::optional<dev_t> device = device_number(numbers);
    if (device && std::find(devices.begin(), devices.end(), *device) != devices.end()) {
      points.push_back(unescaped(point));
    }
  }
  return points;
}

std::vector<std::string> mount_points_of_disk(const std::string& path) {
  struct stat info {};
  // st_rdev is the device the node stands for, whereas st_dev would be the file system holding the
  // node.
  if (::stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return {};
  return mount_points_in(file_text("/proc/self/mountinfo"), devices_of_disk(info.st_rdev));
}
