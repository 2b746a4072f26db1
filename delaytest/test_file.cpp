#include "delaytest/test_file.h"

void close_all_files_quietly() {}
