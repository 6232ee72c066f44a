#include "storage/data_dir.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <system_error>

#include "platform/files.h"

namespace tf {

namespace fs = std::filesystem;

namespace {

// Numbers the temporary files of this process. Process-wide by nature: a temporary name carries
// the process id, so its number must be unique among every writer of the process.
std::atomic<std::uint64_t> temp_counter{0};

// Creates a new temporary sibling of `target` exclusively: an existing name (a link someone
// placed there above all) is never opened, a fresh number is tried instead. Returns the
// open file and sets `made`, or a closed file.
platform::File create_temporary(const fs::path& target, fs::path& made) {
  const std::string stem =
      temp_sibling(target).string() + "-" + std::to_string(platform::process_id()) + "-";
  platform::File file;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = stem + std::to_string(++temp_counter);
    switch (platform::create_new_file(candidate, /*follow_links=*/false, file)) {
      case platform::Created::made:
        made = std::move(candidate);
        return file;
      case platform::Created::exists:
        continue;
      case platform::Created::failed:
        return file;
    }
  }
  return file;
}

// The writer's process id when `name` is "<stem>-<pid>-<number>", as create_temporary
// names its files.
std::optional<std::uint64_t> writer_of(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem) || name.size() <= stem.size() || name[stem.size()] != '-')
    return std::nullopt;
  std::string_view rest = name.substr(stem.size() + 1);
  auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto digits = [](std::string_view s) {
    return !s.empty() && s.size() <= 19 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::string_view pid = rest.substr(0, dash);
  if (!digits(pid) || !digits(rest.substr(dash + 1))) return std::nullopt;
  long long value = std::stoll(std::string(pid));
  // Process ids are positive 32-bit numbers; anything else was not written by us.
  if (value <= 0 || value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

}  // namespace

std::optional<std::string> read_text_file(const fs::path& file, std::size_t max_bytes) {
  return platform::read_regular_file(file, max_bytes);
}

void make_folder_of(const fs::path& file) {
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
}

fs::path temp_sibling(const fs::path& target) {
  fs::path tmp = target;
  tmp.replace_extension("json.tmp");
  return tmp;
}

bool replace_file(const fs::path& target, std::string_view text) {
  fs::path tmp;
  platform::File out = create_temporary(target, tmp);
  if (!out.is_open()) return false;
  // Flushed before the rename: otherwise a crash soon after could leave the new name pointing
  // at an empty file.
  bool written = out.write_all(text) && out.sync();
  out.close();
  if (!written || !platform::replace_durably(tmp, target)) {
    (void)platform::remove_file(tmp);  // best effort
    return false;
  }
  return true;
}

void remove_stale_temporaries(const fs::path& folder, const std::vector<fs::path>& targets) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const fs::path& target : targets) {
      auto pid = writer_of(name, temp_sibling(target).filename().string());
      if (!pid || *pid == platform::process_id() || platform::process_runs(*pid)) continue;
      if (platform::regular_file_id(it->path()))
        (void)platform::remove_file(it->path());  // best effort
    }
  }
}

void write_json_file(const fs::path& target, const std::vector<Json>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) text += ',';
    text += compact_json(items[i]);
  }
  text += ']';
  (void)replace_file(target, text);
}

}  // namespace tf
