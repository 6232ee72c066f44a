#include "convert/loudness.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "base/json_text.h"
#include "base/text.h"
#include "formats/catalogue.h"
#include "formats/limits.h"

namespace tf {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A number as the engine's filters read it: fixed, two decimals, never the locale's comma.
std::string decimal(double v) {
  std::array<char, 64> buf{};
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, 2);
  return ec == std::errc() ? std::string(buf.data(), end) : std::string("0");
}

// A member of the summary: the engine writes each number as text ("-23.05", "-inf").
double member(const Json& summary, const char* key) {
  auto it = summary.find(key);
  if (it == summary.end() || !it->is_string()) return kNaN;
  const std::string& s = it->get_ref<const std::string&>();
  double v = kNaN;
  const char* first = s.data();
  const char* last = s.data() + s.size();
  auto [stop, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || stop != last) return kNaN;
  return std::isfinite(v) ? v : kNaN;
}

std::optional<std::uint32_t> own_value(const OutputFormat& format, std::string_view option) {
  for (std::size_t i = 0; i + 1 < format.extra_args.size(); ++i) {
    if (format.extra_args[i] != option) continue;
    std::uint32_t v = 0;
    const std::string_view s = format.extra_args[i + 1];
    auto [stop, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && stop == s.data() + s.size()) return v;
  }
  return std::nullopt;
}

// "aformat=..." for the fixed shape, with its separating comma; empty when nothing is fixed.
// The mix is made in floating point in both passes alike: the engine mixes channels down 3 dB
// quieter into integer samples than into floating-point ones, so a mix whose sample format
// were left to each pass's negotiation could be measured at one level and written at another.
std::string shape_filter(const AudioShape& shape) {
  std::string f;
  if (shape.rate != 0) f += ":sample_rates=" + std::to_string(shape.rate);
  const char* layout = shape.channels == 1   ? "mono"
                       : shape.channels == 2 ? "stereo"
                       : shape.channels == 6 ? "5.1"
                                             : nullptr;
  if (layout) f += std::string(":channel_layouts=") + layout;
  return f.empty() ? f : "aformat=sample_fmts=dbl" + f + ",";
}

bool within(double v, double low, double high) {
  return std::isfinite(v) && v >= low && v <= high;
}

}  // namespace

std::optional<LoudnormReport> parse_loudnorm_report(std::string_view description) {
  // The engine prints the summary after a line of the filter's own context
  // ("[Parsed_loudnorm_0 @ 0x...]"), as an object whose first and last lines are "{" and "}".
  const std::size_t mark = description.rfind("[Parsed_loudnorm_");
  if (mark == std::string_view::npos) return std::nullopt;
  const std::size_t open = description.find("\n{", mark);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = description.find("\n}", open);
  if (close == std::string_view::npos) return std::nullopt;
  const JsonText parsed = parse_json_text(description.substr(open + 1, close + 2 - (open + 1)));
  if (parsed.fault != JsonFault::none || !parsed.value.is_object()) return std::nullopt;
  const Json& s = parsed.value;
  for (const auto& [key, value] : s.items())
    if (!value.is_string()) return std::nullopt;
  LoudnormReport r;
  r.input_i = member(s, "input_i");
  r.input_tp = member(s, "input_tp");
  r.input_lra = member(s, "input_lra");
  r.input_thresh = member(s, "input_thresh");
  r.target_offset = member(s, "target_offset");
  if (auto it = s.find("normalization_type"); it != s.end())
    r.normalization_type = text::utf8_lossy(
        text::first_chars(text::utf8_lossy(it->get_ref<const std::string&>()), 32));
  return r;
}

std::optional<LoudnessPlan> plan_loudness(int target, const LoudnormReport& m, double overshoot) {
  if (!std::isfinite(m.input_i) || !std::isfinite(m.input_tp)) return std::nullopt;
  LoudnessPlan p;
  p.target = target;
  p.measured = m;
  const double wanted = target - m.input_i;
  // The most gain the peak allows.
  const double room = kTruePeakCeiling - std::max(0.0, overshoot) - m.input_tp;
  p.limited = wanted > room;
  p.gain = p.limited ? room - kCeilingMargin : wanted;
  // loudnorm stays linear only for values inside its option ranges, with a loudness range
  // above 0 and within the range target, and a threshold other than its "unset" -70; outside
  // those it would fall back to its dynamic mode, so plain volume does the same gain instead.
  const double level = m.input_i + p.gain;
  p.by_loudnorm = within(m.input_i, -99, -0.01) && within(m.input_tp, -99, 99) &&
                  within(m.input_lra, 0.01, 50) && within(m.input_thresh, -99, 0) &&
                  m.input_thresh != -70 && within(level, -70, -5) &&
                  m.input_tp + p.gain <= kTruePeakCeiling;
  return p;
}

double encoder_overshoot(const OutputFormat& format) {
  return format.codec == "libopus" ? 1.0 : 0;
}

