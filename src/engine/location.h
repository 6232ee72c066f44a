#pragma once
// Where the engine lives, whether it is there, and what it can encode.
// All functions may be called from any thread; the ones that run the engine block the caller.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "formats/catalogue.h"

namespace tf {

// How long the engine may take to list its encoders before it is stopped. A real engine
// needs a fraction of a second; get_state waits on the listing, so a hung engine must not
// hold the window's state back for long.
inline constexpr std::chrono::milliseconds kEncoderListTimeLimit{10000};
// How long a newly installed engine may take to answer "-version" before it counts as not
// running. Its first start may be slow (a cold disk, a freshly unpacked file being scanned),
// and nobody waits on it but the installation, which holds the install lock meanwhile.
inline constexpr std::chrono::milliseconds kEngineCheckTimeLimit{30000};

class FileReader;

// Where the program's engine is, one per app. Safe from any thread.
class EngineLocation {
 public:
  // `override_path`: TFD_FFMPEG's value at start, used as it is; `folder`: the folder the
  // program installs its own engine into.
  // `reader`: the engine's library in a program of our own (probe/reader.h), which reads a
  // file's description first when given; it outlives this object.
  EngineLocation(std::optional<std::filesystem::path> override_path, std::filesystem::path folder,
                 FileReader* reader = nullptr);

  std::filesystem::path folder() const;  // created with parents on every call; failure ignored
  // The override when set (as it is, never searched); else the engine file in folder()
  // ("ffmpeg", "ffmpeg.exe" on Windows) when that is a file; else the system's engine where
  // the platform has one (Linux: the first executable "ffmpeg" on the search path); else the
  // engine folder's file, which is then missing. Worked out anew at every call: nothing is
  // remembered.
  std::filesystem::path path() const;
  bool present() const;  // path() names a regular file (links followed)
  // The present engine's audio encoders, cached after the first non-empty listing. Blocks the
  // caller while the engine runs, at most `time_limit`: an engine still at it then is stopped.
  // A listing that fails (the engine does not start, hangs, floods its output or lists
  // nothing) gives the empty set, which is never cached: the next call asks the engine again.
  // One listing runs at a time, and a caller that comes while one runs waits for it and takes
  // its result, failed or not, so a hung engine holds each caller back one limit at most. The
  // cache lock is never held during the run.
  EncoderSet encoders(std::chrono::milliseconds time_limit = kEncoderListTimeLimit) const;
  // Forgets the listing, for an engine that was just installed.
  void forget_encoders() const;
  FileReader* reader() const { return reader_; }

 private:
  std::optional<std::filesystem::path> override_;
  std::filesystem::path folder_;
  FileReader* const reader_;
  mutable std::mutex listing_mutex_;  // held while the engine lists its encoders
  mutable std::mutex cache_mutex_;
  mutable std::optional<EncoderSet> cache_;  // guarded by cache_mutex_
  // The listings run so far and the last one's result, for the callers that waited for it
  // (guarded by cache_mutex_; the result is dropped with the cache).
  mutable std::uint64_t listings_ = 0;
  mutable std::optional<EncoderSet> last_listing_;
};

// Depth-first search for a file named like the engine ("ffmpeg", "ffmpeg.exe" on Windows;
// ASCII case ignored) under `folder`, in the
// order the file system lists entries; folders are descended into, links to folders only when
// they lead to a folder inside `folder`.
std::optional<std::filesystem::path> find_engine_exe(const std::filesystem::path& folder);
// Runs `exe -version`; true when it started and exited with 0 within `time_limit` (an engine
// still running then is stopped). Blocks the caller.
bool engine_runs(const std::filesystem::path& exe,
                 std::chrono::milliseconds time_limit = kEngineCheckTimeLimit);

// The audio encoder names in the output of `ffmpeg -hide_banner -encoders`.
EncoderSet parse_encoder_list(std::string_view listing);

}  // namespace tf
