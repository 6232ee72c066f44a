#include "probe/probe.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <deque>
#include <thread>
#include <unordered_set>

#include "engine/location.h"
#include "engine/text.h"
#include "platform/process.h"

namespace tf {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> next_file_id{1};

std::optional<double> parse_number(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

double parse_duration(std::string_view report) {
  auto at = report.find("Duration: ");
  if (at == std::string_view::npos) return 0;
  std::string_view rest = report.substr(at + 10);
  rest = text::trim(rest.substr(0, rest.find(',')));
  double parts[3];
  for (double& part : parts) {
    auto colon = rest.find(':');
    if (colon == std::string_view::npos && &part != &parts[2]) return 0;
    auto v = parse_number(rest.substr(0, colon));
    if (!v) return 0;
    part = *v;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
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

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool is_media(const fs::path& p) {
  std::string ext = p.extension().string();
  if (ext.size() < 2) return false;
  ext = lower_ascii(ext.substr(1));
  return std::find(kMediaExtensions.begin(), kMediaExtensions.end(), ext) != kMediaExtensions.end();
}

struct Expansion {
  std::size_t limit;
  std::vector<fs::path> out;
  std::unordered_set<std::string> seen;

  bool full() const { return out.size() >= limit; }

  void add(const fs::path& p) {
    if (seen.insert(p.native()).second) out.push_back(p);
  }

  void walk(const fs::path& p, int depth) {
    if (full()) return;
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      if (depth > kProbeDepthLimit) return;
      std::vector<fs::path> entries;
      for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
      // Byte order of the names: upper case before lower case, "Clip 10" before "Clip 2".
      std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
      });
      for (const fs::path& e : entries) {
        walk(e, depth + 1);
        if (full()) return;
      }
    } else if (fs::is_regular_file(p, ec)) {
      if (depth == 0 || is_media(p)) add(p);
    }
  }
};

}  // namespace

ProbeReport parse_report(std::string_view report) {
  ProbeReport r;
  r.duration = parse_duration(report);
  const auto first_stream = report.find("Stream #");
  for (std::string_view raw : text::lines(report)) {
    std::string_view line = text::trim(raw);
    if (line.size() < 5) continue;
    if (line.starts_with("title") && r.title.empty()) {
      // A title below the first stream line belongs to a stream, not to the container.
      if (!(first_stream < report.find(line))) {
        auto colon = line.find(':');
        r.title = colon == std::string_view::npos ? "" : text::trim(line.substr(colon + 1));
      }
    }
    if (!line.starts_with("Stream #")) continue;
    if (line.find(": Video:") != std::string_view::npos &&
        line.find("(attached pic)") == std::string_view::npos) {
      r.video = true;
      continue;
    }
    auto audio = line.find(": Audio:");
    if (audio == std::string_view::npos) continue;
    r.tracks.push_back(parse_audio(line, line.substr(audio + 8)));
  }
  if (r.tracks.empty()) {
    bool damaged = report.find("Invalid data found") != std::string_view::npos ||
                   report.find("could not find codec") != std::string_view::npos;
    r.error = damaged ? "This file can't be read (damaged or not a media file)."
                      : "This file has no sound to convert.";
  }
  return r;
}

std::vector<fs::path> expand_paths(const std::vector<std::string>& paths, std::size_t limit) {
  Expansion e{limit, {}, {}};
  for (const std::string& p : paths) {
    if (e.full()) break;
    if (!p.empty()) e.walk(fs::path(p), 0);
  }
  return std::move(e.out);
}

Json probe_file(const fs::path& path) {
  Json rec = Json::object();
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  rec["size"] = ec ? std::uint64_t{0} : static_cast<std::uint64_t>(size);
  rec["path"] = text::utf8_lossy(path.native());
  rec["name"] = text::utf8_lossy(path.filename().native());
  std::string ext = path.extension().string();
  rec["ext"] = ext.size() > 1 ? upper_ascii(text::utf8_lossy(ext.substr(1))) : "";

  if (!engine_present()) {
    rec["duration"] = 0;
    rec["video"] = false;
    rec["tracks"] = Json::array();
    rec["pending"] = true;
    return rec;
  }
  // An absolute path can only be read as a local file: a relative name such as "-x.mp4" or
  // "concat:a|b" would otherwise be taken as an option or a protocol by the engine.
  Result<platform::Captured> run = platform::run_capture(
      {engine_path(), {"-hide_banner", "-nostdin", "-i", fs::absolute(path, ec).string()}});
  if (!run) {
    rec["error"] = "Could not read this file.";
    return rec;
  }
  ProbeReport r = parse_report(text::utf8_lossy(run->err));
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
  if (r.tracks.empty())
    rec["error"] = r.error;
  else
    rec["title"] = r.title;
  return rec;
}

Json probe_files(const std::vector<std::string>& paths) {
  std::vector<fs::path> files = expand_paths(paths);
  std::vector<Json> records(files.size());
  // A window of consecutive files: file k + 6 starts once file k and all before it are done.
  std::deque<std::thread> window;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (window.size() == kProbeWindow) {
      window.front().join();
      window.pop_front();
    }
    window.emplace_back([&records, &files, i] { records[i] = probe_file(files[i]); });
  }
  for (std::thread& t : window) t.join();

  std::uint64_t id = next_file_id.fetch_add(records.size());
  Json out = Json::array();
  for (Json& r : records) {
    r["id"] = id++;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace tf
