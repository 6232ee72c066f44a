#pragma once
// Where the engine lives, whether it is there, and what it can encode.
// All functions may be called from any thread; the ones that run the engine block the caller.

#include <filesystem>
#include <optional>
#include <string_view>

#include "formats/catalogue.h"

namespace tf {

std::filesystem::path engine_dir();  // created with parents on every call; failure ignored
// TFD_FFMPEG when set (as it is, never searched); else engine_dir()/"ffmpeg" when that is a
// file; else the first executable "ffmpeg" on the search path; else engine_dir()/"ffmpeg",
// which is then missing. Read anew at every call.
std::filesystem::path engine_path();
bool engine_present();  // engine_path() names a regular file (links followed)
// Depth-first search for a file named "ffmpeg" (ASCII case ignored) under `folder`, in the
// order the file system lists entries; folders are descended into, links to folders only when
// they lead to a folder inside `folder`.
std::optional<std::filesystem::path> find_engine_exe(const std::filesystem::path& folder);
// Runs `exe -version`; true when it started and exited with 0. Blocks the caller.
bool engine_runs(const std::filesystem::path& exe);
// The present engine's audio encoders (cached after the first non-empty listing). Blocks the
// caller while the engine runs; the cache lock is never held during the run.
EncoderSet engine_encoders();
void reset_encoder_cache();

// The audio encoder names in the output of `ffmpeg -hide_banner -encoders`.
EncoderSet parse_encoder_list(std::string_view listing);

}  // namespace tf
