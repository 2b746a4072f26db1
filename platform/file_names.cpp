/*
 * Lowers only the ASCII letters A to Z; other bytes pass unchanged.
 */
#include "platform/file_names.h"

std::string stored_file_name(const std::string& handed_over) {
  std::string stored = handed_over;
  for (char& byte : stored) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
  }
  return stored;
}
