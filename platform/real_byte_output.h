// The byte output under every output of the real platform (the display, the plain log and its
// echo, the records, the copy on standard error): whole writes, which stop waiting once a
// signal that ends the run has arrived.
#pragma once

#include <string_view>

// Writes everything to `descriptor`, through interruptions and a non-blocking descriptor; gives
// the errno of a write that failed, 0 when every byte went out.
int write_fully(int descriptor, std::string_view bytes);