Json plan_summary(const LoudnessPlan& p) {
  // Rounded to hundredths; a value that rounds to zero is 0, never "-0.0".
  auto hundredths = [](double v) { return std::round(v * 100) / 100 + 0.0; };
  return {{"target", p.target},
          {"gain", hundredths(p.gain)},
          {"limited", p.limited},
          {"measured_i", hundredths(p.measured.input_i)},
          {"measured_tp", hundredths(p.measured.input_tp)}};
}

AudioShape fixed_shape(const OutputFormat& format, std::uint32_t sample_rate,
                       std::uint32_t channels) {
  AudioShape s{sample_rate, channels};
  if (auto r = own_value(format, "-ar")) s.rate = *r;
  if (auto c = own_value(format, "-ac")) s.channels = *c;
  return s;
}

std::string measure_filter(int target, const AudioShape& shape) {
  return shape_filter(shape) + "loudnorm=I=" + std::to_string(target) +
         ":TP=" + decimal(kTruePeakCeiling) + ":print_format=json";
}

std::string gain_filter(const LoudnessPlan& p, const AudioShape& shape, std::uint32_t out_rate) {
  std::string f = shape_filter(shape);
  if (p.by_loudnorm) {
    const LoudnormReport& m = p.measured;
    // The target handed over is the level the gain reaches, so loudnorm's own check (the
    // measured peak plus its gain under the ceiling) always holds and it stays linear; the
    // range target only needs to admit the measured range.
    f += "loudnorm=I=" + decimal(m.input_i + p.gain) + ":TP=" + decimal(kTruePeakCeiling) +
         ":LRA=" + decimal(std::max(7.0, m.input_lra)) + ":measured_I=" + decimal(m.input_i) +
         ":measured_TP=" + decimal(m.input_tp) + ":measured_LRA=" + decimal(m.input_lra) +
         ":measured_thresh=" + decimal(m.input_thresh) +
         ":offset=" + decimal(std::isfinite(m.target_offset) ? m.target_offset : 0) +
         ":linear=true:print_format=json";
  } else {
    f += "volume=" + decimal(p.gain) + "dB";
  }
  if (out_rate != 0) f += ",aresample=" + std::to_string(out_rate);
  return f;
}

std::uint32_t channel_count(std::string_view described) {
  const std::string_view s = text::trim(described);
  if (const std::uint32_t named = layout_channels(s)) return named;
  // "6 channels", "2 channels (FC+LFE)"
  std::uint32_t v = 0;
  auto [stop, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || v == 0 || v > 1024) return 0;
  return std::string_view(stop, s.data() + s.size() - stop).starts_with(" channels") ? v : 0;
}

WrittenShape written_shape(const OutputFormat& format, const AudioShape& fixed,
                           std::uint32_t source_channels) {
  // The encoders that take fewer channels than a source may have (the engine folds the rest).
  static constexpr std::pair<std::string_view, std::uint32_t> kChannelLimits[] = {
      {"libmp3lame", 2}, {"mp2", 2}, {"wmav2", 2}, {"ac3", 6}, {"eac3", 6}, {"dca", 6},
  };
  WrittenShape w{fixed};
  const std::uint32_t channels = fixed.channels != 0 ? fixed.channels : source_channels;
  for (const auto& [codec, limit] : kChannelLimits)
    if (format.codec == codec && channels > limit) w.shape.channels = limit;
  const std::uint32_t written = w.shape.channels != 0 ? w.shape.channels : source_channels;
  w.ebur128 = written > 6;
  return w;
}

std::string written_measure_filter(int target, const WrittenShape& written) {
  if (!written.ebur128) return measure_filter(target, written.shape);
  // Its per-frame lines are verbose ones, which the run's log level leaves out.
  return shape_filter(written.shape) + "ebur128=peak=true:framelog=verbose";
}

std::optional<LoudnormReport> parse_ebur128_report(std::string_view description) {
  // "[Parsed_ebur128_0 @ 0x...] Summary:", then "    I:         -14.3 LUFS",
  // "    Threshold: -24.3 LUFS", "    LRA:        20.0 LU", "    Peak:      -20.0 dBFS".
  const std::size_t mark = description.rfind("[Parsed_ebur128_");
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view rest = description.substr(mark);
  if (rest.find("] Summary:") == std::string_view::npos) return std::nullopt;
  auto value = [&rest](std::string_view key) {
    const std::size_t at = rest.find("\n    " + std::string(key));
    if (at == std::string_view::npos) return kNaN;
    std::string_view v = text::trim(rest.substr(at + 5 + key.size()));
    v = v.substr(0, v.find(' '));
    if (v == "-inf") return kNaN;
    double d = kNaN;
    auto [stop, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
    return ec == std::errc() && stop == v.data() + v.size() && std::isfinite(d) ? d : kNaN;
  };
  LoudnormReport r;
  r.input_i = value("I:");
  r.input_thresh = value("Threshold:");
  r.input_lra = value("LRA:");
  r.input_tp = value("Peak:");
  r.target_offset = 0;
  return r;
}

std::uint32_t rate_of(std::string_view described) {
  const std::string_view s = text::trim(described);
  std::uint32_t v = 0;
  auto [stop, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || stop == s.data()) return 0;
  if (std::string_view(stop, s.data() + s.size() - stop) != " Hz") return 0;
  return v;
}

}  // namespace tf
