// The run's records when they have a file of their own beside the screen (real_records.cpp),
// and the open that makes that file the run's (real_records_opening.cpp).
#pragma once

#include <string>

#include "platform/real_platform.h"
#include "platform/real_records_file.h"

// Creates the file at `path` or empties it, with the care of the test file's open (no symbolic
// link, no device, no other user's file nor a second link to one) and held by a lock as the
// test file is, once its way is found trustworthy and it is neither a standard stream nor the
// test file; the reply's value is the descriptor.
records_opening open_records_file(const std::string& path, const test_file_place& test);

// At the end, once the terminal is given back: one line on standard error naming a failed write
// of the records' file.
void report_records_error(const records_file& records);
