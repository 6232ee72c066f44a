#include "probe/probe.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <deque>
#include <fstream>
#include <thread>
#include <unordered_set>

#include "base/text.h"
#include "engine/location.h"
#include "platform/files.h"
#include "platform/process.h"
#include "probe/cover_memo.h"
#include "probe/engine_text.h"
#include "probe/file_paths.h"
#include "probe/parts.h"
#include "probe/texts.h"
#include "runtime/engine_slots.h"

namespace tf {

namespace fs = std::filesystem;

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

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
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

}  // namespace

ProbeReport parse_report(std::string_view report) {
  ProbeReport r;
  const std::vector<std::string_view> lines = text::lines(report);
  r.duration = parse_duration(lines);
  r.estimated = duration_estimated(lines);
  r.kbps = parse_file_kbps(lines);
  const auto first_stream = report.find("Stream #");
  // The container's tags come before its chapters; a title after "Chapters:" is a chapter's.
  bool in_chapters = false;
  for (std::string_view raw : lines) {
    std::string_view line = text::trim(raw);
    if (line.size() < 5) continue;
    if (container_line(raw, "Chapters:")) in_chapters = true;
    if (line.starts_with("Stream #")) in_chapters = false;
    if (in_chapters) {
      if (auto chapter = parse_chapter(line); chapter && r.chapters.size() < kMaxChapters)
        r.chapters.push_back(*chapter);
      else if (line.starts_with("title") && !r.chapters.empty() && r.chapters.back().title.empty())
        if (auto colon = line.find(':'); colon != std::string_view::npos)
          r.chapters.back().title = text::trim(line.substr(colon + 1));
      continue;
    }
    if (line.starts_with("title") && r.title.empty()) {
      // A title below the first stream line belongs to a stream, not to the container.
      if (!(first_stream < report.find(line))) {
        auto colon = line.find(':');
        r.title = colon == std::string_view::npos ? "" : text::trim(line.substr(colon + 1));
      }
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

bool permission_denied(const fs::path& path) {
  return platform::read_permission_denied(path);
}

namespace {

// The engine's arguments that make it read `path`: an absolute path can only be read as a
// local file, where a relative name such as "-x.mp4" or "concat:a|b" would be taken as an
// option or a protocol.
std::vector<std::string> with_input(std::vector<std::string> options, const fs::path& path) {
  std::error_code ec;
  options.insert(options.end(), {"-i", platform::path_text(fs::absolute(path, ec))});
  return options;
}

// One engine run that reads a file ("-i" and the file's absolute path after `options`),
// handing its error stream to `on_err` piece by piece; its standard output is not kept. In
// the background (at the conversions' lower priority) when `background`.
Status read_with_engine(const fs::path& path, const EngineLocation& engine,
                        std::vector<std::string> options, std::chrono::milliseconds time_limit,
                        const platform::CancelFlag* cancel, const platform::OutputSink& on_err,
                        bool background = false) {
  Result<platform::Process> started =
      platform::Process::start({.program = engine.path(),
                                .args = with_input(std::move(options), path),
                                .background = background});
  if (!started) return fail(started.error());
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  switch (platform::pump_output(
      *started, [](std::string_view) { return true; }, on_err, cancel, deadline)) {
    case platform::PumpEnd::cancelled:
      return fail("cancelled");
    case platform::PumpEnd::timed_out:
      return fail(std::string(platform::kTimedOut));
    case platform::PumpEnd::stopped:
      return fail(std::string(platform::kOutputTooLong));
    case platform::PumpEnd::drained:
      break;
  }
  // The exit code says nothing here: the engine ends with 1 when it is given no output.
  if (Result<int> code = started->wait(); !code) return fail(code.error());
  return {};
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

Result<ProbeReport> describe_file(const fs::path& path, const EngineLocation& engine,
                                  std::chrono::milliseconds time_limit,
                                  const platform::CancelFlag* cancel) {
  // The report is parsed whole, so it is captured whole (within the capture limit).
  Result<platform::Captured> run = platform::run_capture(
      {engine.path(), with_input({"-hide_banner", "-nostdin"}, path)}, cancel, time_limit);
  if (!run) return fail(run.error());
  return parse_report(text::utf8_lossy(run->err));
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

Result<std::optional<double>> declared_track_length(const fs::path& path,
                                                    const EngineLocation& engine,
                                                    std::uint64_t track,
                                                    std::chrono::milliseconds time_limit,
                                                    const platform::CancelFlag* cancel) {
  // At this level the engine also logs every packet index entry it builds (millions of lines
  // for a long MP4), so the lines are read as they come and only StreamTimes keeps anything.
  StreamTimes times;
  LineSplitter lines(64 << 10);
  auto on_line = [&times](std::string_view l) { times.line(l); };
  Status run = read_with_engine(
      path, engine, {"-hide_banner", "-nostdin", "-loglevel", "trace"}, time_limit, cancel,
      [&](std::string_view piece) {
        lines.feed(piece, on_line);
        return true;
      },
      /*background=*/true);
  if (!run) return fail(run.error());
  lines.finish(on_line);
  return times.audio_length(track);
}

std::optional<double> declared_wav_length(const fs::path& path) {
  constexpr std::size_t kHead = 64 << 10;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;  // never a FIFO to wait on
  std::ifstream in(path, std::ios::binary);
  std::string head(kHead, '\0');
  in.read(head.data(), static_cast<std::streamsize>(kHead));
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
  auto le32 = [&head](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(head[at + i]);
    return v;
  };
  if (head.size() < 12 || head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "WAVE") != 0)
    return std::nullopt;
  std::uint32_t byte_rate = 0;
  for (std::uint64_t at = 12; at + 8 <= head.size();) {
    const std::string_view id(head.data() + at, 4);
    const std::uint32_t size = le32(at + 4);
    if (id == "fmt " && size >= 16 && at + 20 <= head.size()) byte_rate = le32(at + 16);
    if (id == "data") {
      if (byte_rate == 0 || size == 0 || size == 0xFFFFFFFFu) return std::nullopt;
      return static_cast<double>(size) / byte_rate;
    }
    at += 8 + std::uint64_t{size} + (size & 1);  // chunks are padded to even sizes
  }
  return std::nullopt;
}

Json probe_file(const fs::path& path, const EngineLocation& engine,
                std::chrono::milliseconds time_limit, CoverMemo* covers) {
  Json rec = Json::object();
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  rec["size"] = ec ? std::uint64_t{0} : static_cast<std::uint64_t>(size);
  rec["path"] = text::utf8_lossy(platform::path_text(path));
  rec["name"] = text::utf8_lossy(platform::path_text(path.filename()));
  std::string ext = path.extension().string();
  rec["ext"] = ext.size() > 1 ? upper_ascii(text::utf8_lossy(ext.substr(1))) : "";

  if (!engine.present()) {
    rec["duration"] = 0;
    rec["video"] = false;
    rec["tracks"] = Json::array();
    rec["pending"] = true;
    return rec;
  }
  if (permission_denied(path)) {
    rec["error"] = tr(kUnreadableMessage);
    return rec;
  }
  const std::optional<FileStamp> stamp = covers ? file_stamp(path) : std::nullopt;
  Result<ProbeReport> run = describe_file(path, engine, time_limit);
  if (run && stamp) covers->remember(path, *stamp, run->cover);
  if (!run) {
    // A playlist whose part is a pipe nobody writes to would keep the engine waiting forever.
    rec["error"] =
        tr(run.error() == platform::kTimedOut ? kProbeTooLongMessage : kProbeFailedMessage);
    return rec;
  }
  const ProbeReport& r = *run;
  rec["duration"] = std::isfinite(r.duration) ? Json(r.duration) : Json(nullptr);
  rec["video"] = r.video;
  Json tracks = Json::array();
  for (const AudioTrack& t : r.tracks)
    tracks.push_back({{"codec", t.codec},
                      {"rate", t.rate},
                      {"channels", t.channels},
                      {"kbps", t.kbps},
                      {"lang", t.lang ? Json(*t.lang) : Json(nullptr)}});
  rec["tracks"] = std::move(tracks);
  if (r.tracks.empty()) {
    rec["error"] = r.error;
  } else {
    rec["title"] = r.title;
    add_parts(rec, path, r);
  }
  return rec;
}

namespace {

// The record of a file the engine is not run on.
Json unread_record(const fs::path& path, const char* error) {
  return {{"path", text::utf8_lossy(platform::path_text(path))},
          {"name", text::utf8_lossy(platform::path_text(path.filename()))},
          {"ext", ""},
          {"size", 0},
          {"error", tr(error)}};
}

// Every given path as one file, in order, with the folder `folder_of` gives for it.
ExpandedPaths as_listed(const std::vector<std::string>& paths, const ListedFolderFn& folder_of) {
  ExpandedPaths listed;
  for (const std::string& p : paths) {
    if (p.empty()) continue;
    if (listed.files.size() == kProbeFileLimit)
      ++listed.left_out;
    else {
      listed.files.push_back(platform::path_from_text(p));
      listed.folders.push_back(folder_of ? platform::path_from_text(folder_of(p)) : fs::path());
    }
  }
  return listed;
}

}  // namespace

Json probe_files(const std::vector<std::string>& paths, const EngineLocation& engine,
                 EngineSlots& slots, FilePaths& kept, std::chrono::milliseconds time_limit,
                 const ProbeProgressFn& progress, const std::optional<fs::path>& output_folder,
                 bool listed, const ListedFolderFn& listed_folder, CoverMemo* covers) {
  // A text the page was given for a name that is not UTF-8 stands for that name's bytes. A
  // text given again adds nothing: all the names under it came in with its first mention.
  std::vector<std::string> real;
  std::unordered_set<std::string> looked_up;
  for (const std::string& p : paths) {
    std::vector<std::string> handed = kept.handed_in(p);
    if (handed.empty()) {
      real.push_back(p);
    } else if (looked_up.insert(p).second) {
      real.insert(real.end(), handed.begin(), handed.end());
    }
  }
  ExpandedPaths expanded =
      listed ? as_listed(real, listed_folder)
             : expand_paths(real, kProbeFileLimit, kLeftOutLookLimit, output_folder);
  const std::vector<fs::path>& files = expanded.files;
  ProbeProgress state{0,
                      files.size(),
                      expanded.left_out,
                      expanded.left_out_at_least,
                      expanded.too_deep,
                      expanded.too_deep_at_least};
  auto one_more_read = [&state, &progress] {
    ++state.done;
    if (progress) progress(state);
  };
  if (progress) progress(state);
  std::vector<Json> records(files.size());
  // A window of consecutive files: file k + 6 starts once file k and all before it are done.
  // Each probe also holds one of the program's engine slots, taken here before its thread is
  // made, so a hundred calls at once run at most that many engines and probe threads.
  std::deque<std::thread> window;
  struct JoinAll {  // a running thread is never destroyed, whatever leaves this scope
    std::deque<std::thread>& threads;
    ~JoinAll() {
      for (std::thread& t : threads)
        if (t.joinable()) t.join();
    }
  } join_all{window};
  auto probe_one = [&records, &files, &engine, time_limit, listed, covers](std::size_t i) {
    try {
      std::error_code ec;
      const fs::file_status status = listed ? fs::status(files[i], ec) : fs::file_status();
      if (listed && !fs::exists(status))
        records[i] = unread_record(files[i], kSourceGoneMessage);
      else if (listed && !fs::is_regular_file(status))
        records[i] = unread_record(files[i], kProbeFailedMessage);
      else
        records[i] = probe_file(files[i], engine, time_limit, covers);
    } catch (const std::exception&) {
      records[i] = unread_record(files[i], kProbeFailedMessage);
    }
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (window.size() == kProbeWindow) {
      if (window.front().joinable()) window.front().join();
      window.pop_front();
      one_more_read();
    }
    try {
      window.emplace_back([&probe_one, i, slot = std::move(*slots.acquire())] { probe_one(i); });
    } catch (const std::system_error&) {
      // No thread to be had (a thread or process limit): this file is probed here instead.
      std::optional<EngineSlots::Slot> slot = slots.acquire();
      probe_one(i);
      // Read out of turn: it counts once the files before it are read too.
      window.emplace_back();
    }
  }
  while (!window.empty()) {
    if (window.front().joinable()) window.front().join();
    window.pop_front();
    one_more_read();
  }

  std::uint64_t id = kept.take_ids(records.size());
  Json out = Json::array();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string bytes = platform::path_text(files[i]);
    kept.remember(id, bytes);
    const std::string folder = platform::path_text(expanded.folders[i]);
    kept.remember_folder(id, bytes, folder);
    records[i]["folder"] = text::utf8_lossy(folder);
    records[i]["id"] = id++;
    out.push_back(std::move(records[i]));
  }
  return out;
}

}  // namespace tf
