#include "probe/probe.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <fstream>

#include "base/text.h"
#include "engine/location.h"
#include "platform/files.h"
#include "platform/process.h"
#include "probe/cover_memo.h"
#include "probe/engine_text.h"
#include "probe/parts.h"
#include "probe/reader.h"
#include "probe/texts.h"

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

Result<ProbeReport> read_report(const fs::path& path, const EngineLocation& engine,
                                std::chrono::milliseconds time_limit,
                                const platform::CancelFlag* cancel) {
  if (FileReader* reader = engine.reader()) {
    FileReader::Reply reply = reader->read(path, time_limit, cancel);
    if (reply.outcome == FileReader::Outcome::cancelled) return fail("cancelled");
    if (reply.outcome == FileReader::Outcome::answered)
      return std::move(reply.answer.report.report);
  }
  return describe_file(path, engine, time_limit, cancel);
}

Result<std::optional<double>> declared_track_length(const fs::path& path,
                                                    const EngineLocation& engine,
                                                    std::uint64_t track,
                                                    std::chrono::milliseconds time_limit,
                                                    const platform::CancelFlag* cancel) {
  if (FileReader* reader = engine.reader()) {
    FileReader::Reply reply = reader->read(path, time_limit, cancel);
    if (reply.outcome == FileReader::Outcome::cancelled) return fail("cancelled");
    if (reply.outcome == FileReader::Outcome::answered) {
      const std::vector<std::optional<double>>& lengths = reply.answer.report.lengths;
      return track < lengths.size() ? lengths[track] : std::nullopt;
    }
  }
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
  Result<ProbeReport> run = read_report(path, engine, time_limit);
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
  for (const AudioTrack& t : r.tracks) tracks.push_back(track_json(t));
  rec["tracks"] = std::move(tracks);
  if (r.tracks.empty()) {
    rec["error"] = r.error;
  } else {
    rec["title"] = r.title;
    add_parts(rec, path, r);
  }
  return rec;
}

}  // namespace tf
