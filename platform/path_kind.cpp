/*
 * Sorts a path by one status query, which reports failure through an error code instead of
 * throwing.
 */
#include "platform/path_kind.h"

#include <filesystem>
#include <system_error>

path_look look_at_path(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // A missing path sets the error too, so it never counts as other.
  if (error) return {path_kind::not_known, error.message()};
  if (std::filesystem::is_directory(status)) return {path_kind::directory, ""};
  if (std::filesystem::is_block_file(status)) return {path_kind::block_device, ""};
  return {path_kind::other, ""};
}
