// The part of the real platform that writes the run's records to a file of their own
// (real_records.cpp), once one is chosen: nothing while its descriptor is -1, when the records
// go to standard output.
#pragma once

#include <string>

#include "platform/real_line_output.h"

struct records_file {
  line_output output;
  std::string shown_name;  // as the messages name it
  int error_number = 0;    // of the failed write; nothing more is written then
};
