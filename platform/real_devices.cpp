// The disks behind a directory on Linux, found in sysfs and the mount table, and their request
// counters read from their `stat` lines.
#include "platform/real_devices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Stacks are a few levels deep (LVM on LUKS on a partition); a deeper chain is no stack.
constexpr int deepest_stack = 16;
// The oldest `stat` layout has 11 fields; discards (field 12) and flushes (field 16) came later.
// Field 9 counts the requests in flight, flushes among them, where `inflight` leaves them out.
constexpr std::size_t fewest_stat_fields = 11;
constexpr std::size_t reads_field = 1, writes_field = 5, in_flight_field = 9, discards_field = 12,
                      flushes_field = 16;

// Adds the `stat` files of the whole disks beneath a block device's sysfs directory; false
// when one of them is missing.
bool collect_disks(const fs::path& device, int depth, std::vector<std::string>& stat_files) {
  std::error_code error;
  if (depth > deepest_stack) return false;
  // Another partition's use wakes the same drive: count the whole disk.
  if (fs::exists(device / "partition", error)) {
    return collect_disks(device.parent_path(), depth + 1, stat_files);
  }
  bool stacked = false;
  for (fs::directory_iterator slave(device / "slaves", error); !error && slave != fs::end(slave);
       slave.increment(error)) {
    stacked = true;
    const fs::path beneath = fs::canonical(slave->path(), error);
    if (error || !collect_disks(beneath, depth + 1, stat_files)) return false;
  }
  if (stacked) return true;
  const fs::path stat_file = device / "stat";
  if (!fs::is_regular_file(stat_file, error)) return false;
  stat_files.push_back(stat_file.string());
  return true;
}

// A mount point as the mount table writes it: blanks, tabs, line ends and backslashes as
// three octal digits after a backslash.
std::string unescaped(const std::string& field) {
  std::string text;
  const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

bool holds(const std::string& mount_point, const std::string& directory) {
  if (directory.compare(0, mount_point.size(), mount_point) != 0) return false;
  return mount_point == "/" || directory.size() == mount_point.size() ||
         directory[mount_point.size()] == '/';
}

struct mount_entry {
  std::string type;
  std::string source;
};

// The first mount of device `number` ("MAJOR:MINOR"), as the mount table gives it; where no
// mount has that number, the mount on top of the longest mount point that holds `directory`.
mount_entry mount_of(const std::string& mountinfo_path, const std::string& number,
                     const std::string& directory) {
  std::ifstream table(mountinfo_path);
  mount_entry holding;
  std::size_t holding_length = 0;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string mount_id, parent_id, device, root, mount_point;
    fields >> mount_id >> parent_id >> device >> root >> mount_point;
    const std::size_t separator = line.find(" - ");
    if (separator == std::string::npos) continue;
    std::istringstream after(line.substr(separator + 3));
    mount_entry entry;
    after >> entry.type >> entry.source;
    if (device == number) return entry;
    const std::string point = unescaped(mount_point);
    if (!directory.empty() && holds(point, directory) && point.size() >= holding_length) {
      holding = entry;
      holding_length = point.size();
    }
  }
  return holding;
}

