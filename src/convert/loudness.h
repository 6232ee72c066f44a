#pragma once
// Even loudness (EBU R128) in two engine passes: the first measures the chosen track (decode
// only, no output file), the second converts it with one linear gain that reaches the target
// or stops at the true-peak ceiling, whichever comes first. Never a compressor: the engine's
// `loudnorm` is given the measured values and linear mode, and its own summary of the second
// pass must say it stayed linear.
//
// The pieces here are plain functions (the job runs the engine); the summary parser reads
// engine output and is fuzzed (fuzz/loudnorm_report.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tf {

struct OutputFormat;

// No output goes above this true peak, in dBTP: one decibel of headroom keeps a lossy
// encoder's overshoot and a player's resampling from clipping.
inline constexpr double kTruePeakCeiling = -1.0;

// Where a gain held back by the ceiling stops, below it: the engine prints its measurements
// rounded to hundredths, and a gain computed from rounded values must not land a hair above.
inline constexpr double kCeilingMargin = 0.05;

// The summary `loudnorm` prints at the end of a run ("print_format=json"). A member the
// engine gives as "-inf" (silence) or leaves out is NaN.
struct LoudnormReport {
  double input_i = 0;       // integrated loudness, LUFS
  double input_tp = 0;      // true peak, dBTP
  double input_lra = 0;     // loudness range, LU
  double input_thresh = 0;  // the gating threshold, LUFS
  double target_offset = 0;
  std::string normalization_type;  // "linear" or "dynamic"
};

// The last `loudnorm` summary in the engine's description of a run (its info lines, as
// EngineLog keeps them). nullopt when there is none, or it is not one JSON object of text
// members. Bounded by the text it is given; never throws.
std::optional<LoudnormReport> parse_loudnorm_report(std::string_view description);

// How one file is brought to its target.
struct LoudnessPlan {
  int target = 0;           // LUFS
  double gain = 0;          // dB, applied to every sample alike
  bool limited = false;     // the ceiling held the gain below what the target needs
  bool by_loudnorm = true;  // false: a plain volume filter (values outside loudnorm's ranges)
  LoudnormReport measured;
};

// What a "done" event tells of the plan: `target`, `gain` (dB), `limited`, and the source's
// `measured_i` (LUFS) and `measured_tp` (dBTP).
Json plan_summary(const LoudnessPlan& plan);

// The plan for a measured source; nullopt when it holds nothing to measure (silence: no
// integrated loudness or true peak), which is then converted as it is. `overshoot`: how far
// above its input's true peak the encoder's output may go, in dB, kept below the ceiling too.
std::optional<LoudnessPlan> plan_loudness(int target, const LoudnormReport& measured,
                                          double overshoot = 0);

// The overshoot of the format's encoder, in dB: Opus rebuilds sharp peaks higher than it was
// given them (-0.8 dBTP from real music, -0.5 from square-wave bursts, out of a gain that aimed
// at -1.05), so its outputs keep a decibel more; 0 for the rest.
double encoder_overshoot(const OutputFormat& format);

// The rate and channel count the conversion fixes (0: the source's own), as the settings or
// the format's own arguments ("-ar", "-ac") fix them. Loudness is measured and applied after
// these changes: a mix down to mono is quieter than its stereo source.
struct AudioShape {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
};
AudioShape fixed_shape(const OutputFormat& format, std::uint32_t sample_rate,
                       std::uint32_t channels);

// The first pass's filter chain ("-af"): the fixed shape, then loudnorm measuring.
std::string measure_filter(int target, const AudioShape& shape);

// The number of channels a stream has as the engine describes its layout ("stereo", "5.1(side)",
// "7.1", "6 channels"); 0 when it is not one it names.
std::uint32_t channel_count(std::string_view described);

// What is written once the source's channel count is known: the fixed shape, with the channels
// the encoder folds a wider source into (MP3 and MP2 take two, AC3 six) fixed too, so that the
// fold is made before the measurement rather than after it. `ebur128`: more than six channels
// are kept, which loudnorm does not measure (it ignores those past the sixth); the engine's
// ebur128 filter measures them all and a plain volume gain applies the plan.
struct WrittenShape {
  AudioShape shape;
  bool ebur128 = false;
};
WrittenShape written_shape(const OutputFormat& format, const AudioShape& fixed,
                           std::uint32_t source_channels);

// The first pass's filter chain for such a shape: as measure_filter, or the shape, then ebur128
// measuring with its true peak.
std::string written_measure_filter(int target, const WrittenShape& written);

// The summary `ebur128` prints at the end of a run, as a LoudnormReport (integrated loudness,
// true peak, loudness range and its gate); nullopt when there is none. Bounded by the text it
// is given; never throws.
std::optional<LoudnormReport> parse_ebur128_report(std::string_view description);

// The second pass's filter chain: the fixed shape, the gain (loudnorm in linear mode with the
// measured values, or volume), then a resampling to `out_rate` (the chosen rate, else the
// source's), so that the output never keeps the 192 kHz loudnorm works at inside.
std::string gain_filter(const LoudnessPlan& plan, const AudioShape& shape, std::uint32_t out_rate);

// A stream's rate as the engine describes it ("48000 Hz"); 0 when it is not one.
std::uint32_t rate_of(std::string_view described);

}  // namespace tf
