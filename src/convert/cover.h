#pragma once
// The source's cover in a conversion: where each format keeps it, the engine's arguments that
// carry it, and the files an Ogg cover is written to for the engine to read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tf {

struct JobOptions;
struct JobServices;
struct OutputFormat;
struct ProbeReport;
class UnfinishedOutputs;
namespace platform {
class CancelFlag;
class File;
}  // namespace platform

// Where a format keeps the source's cover (with "Keep title & tags" on): as an attached
// picture (MP3, M4A, M4R, ALAC, FLAC), as a METADATA_BLOCK_PICTURE comment (Ogg Vorbis, Opus,
// whose muxer takes no picture stream), or nowhere.
enum class CoverPlace { none, attached, comment };
CoverPlace cover_place(const OutputFormat& format);

// The source's cover in the engine's arguments.
struct CoverArgs {
  std::optional<std::uint64_t> stream = {};  // the picture stream
  // How that stream is written: "copy" (byte for byte), or "png" for a picture the container
  // does not take as it is (a GIF in MP4 or FLAC).
  std::string codec = "copy";
  std::string metadata_file = {};  // an ffmetadata file whose global tags carry it
};

// The picture as a METADATA_BLOCK_PICTURE value (base64 of the FLAC picture block, front
// cover); nullopt when it is too large for the block (16 MiB).
std::optional<std::string> picture_block(std::string_view picture, std::string_view mime,
                                         std::uint32_t width, std::uint32_t height);
// An ffmetadata file whose only tag is METADATA_BLOCK_PICTURE = `block`.
std::string picture_metadata_file(std::string_view block);

// The cover's part of a job: the engine's arguments and the files written for them, deleted
// (and cleared from the unfinished record) when the job ends, however it ends.
struct CoverFiles {
  CoverArgs args;
  std::vector<std::filesystem::path> files;
  UnfinishedOutputs* unfinished = nullptr;
  bool recalled = false;  // the picture stream is the one the probe saw, not asked again

  CoverFiles() = default;
  CoverFiles(CoverFiles&& other) noexcept;
  CoverFiles& operator=(CoverFiles&&) = delete;
  ~CoverFiles();

  // A new file of its own in `folder`, open in `file` and entered in the unfinished record;
  // empty on failure.
  std::filesystem::path create(const std::filesystem::path& folder, std::string_view suffix,
                               platform::File& file);
  void remove(const std::filesystem::path& f);
};

// What the job needs to carry the source's cover into `format` (nothing when tags are not
// kept, the format keeps no picture, or the source has none it can take). `described`: the
// engine's description of the source from a pass that already ran, if any.
// Fails only with kCancelled; any other trouble leaves the output without a picture.
Result<CoverFiles> prepare_cover(const std::filesystem::path& source, const OutputFormat& format,
                                 const JobOptions& options, const ProbeReport* described,
                                 const platform::CancelFlag& cancel, const JobServices& services);

}  // namespace tf
