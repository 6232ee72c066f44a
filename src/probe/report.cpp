#include "probe/report.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/text.h"
#include "probe/texts.h"

namespace tf {

namespace {

std::optional<double> parse_number(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// "h:m:s" as the engine writes times ("00:03:25.47"); nullopt when it is not one.
std::optional<double> parse_clock(std::string_view rest) {
  double parts[3];
  for (double& part : parts) {
    auto colon = rest.find(':');
    if (colon == std::string_view::npos && &part != &parts[2]) return std::nullopt;
    auto v = parse_number(rest.substr(0, colon));
    if (!v) return std::nullopt;
    part = *v;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

// The line starts with `word` after at most two spaces: the engine's own lines about the
// container. Tags are written four spaces in or more, and their values' further lines too.
bool container_line(std::string_view line, std::string_view word) {
  std::size_t spaces = 0;
  while (spaces < 3 && spaces < line.size() && line[spaces] == ' ') ++spaces;
  return spaces <= 2 && line.substr(spaces).starts_with(word);
}

double parse_duration(const std::vector<std::string_view>& lines) {
  std::optional<std::string_view> found;
  for (std::string_view line : lines)
    if (container_line(line, "Duration: ")) found = line.substr(line.find("Duration: ") + 10);
  if (!found) return 0;
  return parse_clock(text::trim(found->substr(0, found->find(',')))).value_or(0);
}

// "Duration: 00:03:20.00, start: 0.000000, bitrate: 96 kb/s": the 96; 0 when not said.
std::uint32_t parse_file_kbps(const std::vector<std::string_view>& lines) {
  for (std::string_view line : lines) {
    if (!container_line(line, "Duration: ")) continue;
    const auto at = line.find(", bitrate: ");
    if (at == std::string_view::npos) return 0;
    std::string_view rest = line.substr(at + 11);
    if (!rest.ends_with(" kb/s")) return 0;
    auto v = parse_number(rest.substr(0, rest.size() - 5));
    return v && *v > 0 && *v < 1e6 ? static_cast<std::uint32_t>(*v) : 0;
  }
  return 0;
}

// The engine warns that it guessed the duration while it reads the file, before it describes
// it (so the file's name, which the description starts with, cannot fake the warning).
bool duration_estimated(const std::vector<std::string_view>& lines) {
  for (std::string_view line : lines) {
    if (line.starts_with("Input #")) return false;
    if (line.starts_with("[") &&
        text::trim(line).ends_with("Estimating duration from bitrate, this may be inaccurate"))
      return true;
  }
  return false;
}

// The language tag is the parenthesised text right after the stream number, as in
// "Stream #0:1(eng): Audio:". A codec profile such as "aac (LC)" is not a language.
std::optional<std::string> stream_language(std::string_view line) {
  auto audio = line.find(": Audio:");
  auto open = line.find('(');
  if (open == std::string_view::npos || open > audio) return std::nullopt;
  auto close = line.find(')', open);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view tag = line.substr(open + 1, close - open - 1);
  if (tag.size() > 3 || tag == "und") return std::nullopt;
  return std::string(tag);
}

AudioTrack parse_audio(std::string_view line, std::string_view rest) {
  AudioTrack t;
  t.lang = stream_language(line);
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    auto comma = rest.find(',', start);
    pieces.push_back(text::trim(rest.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (auto w = text::words(pieces[0]); !w.empty()) t.codec = w[0];
  for (std::string_view p : pieces)
    if (p.ends_with(" Hz")) {
      t.rate = p;
      break;
    }
  if (pieces.size() >= 3) t.channels = pieces[2];
  for (std::string_view p : pieces)
    if (p.ends_with(" kb/s")) {
      t.kbps = p;
      break;
    }
  return t;
}

// "Stream #0:1: Video: mjpeg (Baseline), yuvj444p(pc), 64x48 [SAR 1:1 DAR 4:3], 90k tbr,
// 90k tbn (attached pic)"; nullopt when the stream's number cannot be read.
std::optional<CoverPicture> parse_cover(std::string_view line, std::string_view rest) {
  std::string_view number = line.substr(std::string_view("Stream #").size());
  const std::size_t colon = number.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  number = number.substr(colon + 1);
  CoverPicture c;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), c.stream);
  if (ec != std::errc() || end == number.data()) return std::nullopt;
  const std::vector<std::string_view> words = text::words(rest);
  if (!words.empty()) c.codec = words[0].substr(0, words[0].find(','));  // "png, rgb24"
  for (std::string_view w : words) {
    while (!w.empty() && w.back() == ',') w.remove_suffix(1);
    const std::size_t x = w.find('x');
    std::uint32_t width = 0, height = 0;
    if (x == std::string_view::npos || x == 0) continue;
    auto [we, wec] = std::from_chars(w.data(), w.data() + x, width);
    auto [he, hec] = std::from_chars(w.data() + x + 1, w.data() + w.size(), height);
    if (wec == std::errc() && we == w.data() + x && hec == std::errc() &&
        he == w.data() + w.size() && x + 1 < w.size()) {
      c.width = width;
      c.height = height;
      break;
    }
  }
  return c;
}

// "Chapter #0:3: start 12.500000, end 30.000000"; nullopt for any other line.
std::optional<Chapter> parse_chapter(std::string_view line) {
  if (!line.starts_with("Chapter #")) return std::nullopt;
  auto start = line.find(": start ");
  auto end = line.find(", end ");
  if (start == std::string_view::npos || end == std::string_view::npos || end < start)
    return std::nullopt;
  auto from = parse_number(text::trim(line.substr(start + 8, end - start - 8)));
  auto to = parse_number(text::trim(line.substr(end + 6)));
  if (!from || !to) return std::nullopt;
  return Chapter{*from, *to, {}};
}

bool stream_number(std::string_view text, std::uint64_t& n) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end != text.data();
}

// A time the engine logs ("20", "0.023", "NOPTS"); nullopt unless it is a plain number of a
// sensible size (older engines log a missing time as a huge negative number).
std::optional<double> logged_time(std::string_view token) {
  std::optional<double> v = parse_number(token);
  if (!v || !std::isfinite(*v) || std::fabs(*v) > 1e9) return std::nullopt;
  return v;
}

}  // namespace

ProbeReport parse_report(std::string_view report) {
  ProbeReport r;
  const std::vector<std::string_view> lines = text::lines(report);
  r.duration = parse_duration(lines);
  r.estimated = duration_estimated(lines);
  r.kbps = parse_file_kbps(lines);
  // The container's tags come before its chapters; a title after "Chapters:" is a chapter's,
  // and one below the first stream line a stream's. A line that only mentions a stream (the
  // engine's warning "Guessed Channel Layout for Input Stream #0.0", a file named so) is
  // neither.
  bool in_chapters = false, in_streams = false;
  for (std::string_view raw : lines) {
    std::string_view line = text::trim(raw);
    if (line.size() < 5) continue;
    if (container_line(raw, "Chapters:")) in_chapters = true;
    if (line.starts_with("Stream #")) {
      in_chapters = false;
      in_streams = true;
    }
    if (in_chapters) {
      if (auto chapter = parse_chapter(line); chapter && r.chapters.size() < kMaxChapters)
        r.chapters.push_back(*chapter);
      else if (line.starts_with("title") && !r.chapters.empty() && r.chapters.back().title.empty())
        if (auto colon = line.find(':'); colon != std::string_view::npos)
          r.chapters.back().title = text::trim(line.substr(colon + 1));
      continue;
    }
    if (line.starts_with("title") && r.title.empty() && !in_streams) {
      auto colon = line.find(':');
      r.title = colon == std::string_view::npos ? "" : text::trim(line.substr(colon + 1));
    }
    if (!line.starts_with("Stream #")) continue;
    if (auto video = line.find(": Video:"); video != std::string_view::npos) {
      if (line.find("(attached pic)") == std::string_view::npos)
        r.video = true;
      else if (!r.cover)
        r.cover = parse_cover(line, line.substr(video + 8));
      continue;
    }
    auto audio = line.find(": Audio:");
    if (audio == std::string_view::npos) continue;
    r.tracks.push_back(parse_audio(line, line.substr(audio + 8)));
  }
  if (r.tracks.empty()) {
    // The engine describes every file it opens ("Input #0"); one it could not open holds no
    // sound that can be spoken of.
    const bool opened =
        report.starts_with("Input #0,") || report.find("\nInput #0,") != std::string_view::npos;
    bool damaged = !opened || report.find("Invalid data found") != std::string_view::npos ||
                   report.find("could not find codec") != std::string_view::npos;
    r.error = tr(damaged ? kDamagedFileMessage : kNoSoundMessage);
  }
  return r;
}

void StreamTimes::line(std::string_view l) {
  if (!described_) {
    if (l.starts_with("Input #")) {
      described_ = true;
      return;
    }
    // "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0] stream 1: start_time: 0.023 duration: 10.005"
    // "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0] format: start_time: 0 duration: 20 (estimate ...)"
    if (!l.starts_with("[")) return;
    auto field = [&l](std::size_t from, std::string_view name) -> std::optional<double> {
      std::size_t at = l.find(name, from);
      if (at == std::string_view::npos) return std::nullopt;
      std::string_view rest = l.substr(at + name.size());
      return logged_time(rest.substr(0, rest.find(' ')));
    };
    if (std::size_t at = l.find("] stream "); at != std::string_view::npos) {
      if (l.starts_with("[asf @ ")) copied_lengths_ = true;
      std::string_view rest = l.substr(at + 9);
      std::uint64_t n = 0;
      if (!stream_number(rest, n) || rest.find(": start_time: ") == std::string_view::npos) return;
      Stream& s = streams_[n];
      s.start = field(at, " start_time: ");
      s.duration = field(at, " duration: ");
    } else if (std::size_t at = l.find("] format: start_time: "); at != std::string_view::npos) {
      file_start_ = field(at, " start_time: ");
    }
    return;
  }
  // "  Stream #0:1[0x2](und): Audio: aac ...", then its tags further in:
  // "      DURATION        : 00:00:10.005000000"
  if (l.starts_with("  Stream #")) {
    std::string_view rest = l.substr(10);
    const std::size_t colon = rest.find(':');
    std::uint64_t n = 0;
    current_.reset();
    if (colon == std::string_view::npos || !stream_number(rest.substr(colon + 1), n)) return;
    current_ = n;
    if (l.find("(attached pic)") == std::string_view::npos) sound_or_picture_.insert(n);
    if (l.find(": Audio:") != std::string_view::npos &&
        std::find(audio_.begin(), audio_.end(), n) == audio_.end())
      audio_.push_back(n);
    streams_[n].tag_duration.reset();  // a stream's own tags follow its own line
    return;
  }
  if (!l.starts_with("    ")) {
    current_.reset();
    return;
  }
  const std::string_view t = text::trim(l);
  const std::string key = text::ascii_lower(t.substr(0, t.find_first_of(" :")));
  const std::size_t sep = t.find(": ");
  if (current_ && (key == "duration" || key.starts_with("duration-")) &&
      sep != std::string_view::npos)
    streams_[*current_].tag_duration = parse_clock(text::trim(t.substr(sep + 2)));
}

std::optional<double> StreamTimes::audio_length(std::uint64_t track) const {
  // The audio streams in stream order, as the engine counts them for "-map 0:a:N".
  std::vector<std::uint64_t> audio = audio_;
  std::sort(audio.begin(), audio.end());
  if (track >= audio.size()) return std::nullopt;
  auto it = streams_.find(audio[track]);
  if (it == streams_.end()) return std::nullopt;
  const Stream& s = it->second;
  // The ASF demuxer gives every stream the file's length: beside a picture or another track,
  // that says nothing of this track's own.
  if (copied_lengths_ && sound_or_picture_.size() > 1) return std::nullopt;
  if (s.duration && *s.duration > 0) return s.duration;
  if (s.tag_duration && std::isfinite(*s.tag_duration) && *s.tag_duration > 0) {
    // A Matroska stream's DURATION tag is where it ends: a stream that starts late is that much
    // shorter.
    const double lead = s.start && file_start_ ? std::max(0.0, *s.start - *file_start_) : 0;
    return std::max(0.0, *s.tag_duration - lead);
  }
  return std::nullopt;
}

Json track_json(const AudioTrack& t) {
  return {{"codec", t.codec},
          {"rate", t.rate},
          {"channels", t.channels},
          {"kbps", t.kbps},
          {"lang", t.lang ? Json(*t.lang) : Json(nullptr)}};
}

}  // namespace tf
