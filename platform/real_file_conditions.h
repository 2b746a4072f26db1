// The DOS-numbered conditions the POSIX file layer reports, and how an errno becomes one.
#pragma once

#include "platform/platform.h"

int file_condition_for_errno(int error_number);
// ENOSPC, EDQUOT and EFBIG: the medium (or the file size the process may reach) is full.
bool errno_means_medium_full(int error_number);
