// The run's records when they have a file of their own beside the screen (real_records.cpp),
// and the open that makes that file the run's (real_files.cpp).
#pragma once

#include <string>

#include "platform/platform.h"

// Creates the file at `path` or empties it, with the care of the test file's open (no symbolic
// link, no device, no other user's file nor a second link to one) and held by a lock as the
// test file is; the reply's value is the descriptor.
file_reply open_records_file(const std::string& path);

// Before each wait: the records written so far reach the device, so that the kernel's writeback
// of them never falls into a wait, whichever disk holds the file.
void sync_records_file();

// At the end, once the terminal is given back: one line on standard error naming a failed write
// of the records' file.
void report_records_error();
