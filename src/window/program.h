#pragma once
// The desktop program `tonefold`, whole: the command line, one window per session, the core
// behind it, and the quit path. main() only calls run_program(); a test twin of the program
// links the same library with its own version and deployment values.

namespace tf::window {

// Runs the program with its command line; returns its exit code, or ends the process itself
// once the window has gone (see README.md in this folder, "The program").
int run_program(int argc, char** argv);

}  // namespace tf::window
