#pragma once
// The terminal a program's output goes to: whether there is one, how wide it is, and making it
// take the escape sequences that move the cursor and colour text. Ctrl+C and the console
// closing are end requests (platform/signals.h).
//
// `fd` is an output descriptor as the files facility names it (standard output's private copy
// from take_standard_output()). Safe from any thread.

namespace tf::platform {

// Whether `fd` is a terminal (a console on Windows) rather than a file, a pipe or nothing.
bool is_terminal(int fd);

// The terminal's width in columns as it is now (it changes when the window is resized), or 0
// when `fd` is no terminal or does not say.
int terminal_columns(int fd);

// Asks the terminal to read escape sequences (cursor movement, erasing, colours) rather than
// print them. Always true on Linux, where terminals do; on Windows the console is switched to
// virtual terminal processing, false when it cannot be.
bool use_terminal_sequences(int fd);

}  // namespace tf::platform
