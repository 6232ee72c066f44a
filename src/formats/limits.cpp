#include "formats/limits.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <span>
#include <utility>

#include "formats/catalogue.h"

namespace tf {

namespace {

struct KbpsRange {
  std::uint32_t min = 0, max = 0;  // max 0: no upper limit
};

// The bitrates an encoder accepts for sound at `rate` Hz with `channels` channels.
using RangeFn = KbpsRange (*)(std::uint32_t rate, std::uint32_t channels);

// libvorbis in managed (bitrate) mode, which is what "-b:a" asks for. Its setup tables change
// at rates between these points and scale with the channel count above two; the values are
// the lowest and highest whole kb/s it opened with (found by bisection, one to eight
// channels, at each point and on both sides of each step). Between two points the stricter
// of both holds. Above 50 kHz no managed mode opens at all.
struct VorbisPoint {
  std::uint32_t rate, min1, max1, min2, max2;
  std::uint32_t min6;  // six channels take a coupled 5.1 setup of their own (0: per channel)
};
constexpr std::array<VorbisPoint, 16> kVorbis = {{
    {8000, 8, 42, 12, 84, 0},
    {9000, 8, 50, 12, 100, 0},
    {11025, 12, 50, 16, 100, 0},
    {12000, 12, 50, 16, 100, 0},
    {15000, 12, 100, 16, 200, 0},
    {16000, 16, 100, 24, 200, 0},
    {19000, 16, 100, 24, 200, 0},
    {22050, 16, 90, 30, 180, 0},
    {24000, 16, 90, 30, 180, 0},
    {26000, 16, 190, 30, 380, 0},
    {32000, 30, 190, 36, 380, 0},
    {37800, 30, 190, 36, 380, 0},
    {40000, 30, 240, 36, 500, 84},
    {44100, 32, 240, 45, 500, 84},
    {48000, 32, 240, 45, 500, 84},
    {50000, 32, 240, 45, 500, 84},
}};

KbpsRange vorbis_at(const VorbisPoint& p, std::uint32_t channels) {
  if (channels <= 1) return {p.min1, p.max1};
  if (channels == 2) return {p.min2, p.max2};
  if (channels == 6 && p.min6 != 0) return {p.min6, 6 * p.max1};
  return {channels * p.min1, channels * p.max1};
}

KbpsRange vorbis_range(std::uint32_t rate, std::uint32_t channels) {
  const VorbisPoint* below = &kVorbis.front();
  const VorbisPoint* above = &kVorbis.back();
  for (const VorbisPoint& p : kVorbis) {
    if (p.rate <= rate) below = &p;
    if (p.rate >= rate && above->rate > p.rate) above = &p;
  }
  const KbpsRange a = vorbis_at(*below, channels), b = vorbis_at(*above, channels);
  return {std::max(a.min, b.min), std::min(a.max, b.max)};
}

// libmp3lame: MPEG-1 from 32 kHz, MPEG-2 from 16 kHz, MPEG-2.5 below; it lowers a bitrate
// above its version's highest without a word, so the table says it first.
KbpsRange mp3_range(std::uint32_t rate, std::uint32_t) {
  if (rate >= 32000) return {32, 320};
  if (rate >= 16000) return {8, 160};
  return {8, 64};
}

// mp2: MPEG-1 from 32 kHz; the half rates (MPEG-2) stop at 160 kb/s and refuse more.
KbpsRange mp2_range(std::uint32_t rate, std::uint32_t) {
  if (rate >= 32000) return {32, 384};
  return {8, 160};
}

// The engine's AAC encoder: at most 6144 bits per channel in a frame of 1024 samples; it
// clamps a higher bitrate to that with a warning.
KbpsRange aac_range(std::uint32_t rate, std::uint32_t channels) {
  return {1, static_cast<std::uint32_t>(std::uint64_t{6} * rate * std::max(1u, channels) / 1000)};
}

// libopus refuses more than 256 kb/s a channel.
KbpsRange opus_range(std::uint32_t, std::uint32_t channels) {
  return {1, 256 * std::max(1u, channels)};
}

struct EncoderLimits {
  std::string_view codec = {};
  // The rates it takes; the nearest is chosen for any other. Empty: any from min_rate to
  // max_rate (0: no bound).
  std::span<const std::uint32_t> rates = {};
  std::uint32_t min_rate = 0, max_rate = 0;
  std::uint32_t max_channels = 0;  // 0: no bound
  // The engine mixes a named layout down to what the encoder takes by itself.
  bool mixes_down = false;
  // The layouts it takes, indexed by channel count minus one (others are remapped to the one
  // with their count). Empty: every named layout.
  std::span<const std::string_view> layouts = {};
  bool takes_unnamed = false;  // sound whose channels have no layout
  RangeFn kbps = nullptr;
};

constexpr std::array<std::uint32_t, 9> kMp3Rates = {8000,  11025, 12000, 16000, 22050,
                                                    24000, 32000, 44100, 48000};
constexpr std::array<std::uint32_t, 6> kMp2Rates = {16000, 22050, 24000, 32000, 44100, 48000};
constexpr std::array<std::uint32_t, 13> kAacRates = {
    7350, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
constexpr std::array<std::uint32_t, 5> kOpusRates = {8000, 12000, 16000, 24000, 48000};
constexpr std::array<std::uint32_t, 3> kDolbyRates = {32000, 44100, 48000};
constexpr std::array<std::uint32_t, 9> kDtsRates = {8000,  11025, 12000, 16000, 22050,
                                                    24000, 32000, 44100, 48000};
// Opus's channel mapping family 1 (the Vorbis order), one layout per count; also the layout
// given to channels that have none.
constexpr std::array<std::string_view, 8> kOpusLayouts = {"mono", "stereo", "3.0", "quad",
                                                          "5.0",  "5.1",    "6.1", "7.1"};

// One row per encoder of the catalogue, as Debian's ffmpeg 5.1 takes them: the rates and
// layouts from "ffmpeg -h encoder=NAME", checked with a 0.3 s tone at 8 to 192 kHz, one, two,
// six and eight channels, every layout the engine names and every bitrate the catalogue offers
// (what opened, what failed, and the rate, channels and bitrate the output held). Encoders
// not listed (the PCM ones) take any sound.
constexpr std::array<EncoderLimits, 13> kLimits = {{
    {.codec = "libmp3lame",
     .rates = kMp3Rates,
     .max_channels = 2,
     .mixes_down = true,
     .kbps = mp3_range},
    {.codec = "aac", .rates = kAacRates, .max_channels = 8, .kbps = aac_range},
    {.codec = "flac", .max_rate = 655350, .max_channels = 8},
    // Opens nothing in managed mode below 8 or above 50 kHz; any layout, 255 channels, but
    // its bitrates are known up to eight.
    {.codec = "libvorbis",
     .min_rate = 8000,
     .max_rate = 50000,
     .max_channels = 8,
     .takes_unnamed = true,
     .kbps = vorbis_range},
    {.codec = "libopus",
     .rates = kOpusRates,
     .max_channels = 8,
     .layouts = kOpusLayouts,
     .kbps = opus_range},
    // Fails above 48 kHz and with more than two channels ("too many channels").
    {.codec = "wmav2", .max_rate = 48000, .max_channels = 2},
    {.codec = "alac", .max_channels = 8, .mixes_down = true},
    {.codec = "ac3", .rates = kDolbyRates, .max_channels = 6, .mixes_down = true},
    {.codec = "eac3", .rates = kDolbyRates, .max_channels = 6, .mixes_down = true},
    {.codec = "dca", .rates = kDtsRates, .max_channels = 6, .mixes_down = true},
    {.codec = "mp2", .rates = kMp2Rates, .max_channels = 2, .mixes_down = true, .kbps = mp2_range},
    {.codec = "wavpack", .max_channels = 8},
    {.codec = "tta", .max_channels = 8},
}};

const EncoderLimits kAnything = {.takes_unnamed = true};

const EncoderLimits& limits_of(std::string_view codec) {
  for (const EncoderLimits& l : kLimits)
    if (l.codec == codec) return l;
  return kAnything;
}

std::uint32_t leading_number(std::string_view s) {
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() ? n : 0;
}

std::uint32_t nearest(std::span<const std::uint32_t> rates, std::uint32_t rate) {
  std::uint32_t best = rates.front();
  for (std::uint32_t r : rates) {
    const auto d = [rate](std::uint32_t x) { return x > rate ? x - rate : rate - x; };
    if (d(r) < d(best) || (d(r) == d(best) && r > best)) best = r;
  }
  return best;
}

// The rate the encoder will get for sound at `rate`.
std::uint32_t fitted_rate(const EncoderLimits& l, std::uint32_t rate) {
  if (!l.rates.empty()) return nearest(l.rates, rate);
  if (l.max_rate != 0 && rate > l.max_rate) {
    // A multiple of 44.1 kHz goes to 44.1 kHz (no fractional resampling), others to 48 kHz.
    const std::uint32_t down = rate % 44100 == 0 ? 44100 : 48000;
    return std::min(down, l.max_rate);
  }
  if (rate < l.min_rate) return l.min_rate;
  return rate;
}

// Channels without a layout, mixed into `channels` (one or two): even ones left, odd ones
// right, each side scaled so it cannot clip.
std::string unnamed_mix(std::uint32_t from, std::uint32_t channels) {
  std::string left, right;
  for (std::uint32_t c = 0; c < from; ++c) {
    std::string& side = channels == 1 || c % 2 == 0 ? left : right;
    side += (side.empty() ? "" : "+") + ("c" + std::to_string(c));
  }
  if (channels == 1) return "pan=mono|c0<" + left;
  return "pan=stereo|FL<" + left + "|FR<" + right;
}

}  // namespace

std::uint32_t layout_channels(std::string_view name) {
  // As the engine names them.
  static constexpr std::pair<std::string_view, std::uint32_t> kLayouts[] = {
      {"mono", 1},       {"stereo", 2},
      {"downmix", 2},    {"2.1", 3},
      {"3.0", 3},        {"3.0(back)", 3},
      {"3.1", 4},        {"4.0", 4},
      {"quad", 4},       {"quad(side)", 4},
      {"4.1", 5},        {"5.0", 5},
      {"5.0(side)", 5},  {"5.1", 6},
      {"5.1(side)", 6},  {"6.0", 6},
      {"6.0(front)", 6}, {"hexagonal", 6},
      {"6.1", 7},        {"6.1(back)", 7},
      {"6.1(front)", 7}, {"7.0", 7},
      {"7.0(front)", 7}, {"7.1", 8},
      {"7.1(wide)", 8},  {"7.1(wide-side)", 8},
      {"7.1(top)", 8},   {"octagonal", 8},
      {"cube", 8},       {"hexadecagonal", 16},
      {"22.2", 24},
  };
  for (const auto& [layout, n] : kLayouts)
    if (layout == name) return n;
  return 0;
}

SourceShape source_shape(std::string_view codec, std::string_view rate, std::string_view channels) {
  SourceShape s;
  s.rate = leading_number(rate);
  s.dsd = codec.starts_with("dsd_");
  if (const std::uint32_t named = layout_channels(channels)) {
    s.channels = named;
    s.layout = std::string(channels);
    return s;
  }
  // "10 channels" has no layout; "2 channels (FC+LFE)" names its channels.
  s.channels = leading_number(channels);
  if (channels.find('(') != std::string_view::npos) s.layout = std::string(channels);
  return s;
}

AudioFit fit_audio(const OutputFormat& format, const QualityChoice& chosen,
                   const SourceShape& source) {
  AudioFit fit;
  if (format.codec == "copy" || format.id == "amr") return fit;
  const EncoderLimits& l = limits_of(format.codec);

  // DSD decodes at 352.8 kHz and more, with its noise shaped above hearing: 88.2 kHz keeps all
  // that is heard, in every PCM format.
  const std::uint32_t asked = chosen.sample_rate != 0 ? chosen.sample_rate : source.rate;
  std::uint32_t rate = asked;
  if (source.dsd && chosen.sample_rate == 0 && source.rate > 88200) rate = 88200;
  if (rate != 0) rate = fitted_rate(l, rate);
  if (rate != asked) fit.rate = rate;

  std::uint32_t channels = chosen.channels != 0 ? chosen.channels : source.channels;
  const bool unnamed = chosen.channels == 0 && source.layout.empty() && channels > 0;
  const std::uint32_t most = l.max_channels != 0 ? l.max_channels : channels;
  if (unnamed && channels <= std::min<std::uint32_t>(most, kOpusLayouts.size()) &&
      !l.takes_unnamed) {
    // The usual layout of that many channels, given without moving a sample.
    std::string map;
    for (std::uint32_t c = 0; c < channels; ++c) map += (c ? "|" : "") + std::to_string(c);
    fit.filter =
        "channelmap=map=" + map + ":channel_layout=" + std::string(kOpusLayouts[channels - 1]);
  } else if (unnamed && (!l.takes_unnamed || channels > most)) {
    // Nothing says which channel is where: the engine cannot mix them down or remap them.
    const std::uint32_t to = std::min<std::uint32_t>(2, most);
    fit.filter = unnamed_mix(channels, to);
    channels = to;
  } else if (channels > most) {
    if (!l.mixes_down) fit.channels = most;
    channels = most;
  } else if (!l.layouts.empty() && channels > 0 && channels <= l.layouts.size() &&
             chosen.channels == 0 && !source.layout.empty() &&
             std::find(l.layouts.begin(), l.layouts.end(), source.layout) == l.layouts.end()) {
    fit.filter = "aformat=channel_layouts=" + std::string(l.layouts[channels - 1]);
  }

  if (chosen.bitrate != 0 && l.kbps && rate != 0 && channels != 0) {
    const KbpsRange r = l.kbps(rate, channels);
    std::uint32_t b = std::max(chosen.bitrate, r.min);
    if (r.max != 0) b = std::min(b, r.max);
    if (b != chosen.bitrate) fit.bitrate = b;
  }
  return fit;
}

}  // namespace tf
