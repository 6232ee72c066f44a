#pragma once
// Small executable shell scripts that stand in for the engine where a real file cannot show
// the fault (an engine that prints "No space left", one that lists no encoders, ...).

#include <filesystem>
#include <string>

namespace tf::test {

// The real engine: Debian's /usr/bin/ffmpeg on Linux; on Windows the ffmpeg.exe built for the
// tests (scripts/windows-deps.sh), whose path the build hands over.
std::filesystem::path real_engine();

// Writes "#!/bin/sh\n" + body to `path` with mode 0755 and returns `path`.
std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body);

// A search path (a value for PATH) on which no engine is found: one folder inside `root`
// holding links to the tools Tonefold runs besides the engine (bsdtar), as this process's
// PATH finds them. Tests that need "no engine" set it, since the machine has Debian's ffmpeg.
std::string path_without_engine(const std::filesystem::path& root);

}  // namespace tf::test
