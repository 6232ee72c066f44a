#include "platform/terminal.h"

#include <windows.h>

#include "platform/windows/wide.h"

namespace tf::platform {

namespace {

bool console_info(int fd, CONSOLE_SCREEN_BUFFER_INFO& info) {
  HANDLE h = windows::to_handle(fd);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(h, &info) != 0;
}

}  // namespace

bool is_terminal(int fd) {
  // A console screen buffer answers; a file, a pipe or a redirected handle does not.
  HANDLE h = windows::to_handle(fd);
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

int terminal_columns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!console_info(fd, info)) return 0;
  // The visible window, not the buffer, which may be far wider.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool use_terminal_sequences(int fd) {
  HANDLE h = windows::to_handle(fd);
  DWORD mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || GetConsoleMode(h, &mode) == 0) return false;
  // Our texts are UTF-8; the console's own code page would show them as other letters.
  (void)SetConsoleOutputCP(CP_UTF8);
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace tf::platform
