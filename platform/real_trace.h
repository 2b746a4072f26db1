// Between the parts of the real platform: the end of the run's trace instance, which every end
// of the run takes (the end sequence gives the terminal back beside it).
#pragma once

// Removes the run's trace instance and forgets the trace; nothing when it is off.
void remove_trace_instance();
