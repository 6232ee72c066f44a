#pragma once
// `tonefold-headless convert [OPTIONS] PATH...`: the files and folders named on the command
// line probed and converted by the command table's probe_files and convert, as the window
// does, with the saved settings changed by the options for this run only (settings.json is
// never written). Progress on a terminal, a line per file elsewhere, the events as JSON lines
// with --json (headless/cli_options.h lists the options).
//
// Exit status: 0 every file converted, 1 a file failed (or the run could not start),
// 2 a wrong command line, 3 nothing to convert. SIGINT and SIGTERM cancel every file, remove
// the partial outputs and end the process by that signal (a shell reads 130 and 143).

#include <span>
#include <string>

namespace tf::headless {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNothing = 3;

// Runs the subcommand with the arguments after "convert". Returns the exit status for a run
// that ended before any thread was started (help, usage errors); ends the process itself
// otherwise.
int run_convert(std::span<const std::string> args);

}  // namespace tf::headless
