#pragma once
// What each encoder of the catalogue takes (sample rates, channels, channel layouts, bitrates
// at a given rate and channel count), and how a source's sound is made to fit one: resampled,
// mixed down, given a layout, or converted at a bitrate the encoder accepts.
//
// Plain functions over a fixed table (limits.cpp, with how each row was checked); the shape
// parser reads the engine's description of a stream, so it is bounded by the text it gets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tf {

struct OutputFormat;

// A source stream's sound, as the engine describes it.
struct SourceShape {
  std::uint32_t rate = 0;      // Hz; 0 when not said
  std::uint32_t channels = 0;  // 0 when not said
  std::string layout = {};     // the engine's name ("stereo", "5.1(side)"); empty when it has none
  bool dsd = false;            // one-bit sound (DSF, DFF): decoded at a rate no PCM file keeps
};

// The channel count of a layout the engine names ("stereo", "5.1(side)"); 0 for any other text.
std::uint32_t layout_channels(std::string_view name);

// From a stream's description: its codec ("dsd_lsbf_planar"), rate ("44100 Hz") and channels
// ("5.1(side)", "mono", "10 channels", which is a count without a layout).
SourceShape source_shape(std::string_view codec, std::string_view rate, std::string_view channels);

// The quality a batch chose (0: the source's own, or none).
struct QualityChoice {
  std::uint32_t bitrate = 0;  // kb/s
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
};

// What a conversion changes so that the encoder takes the sound. Zero and empty: nothing.
struct AudioFit {
  std::uint32_t rate = 0;      // "-ar" instead of the chosen one
  std::uint32_t channels = 0;  // "-ac" instead of the chosen one
  std::uint32_t bitrate = 0;   // "-b:a" (kb/s) instead of the chosen one
  std::string filter = {};     // appended to the conversion's filter chain
  bool any() const { return rate != 0 || channels != 0 || bitrate != 0 || !filter.empty(); }
};

// The fit of `source` for `format` at `chosen`; nothing for "copy" and for formats whose own
// arguments fix the shape (AMR). Never fails: what is not known is left to the engine.
AudioFit fit_audio(const OutputFormat& format, const QualityChoice& chosen,
                   const SourceShape& source);

}  // namespace tf
