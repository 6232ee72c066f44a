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
#include "probe/texts.h"
#include "runtime/engine_slots.h"

namespace tf {

namespace fs = std::filesystem;

namespace {

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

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
  if (r.tracks.empty())
    rec["error"] = r.error;
  else
    rec["title"] = r.title;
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
