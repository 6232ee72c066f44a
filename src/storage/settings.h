#pragma once
// The user's settings: the record, its JSON form and settings.json, and the shared instance.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tf {

// A folder whose new files are converted as they arrive (watch/), as the settings keep it.
struct WatchedFolder {
  std::string path;  // platform::path_text of an absolute folder
  bool subfolders = false;
  bool operator==(const WatchedFolder&) const = default;
};
// The most folders the `watch` setting holds, and the longest path it takes (bytes).
inline constexpr std::size_t kMaxWatchedFolders = 20;
inline constexpr std::size_t kMaxWatchedPathBytes = 4096;

struct Settings {
  std::string folder;  // default: the user's Music folder + "/Tonefold"; see defaults()
  std::string save_mode = "folder";
  std::string format = "mp3";
  std::uint32_t bitrate = 192;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint64_t parallel = 3;
  bool keep_tags = true;
  std::string theme = "light";
  // Settings added after the first nine follow them in the file, in get_state and in
  // save_settings, with the same checks and load rules.
  bool keep_folders = true;  // outputs of a folder's files keep its subfolders
  // Even loudness: the target in LUFS, 0 (off), -23, -16 or -14 (valid_loudness_target). A file
  // may hold another integer (a later version's target); the conversion takes that as off.
  std::int32_t loudness = 0;
  // An output that exists already: "rename" (a free name beside it), "skip" (an output not
  // older than its source stands) or "replace". A file may hold another text (a later
  // version's rule); the conversion takes that as "rename".
  std::string existing = "rename";
  bool side_files = true;  // the album's pictures and a track's lyrics go with its output
  // The source after a good conversion: "keep" or "trash" (any other text: kept).
  std::string after = "keep";
  bool keep_lossy = false;  // a lossy source already in the chosen format is copied, not encoded
  // Watched folders, in the order they were added; a patch holds each path once.
  std::vector<WatchedFolder> watch;

  // The defaults, with `output_folder` (the run's default output folder) as the folder.
  static Settings defaults(const std::filesystem::path& output_folder);
  bool operator==(const Settings&) const = default;
};

// The sample rates the setting takes, in Hz, ascending; 0 keeps the source's.
inline constexpr std::array kSampleRates = {0u,     8000u,  11025u, 16000u, 22050u,
                                            32000u, 44100u, 48000u, 88200u, 96000u};

// The loudness targets a person can choose, in LUFS: -23 (broadcast), -16 (speech, podcasts),
// -14 (music streaming); 0 is off.
bool valid_loudness_target(std::int64_t target);

// The keys in their fixed order: the first nine, then the later ones.
nlohmann::ordered_json settings_to_json(const Settings& s);
// The exact bytes of settings.json: pretty-printed, two-space indent, no final newline.
std::string settings_file_text(const Settings& s);
// The settings file is a few hundred bytes; a file above this size is not read (defaults).
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

// Parses settings.json; a missing key takes its value from `defaults`. Any fault (not JSON,
// wrong type, out of range, duplicate key, trailing text) gives nullopt: a partly valid file
// is never partly used.
std::optional<Settings> parse_settings(std::string_view text, const Settings& defaults);

// Merges the members of a patch from the page that pass their field's check; every other
// member (and a patch that is not an object) leaves the record alone.
void apply_patch(Settings& s, const Json& patch);

// Reads `file` (settings.json in the data folder); `defaults` on any failure (missing, not a
// regular file, larger than kMaxSettingsFileBytes, not valid).
Settings load_settings(const std::filesystem::path& file, const Settings& defaults);

// The one Settings instance of the app, behind its lock, saved to `file`.
class SharedSettings {
 public:
  SharedSettings(Settings s, std::filesystem::path file)
      : settings_(std::move(s)), file_(std::move(file)) {}

  Settings copy() const;
  // Merges the accepted members of `patch`, writes settings.json (failure ignored) and
  // returns the whole record in JSON form. Holds the lock across merge and write.
  nlohmann::ordered_json save(const Json& patch);

 private:
  mutable std::mutex mutex_;
  Settings settings_;
  const std::filesystem::path file_;
};

}  // namespace tf
