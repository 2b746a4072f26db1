// How a file name handed over by the system (its upper-case form) is stored on this
// case-sensitive file system: in lower case, so that both programs find the same test file.
#pragma once

#include <string>

std::string stored_file_name(const std::string& handed_over);