// A sysfs attribute's first line without its padding blanks; empty when it cannot be read.
std::string attribute_text(const fs::path& file) {
  std::string text;
  std::getline(std::ifstream(file), text);
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The first of the attributes that has a text; none where none has.
std::optional<std::string> first_attribute(const fs::path& disk,
                                           std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string text = attribute_text(disk / name);
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

// The names of the links in `directory` that lead to /dev/`device` (udev writes them as
// "../../sdb"), in order. Only the links are read, never the devices they lead to.
std::vector<std::string> names_leading_to(const fs::path& directory, const std::string& device) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator entry(directory, error); !error && entry != fs::end(entry);
       entry.increment(error)) {
    std::error_code unreadable;
    const fs::path target = fs::read_symlink(entry->path(), unreadable);
    if (unreadable) continue;
    if ((directory / target).lexically_normal().filename() == device) {
      names.push_back(entry->path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The sysfs directory of the block device a mount comes from; empty when its source names
// none (tmpfs, a network share, a FUSE or ZFS source).
fs::path source_device(const std::string& number, const device_tables& tables,
                       const std::string& directory) {
  const std::string source = mount_of(tables.mountinfo_path, number, directory).source;
  if (source.empty() || source.front() != '/') return {};
  std::error_code error;
  fs::path named = fs::canonical(source, error);  // /dev/mapper/x names ../dm-0
  if (error) named = source;
  const fs::path device =
      fs::canonical(fs::path(tables.sysfs_root) / "class" / "block" / named.filename(), error);
  return error ? fs::path() : device;
}

// The whole numbers of a line, as sysfs writes them: blank-separated.
std::optional<std::vector<std::uint64_t>> numbers_of(std::string_view line) {
  std::vector<std::uint64_t> fields;
  const char* next = line.data();
  const char* end = next + line.size();
  while (true) {
    while (next != end && (*next == ' ' || *next == '\n')) ++next;
    if (next == end) break;
    std::uint64_t value = 0;
    const auto [after, error] = std::from_chars(next, end, value);
    if (error != std::errc()) return std::nullopt;
    fields.push_back(value);
    next = after;
  }
  return fields;
}

}  // namespace

namespace {

// The sysfs directory of the block device behind device `major:minor`; empty where none is.
fs::path block_device_of(unsigned major, unsigned minor, const device_tables& tables,
                         const std::string& directory) {
  const std::string number = device_number(major, minor);
  std::error_code error;
  const fs::path device =
      fs::canonical(fs::path(tables.sysfs_root) / "dev" / "block" / number, error);
  // An anonymous device has no entry.
  return error ? source_device(number, tables, directory) : device;
}

}  // namespace

std::vector<std::string> disk_stat_files(unsigned major, unsigned minor,
                                         const device_tables& tables,
                                         const std::string& directory) {
  const fs::path device = block_device_of(major, minor, tables, directory);
  std::vector<std::string> stat_files;
  if (device.empty() || !collect_disks(device, 0, stat_files)) return {};
  std::sort(stat_files.begin(), stat_files.end());
  stat_files.erase(std::unique(stat_files.begin(), stat_files.end()), stat_files.end());
  return stat_files;
}

disk_description describe_disk(const std::string& stat_file, const std::string& by_id_directory) {
  const fs::path disk = fs::path(stat_file).parent_path();
  const std::string name = disk.filename().string();
  const std::string rotational = attribute_text(disk / "queue" / "rotational");
  // sysfs writes a '/' of the device's name as '!' (cciss!c0d0 is /dev/cciss/c0d0).
  const std::string device_file = name.substr(name.rfind('!') + 1);
  return {name,
          first_attribute(disk, {"device/model"}),
          rotational.empty() ? std::nullopt : std::optional<bool>(rotational != "0"),
          first_attribute(disk, {"device/serial", "serial"}),
          first_attribute(disk, {"device/wwid", "wwid"}),
          names_leading_to(by_id_directory, device_file)};
}

bool on_block_device(unsigned major, unsigned minor, const device_tables& tables,
                     const std::string& directory) {
  return !block_device_of(major, minor, tables, directory).empty();
}

std::string file_system_type_of(unsigned major, unsigned minor, const device_tables& tables,
                                const std::string& directory) {
  return mount_of(tables.mountinfo_path, device_number(major, minor), directory).type;
}

std::string writeback_device_name(unsigned major, unsigned minor, const device_tables& tables,
                                  const std::string& directory) {
  const std::string number = device_number(major, minor);
  if (mount_of(tables.mountinfo_path, number, directory).type != "btrfs") return "";
  const fs::path source = source_device(number, tables, directory);
  if (source.empty()) return "";
  std::error_code error;
  for (fs::directory_iterator file_system(fs::path(tables.sysfs_root) / "fs" / "btrfs", error);
       !error && file_system != fs::end(file_system); file_system.increment(error)) {
    std::error_code missing;
    if (fs::exists(file_system->path() / "devices" / source.filename(), missing)) {
      return fs::read_symlink(file_system->path() / "bdi", missing).filename().string();
    }
  }
  return "";
}

std::optional<disk_counters> counters_of_stat(std::string_view stat_line) {
  const std::optional<std::vector<std::uint64_t>> fields = numbers_of(stat_line);
  if (!fields || fields->size() < fewest_stat_fields) return std::nullopt;
  // A field the layout does not have yet counts 0.
  const auto field = [&](std::size_t number) {
    return number <= fields->size() ? (*fields)[number - 1] : 0;
  };
  return disk_counters{field(reads_field), field(writes_field), field(discards_field),
                       field(flushes_field), field(in_flight_field)};
}

std::string device_number(unsigned major, unsigned minor) {
  return std::to_string(major) + ":" + std::to_string(minor);
}

std::string disk_number(const std::string& stat_file) {
  return attribute_text(fs::path(stat_file).parent_path() / "dev");
}

std::string directory_writeback_device_name() {
  struct stat directory {};
  std::error_code error;
  const fs::path path = fs::current_path(error);
  if (error || ::stat(".", &directory) != 0) return "";
  return writeback_device_name(major(directory.st_dev), minor(directory.st_dev), device_tables{},
                               path.string());
}
