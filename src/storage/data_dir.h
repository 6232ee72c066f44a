#pragma once
// The data folder and the careful replacement of a file through a temporary sibling.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tf {

// The data folder, built afresh and created (with parents) on every call; a creation failure
// is ignored and the path still returned.
std::filesystem::path data_dir();

// The whole content of a regular file, or nullopt when it cannot be read for any reason
// (missing, a folder, no permission, read error). Never throws.
std::optional<std::string> read_text_file(const std::filesystem::path& file);

// Replaces `target` with `text`: writes "<target-with-extension-json.tmp>", flushes it to disk,
// then renames it over the target. Failures are swallowed; the old target stays intact.
void replace_file(const std::filesystem::path& target, std::string_view text);
// The temporary sibling used by replace_file (history.json -> history.json.tmp).
std::filesystem::path temp_sibling(const std::filesystem::path& target);
// Writes `items` as one compact JSON array through replace_file.
void write_json_file(const std::filesystem::path& target, const std::vector<Json>& items);

}  // namespace tf
