#pragma once
// Downloading and installing the engine.
//
// A run: take the app's install lock (runs never overlap; a waiting run is queued),
// answer "ready" at once when the engine is present, else try each source in order: download
// the archive to "ffmpeg-download.<ext>" in the engine folder chunk by chunk, check its
// announced length, unpack it with bsdtar into "unpack", find the engine inside, move it into
// place with mode 0755 and check that it runs. Progress goes out as "engine" events through
// the logging sender, at most one per 0.2 s per attempt; the failure of the last attempt
// travels only in the final "error" event.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/texts.h"

namespace tf {

class EngineLocation;
class EventChannel;
class HttpClient;

// Makes `engine` present with the given sources, tried in order, installing into its folder.
// `install_lock` is the app's install lock, held for the whole run, so runs never overlap (a
// waiting run is queued). Blocks the calling (background) thread for the whole run, including the
// wait for the lock. Fails only with kEngineDownloadFailed (engine/texts.h).
Status ensure_engine(std::mutex& install_lock, const EngineLocation& engine,
                     const EventChannel& events, const HttpClient& http,
                     const std::vector<std::string>& sources);

// The engine inside an unpacked archive: what find_engine_exe finds there, as a regular file
// inside `unpack` (a link only when it stays inside). Reads the folder; changes nothing.
std::optional<std::filesystem::path> find_unpacked_engine(const std::filesystem::path& unpack);

// The archive's file name for a source address: "ffmpeg-download" plus the address's archive
// suffix (".zip", ".tar.xz", ...), ".zip" when it has none we know. bsdtar reads the format
// from the content; the name only keeps the folder readable.
std::string engine_archive_name(const std::string& source_url);

}  // namespace tf
