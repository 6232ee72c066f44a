#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace tf::platform {

bool is_terminal(int fd) {
  return fd >= 0 && ::isatty(fd) == 1;
}

int terminal_columns(int fd) {
  // Asked at every redraw rather than on SIGWINCH: a redraw comes at most a quarter second
  // after a resize either way, and no signal handler is needed.
  struct winsize size {};
  if (!is_terminal(fd) || ::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool use_terminal_sequences(int) {
  return true;
}

}  // namespace tf::platform
