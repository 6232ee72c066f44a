#pragma once
// The process's environment variables, read through the system's own interface. The program's
// own variables are read once, at start, by the run configuration (app/run_config.h), which
// also decides which values count as set.

#include <optional>
#include <string>
#include <vector>

namespace tf::platform {

// The value of the variable `name`, nullopt when it is unset. Linux: its bytes as they are.
// Windows: its UTF-16 value as UTF-8, read with the wide interface so that no character is
// lost to the ANSI code page; nullopt when that value is not valid UTF-16 (a lone surrogate).
std::optional<std::string> env_value(const char* name);

// The user's interface languages, most wanted first, as the system names them ("de-DE",
// "pt-BR"). Windows: the user's preferred UI languages. Linux: none; a Linux program takes its
// language from the locale variables, which the run configuration reads.
std::vector<std::string> ui_languages();

// The program's command-line arguments after its own name, as main() got them (`argc`,
// `argv`). Linux: their bytes as they are. Windows: read again from the UTF-16 command line,
// as UTF-8, so that no character is lost to the ANSI code page.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace tf::platform
