#pragma once
// A lossy source that is already what the chosen format makes: its sound is copied into the
// output as it is, since encoding it again could only make it worse.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/result.h"
#include "convert/job.h"
#include "formats/catalogue.h"
#include "probe/probe.h"

namespace tf {

class EngineLocation;

// Whether `format` is one whose sources may be kept: MP3, M4A (AAC), OGG (Vorbis), OPUS.
bool keeps_lossy(const OutputFormat& format);

// Whether the source's audio track `track` is in `format`'s codec, at no more than `bitrate`
// kbps. A bitrate the engine does not state is read from the whole file's when the file holds
// nothing but that track (up to a 16th above `bitrate`, the container's own share); unknown,
// the source is encoded as usual.
bool already_in_format(const ProbeReport& source, std::uint64_t track, const OutputFormat& format,
                       std::uint32_t bitrate);

// `format` with its sound copied instead of encoded (same container, name and muxer options).
OutputFormat copied_format(const OutputFormat& format);

// How one job writes its sound: encoded as the options say, or copied.
struct LossyChoice {
  std::optional<ProbeReport> report;   // the engine's description of the source, when asked
  std::optional<OutputFormat> format;  // the copying format, when the sound is copied

  const ProbeReport* described() const { return report ? &*report : nullptr; }
  // `options` with the copying format in place of the chosen one, when there is one.
  JobOptions applied(const JobOptions& options) const;
};

// With `options.keep_lossy` and a format that keeps lossy sources, the engine describes the
// source (one run, stopped by `cancel`) and already_in_format decides. Fails only with
// kCancelled; a source the engine cannot describe is encoded as usual.
Result<LossyChoice> choose_lossy(const std::filesystem::path& source, const Item& item,
                                 const JobOptions& options, const platform::CancelFlag& cancel,
                                 const EngineLocation& engine);

}  // namespace tf
