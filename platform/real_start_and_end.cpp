// The start and the end of the real platform: the process's standard descriptors made safe and
// its parts made with it (real_parts.h), their hooks installed at the program's start, and the
// end sequence's last step, which gives every part up in reverse order: the trace instance, the
// terminal, the signals, and last the failed writes named on standard error.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/real_parts.h"
#include "platform/real_platform.h"
#include "platform/real_records.h"
#include "platform/real_signals.h"
#include "platform/real_terminal.h"

// Descriptors are handed out lowest first, so each open lands on the closed one. Input reads
// as ended, as from /dev/null; output opened for reading cannot be written, and says so.
real_platform::real_platform() {
  for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
    if (::fcntl(standard, F_GETFD) == -1 && errno == EBADF) {
      ::open("/dev/null", O_RDONLY);
    }
  }
  ignore_file_size_signal();
  parts = std::make_unique<real_parts>();
}

real_platform::~real_platform() = default;

void real_platform::install_hooks(const platform_hooks& hooks) {
  real_parts& part = *parts;
  part.terminal.hooks = hooks;
  find_terminal(part.terminal);
  install_signal_handlers(part.signals, hooks.pending_break);
  open_echo_output(part.terminal);
  part.terminal.hooks_installed = true;
  part.output.ending = {
      &part.terminal.hooks, !ignored_at_start(part.signals, SIGPIPE),
      part.terminal.output_is_terminal && !ignored_at_start(part.signals, SIGHUP)};
  look_at_foreground(part.terminal);
}

// A run that ends in the background still shows its last frame, where the terminal lets a
// background job write (with `stty tostop` the write waits for fg); its modes were never set.
void real_platform::remove_hooks() {
  real_parts& part = *parts;
  part.trace.reset();
  terminal_state& terminal = part.terminal;
  if (!terminal.hooks_installed) return;
  if (terminal.taken) {
    give_terminal_back(terminal);
  } else {
    repaint(terminal);
    leave_display_mode(terminal);
  }
  if (terminal.output_is_terminal) {
    end_on_fresh_line(terminal);
  } else {
    if (!terminal.records_only) log_cursor_row(terminal);
    end_echo(terminal);
  }
  restore_signal_handlers(part.signals);
  terminal.hooks_installed = false;
  part.output.ending = {};
  if (part.output.name_error) report_write_error(part.output.error_number);
  report_records_error(part.records);
}
