#include "convert/keep_lossy.h"

#include <array>
#include <charconv>
#include <string_view>
#include <utility>

#include "platform/process.h"

namespace tf {

namespace {

// The format's id and the engine's name for the codec its files hold.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kLossyCodecs = {{
    {"mp3", "mp3"},
    {"m4a", "aac"},
    {"ogg", "vorbis"},
    {"opus", "opus"},
}};

// The share of the chosen bitrate (1 / N) a container may add to its sound's own.
constexpr std::uint32_t kContainerShare = 16;

std::string_view codec_of(const OutputFormat& format) {
  for (auto [id, codec] : kLossyCodecs)
    if (format.id == id) return codec;
  return {};
}

// "128 kb/s" -> 128; 0 when it says no number.
std::uint32_t kbps_of(std::string_view text) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && std::string_view(end, text.data() + text.size() - end) == " kb/s" ? v
                                                                                                : 0;
}

}  // namespace

bool keeps_lossy(const OutputFormat& format) {
  return !codec_of(format).empty();
}

bool already_in_format(const ProbeReport& source, std::uint64_t track, const OutputFormat& format,
                       std::uint32_t bitrate) {
  const std::string_view codec = codec_of(format);
  if (codec.empty() || bitrate == 0 || track >= source.tracks.size()) return false;
  const AudioTrack& t = source.tracks[track];
  if (t.codec != codec) return false;
  if (const std::uint32_t kbps = kbps_of(t.kbps); kbps != 0) return kbps <= bitrate;
  // The whole file's rate counts the container too (pages, headers, tags: a few per cent
  // for a song, more for a short clip); that much above the chosen quality is the same sound.
  if (source.video || source.tracks.size() != 1 || source.kbps == 0) return false;
  return source.kbps <= bitrate + bitrate / kContainerShare;
}

OutputFormat copied_format(const OutputFormat& format) {
  OutputFormat copied = format;
  copied.codec = "copy";
  copied.bitrates.clear();
  return copied;
}

}  // namespace tf

namespace tf {

JobOptions LossyChoice::applied(const JobOptions& options) const {
  JobOptions own = options;
  if (format) {
    own.format = &*format;
    own.bitrate = 0;
  }
  return own;
}

Result<LossyChoice> choose_lossy(const std::filesystem::path& source, const Item& item,
                                 const JobOptions& options, const platform::CancelFlag& cancel,
                                 const EngineLocation& engine) {
  LossyChoice choice;
  if (!options.keep_lossy || !keeps_lossy(*options.format)) return choice;
  Result<ProbeReport> report = read_report(source, engine, kProbeTimeLimit, &cancel);
  if (cancel.is_set()) return fail(std::string(kCancelled));
  if (!report) return choice;
  if (already_in_format(*report, item.track, *options.format, options.bitrate))
    choice.format = copied_format(*options.format);
  choice.report = std::move(*report);
  return choice;
}

}  // namespace tf
