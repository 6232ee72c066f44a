#pragma once
// Where the engine lives, whether it is there, and what it can encode.
// All functions may be called from any thread; the ones that run the engine block the caller.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "formats/catalogue.h"

namespace tf {

// Where the program's engine is, one per app. Safe from any thread.
class EngineLocation {
 public:
  // `override_path`: TFD_FFMPEG's value at start, used as it is; `folder`: the folder the
  // program installs its own engine into.
  EngineLocation(std::optional<std::filesystem::path> override_path, std::filesystem::path folder);

  std::filesystem::path folder() const;  // created with parents on every call; failure ignored
  // The override when set (as it is, never searched); else the engine file in folder()
  // ("ffmpeg", "ffmpeg.exe" on Windows) when that is a file; else the system's engine where
  // the platform has one (Linux: the first executable "ffmpeg" on the search path); else the
  // engine folder's file, which is then missing. Worked out anew at every call: nothing is
  // remembered.
  std::filesystem::path path() const;
  bool present() const;  // path() names a regular file (links followed)
  // The present engine's audio encoders, cached after the first non-empty listing. Blocks the
  // caller while the engine runs; one listing runs at a time, and a caller that comes while
  // one runs waits for it and takes its result. The cache lock is never held during the run.
  EncoderSet encoders() const;
  // Forgets the listing, for an engine that was just installed.
  void forget_encoders() const;

 private:
  std::optional<std::filesystem::path> override_;
  std::filesystem::path folder_;
  mutable std::mutex listing_mutex_;  // held while the engine lists its encoders
  mutable std::mutex cache_mutex_;
  mutable std::optional<EncoderSet> cache_;  // guarded by cache_mutex_
};

// Depth-first search for a file named like the engine ("ffmpeg", "ffmpeg.exe" on Windows;
// ASCII case ignored) under `folder`, in the
// order the file system lists entries; folders are descended into, links to folders only when
// they lead to a folder inside `folder`.
std::optional<std::filesystem::path> find_engine_exe(const std::filesystem::path& folder);
// Runs `exe -version`; true when it started and exited with 0. Blocks the caller.
bool engine_runs(const std::filesystem::path& exe);
// The present engine's audio encoders (cached after the first non-empty listing). Blocks the
// caller while the engine runs; the cache lock is never held during the run.

// The audio encoder names in the output of `ffmpeg -hide_banner -encoders`.
EncoderSet parse_encoder_list(std::string_view listing);

}  // namespace tf
