#include "probe/probe.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <deque>
#include <thread>
#include <unordered_set>

#include "base/text.h"
#include "engine/location.h"
#include "platform/files.h"
#include "platform/process.h"
#include "probe/file_paths.h"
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

bool is_media(const fs::path& p) {
  std::string ext = p.extension().string();
  if (ext.size() < 2) return false;
  ext = text::ascii_lower(ext.substr(1));
  return std::find(kMediaExtensions.begin(), kMediaExtensions.end(), ext) != kMediaExtensions.end();
}

using platform::file_id;
using platform::FileId;
using platform::FileIdHash;

struct Expansion {
  std::size_t limit;
  std::size_t look_limit;
  ExpandedPaths found;
  std::unordered_set<std::string> seen;
  // Links can lead back into a folder being walked (a link to "." or to "/"): each folder is
  // entered once per call, and each file listed once whatever path reached it.
  std::unordered_set<FileId, FileIdHash> entered, listed;
  std::size_t looked_beyond = 0;  // entries looked at since the limit was reached

  bool full() const { return found.files.size() >= limit; }
  bool stopped() const { return found.left_out_at_least; }

  // Once full, each entry looked at counts towards the bound of the count.
  bool may_look() {
    if (!full()) return true;
    if (looked_beyond >= look_limit) found.left_out_at_least = true;
    if (stopped()) return false;
    ++looked_beyond;
    return true;
  }

  void add(const fs::path& p) {
    if (!seen.insert(platform::path_key(p)).second) return;
    if (auto id = file_id(p); id && !listed.insert(*id).second) return;
    if (full())
      ++found.left_out;
    else
      found.files.push_back(p);
  }

  void walk(const fs::path& p, int depth) {
    if (!may_look()) return;
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      if (depth > kProbeDepthLimit) return;
      if (auto id = file_id(p); !id || !entered.insert(*id).second) return;
      std::vector<fs::path> entries;
      for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
        if (full() && entries.size() >= look_limit) break;  // past the count's bound
        entries.push_back(it->path());
      }
      // Byte order of the names: upper case before lower case, "Clip 10" before "Clip 2".
      std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
      });
      for (const fs::path& e : entries) {
        walk(e, depth + 1);
        if (stopped()) return;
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
    r.error = tr(damaged ? kDamagedFileMessage : kNoSoundMessage);
  }
  return r;
}

ExpandedPaths expand_paths(const std::vector<std::string>& paths, std::size_t limit,
                           std::size_t look_limit) {
  Expansion e{limit, look_limit, {}, {}, {}, {}};
  for (const std::string& p : paths) {
    if (e.stopped()) break;
    if (!p.empty()) e.walk(platform::path_from_text(p), 0);
  }
  return std::move(e.found);
}

bool permission_denied(const fs::path& path) {
  return platform::read_permission_denied(path);
}

Json probe_file(const fs::path& path, const EngineLocation& engine,
                std::chrono::milliseconds time_limit) {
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
  // An absolute path can only be read as a local file: a relative name such as "-x.mp4" or
  // "concat:a|b" would otherwise be taken as an option or a protocol by the engine.
  Result<platform::Captured> run = platform::run_capture(
      {engine.path(),
       {"-hide_banner", "-nostdin", "-i", platform::path_text(fs::absolute(path, ec))}},
      nullptr, time_limit);
  if (!run) {
    // A playlist whose part is a pipe nobody writes to would keep the engine waiting forever.
    rec["error"] =
        tr(run.error() == platform::kTimedOut ? kProbeTooLongMessage : kProbeFailedMessage);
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

Json probe_files(const std::vector<std::string>& paths, const EngineLocation& engine,
                 EngineSlots& slots, FilePaths& kept, std::chrono::milliseconds time_limit,
                 const ProbeProgressFn& progress) {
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
  ExpandedPaths expanded = expand_paths(real);
  const std::vector<fs::path>& files = expanded.files;
  ProbeProgress state{0, files.size(), expanded.left_out, expanded.left_out_at_least};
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
  auto probe_one = [&records, &files, &engine, time_limit](std::size_t i) {
    try {
      records[i] = probe_file(files[i], engine, time_limit);
    } catch (const std::exception&) {
      records[i] = {{"path", text::utf8_lossy(platform::path_text(files[i]))},
                    {"name", text::utf8_lossy(platform::path_text(files[i].filename()))},
                    {"ext", ""},
                    {"size", 0},
                    {"error", tr(kProbeFailedMessage)}};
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
    kept.remember(id, platform::path_text(files[i]));
    records[i]["id"] = id++;
    out.push_back(std::move(records[i]));
  }
  return out;
}

}  // namespace tf
