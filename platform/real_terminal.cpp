// Placeholder until the terminal layer lands: plain output of the last frame, no keys.
#include <cstdio>
#include <cstdlib>
#include <signal.h>

#include "platform/real_platform.h"
#include "platform/real_signals.h"

void real_platform::install_hooks(const platform_hooks&) {}
void real_platform::remove_hooks() {}
int real_platform::display_rows() { return 25; }
void real_platform::present(const display_frame&) {}
bool real_platform::key_waiting() { return false; }
key_event real_platform::next_key() { return {}; }
void real_platform::wait_for_key() {}
void real_platform::discard_keys() {}
void real_platform::write_standard_output(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}
void real_platform::exit_process(int status) { std::exit(status); }
void real_platform::exit_by_signal(int signal_number) {
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
  std::_Exit(128 + signal_number);
}

void act_on_terminating_signal() {}
