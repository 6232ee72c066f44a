#pragma once
// Small executable shell scripts that stand in for the engine where a real file cannot show
// the fault (an engine that prints "No space left", one that lists no encoders, ...).

#include <filesystem>
#include <string>

namespace tf::test {

// Writes "#!/bin/sh\n" + body to `path` with mode 0755 and returns `path`.
std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body);

}  // namespace tf::test
