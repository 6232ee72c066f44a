#include "convert/cover.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "base/text.h"
#include "convert/job.h"
#include "convert/unfinished.h"
#include "engine/location.h"
#include "platform/files.h"
#include "platform/process.h"
#include "probe/cover_memo.h"
#include "probe/probe.h"
#include "probe/reader.h"

namespace tf {

namespace fs = std::filesystem;

CoverPlace cover_place(const OutputFormat& f) {
  for (std::string_view id : {"mp3", "m4a", "m4r", "alac", "flac"})
    if (f.id == id) return CoverPlace::attached;
  if (f.id == "ogg" || f.id == "opus") return CoverPlace::comment;
  return CoverPlace::none;
}

namespace {

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

}  // namespace

std::optional<std::string> picture_block(std::string_view picture, std::string_view mime,
                                         std::uint32_t width, std::uint32_t height) {
  // A FLAC metadata block's length has 24 bits.
  constexpr std::size_t kBlockLimit = (std::size_t{1} << 24) - 1;
  const std::size_t size = 8 * 4 + mime.size() + picture.size();
  if (size > kBlockLimit) return std::nullopt;
  std::string block;
  block.reserve(size);
  put_u32(block, 3);  // front cover
  put_u32(block, static_cast<std::uint32_t>(mime.size()));
  block += mime;
  put_u32(block, 0);  // no description
  put_u32(block, width);
  put_u32(block, height);
  put_u32(block, 24);  // bits per pixel
  put_u32(block, 0);   // not an indexed picture
  put_u32(block, static_cast<std::uint32_t>(picture.size()));
  block += picture;
  return base64(block);
}

std::string picture_metadata_file(std::string_view block) {
  // The format's special characters are "=", ";", "#", "\" and line ends; base64 has only "=".
  std::string out = ";FFMETADATA1\nMETADATA_BLOCK_PICTURE=";
  out.reserve(out.size() + block.size() + block.size() / 64 + 2);
  for (char c : block) {
    if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n') out += '\\';
    out += c;
  }
  out += '\n';
  return out;
}

CoverFiles::CoverFiles(CoverFiles&& other) noexcept
    : args(std::move(other.args)),
      files(std::exchange(other.files, {})),
      unfinished(other.unfinished),
      recalled(other.recalled) {}

CoverFiles::~CoverFiles() {
  for (const fs::path& f : files) remove(f);
}

fs::path CoverFiles::create(const fs::path& folder, std::string_view suffix, platform::File& file) {
  static std::atomic<std::uint64_t> counter{0};
  const fs::path path = folder / ("cover-" + std::to_string(platform::process_id()) + "-" +
                                  std::to_string(counter.fetch_add(1)) + std::string(suffix));
  if (platform::create_new_file(path, /*follow_links=*/false, file) != platform::Created::made)
    return {};
  files.push_back(path);
  if (unfinished) unfinished->add(path);
  return path;
}

void CoverFiles::remove(const fs::path& f) {
  std::error_code ec;
  fs::remove(f, ec);
  if (unfinished) unfinished->remove(f);
}

namespace {

// The pictures a cover may be: JPEG and PNG go everywhere, GIF into ID3 and Ogg pictures as it
// is, into MP4 and FLAC as PNG (the engine writes no GIF into either).
std::optional<std::string_view> picture_mime(std::string_view codec) {
  if (codec == "mjpeg") return "image/jpeg";
  if (codec == "png") return "image/png";
  if (codec == "gif") return "image/gif";
  return std::nullopt;
}

constexpr std::chrono::milliseconds kPictureTimeLimit{30000};
// No picture block holds more; the engine stops writing there, and a larger file is not read.
constexpr std::size_t kPictureBytes = std::size_t{16} << 20;

// Copies the picture out through the engine's reader (no engine started), else through an
// engine run. Whether `file` now holds it; fails only when cancelled.
Result<bool> copy_picture(const fs::path& source, std::uint64_t stream, const fs::path& file,
                          const platform::CancelFlag& cancel, const EngineLocation& engine) {
  FileReader::Reply reply;
  if (FileReader* reader = engine.reader())
    reply = reader->picture(source, stream, file, kPictureTimeLimit, &cancel);
  if (reply.outcome == FileReader::Outcome::cancelled) return fail(std::string(kCancelled));
  if (reply.outcome == FileReader::Outcome::answered) return reply.answer.picture > 0;
  Result<platform::Captured> run = platform::run_capture(
      {.program = engine.path(),
       .args = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i",
                platform::path_text(source), "-map", "0:" + std::to_string(stream), "-c", "copy",
                "-frames:v", "1", "-fs", std::to_string(kPictureBytes), "-f", "rawvideo",
                platform::path_text(file)},
       .background = true},
      &cancel, kPictureTimeLimit);
  if (cancel.is_set()) return fail(std::string(kCancelled));
  return run && run->exit_code == 0;
}

// The cover's bytes as the source holds them, through a file of `cover` in `folder`; nullopt
// when they cannot be copied out or are larger than a picture block takes.
Result<std::optional<std::string>> read_picture(const fs::path& source, std::uint64_t stream,
                                                const fs::path& folder, CoverFiles& cover,
                                                const platform::CancelFlag& cancel,
                                                const EngineLocation& engine) {
  platform::File claimed;
  const fs::path file = cover.create(folder, ".picture", claimed);
  if (file.empty()) return std::optional<std::string>();
  claimed.close();  // the reader or the engine writes it
  Result<bool> copied = copy_picture(source, stream, file, cancel, engine);
  std::optional<std::string> bytes;
  if (copied && *copied) bytes = platform::read_regular_file(file, kPictureBytes - 1);
  cover.remove(file);
  std::erase(cover.files, file);
  if (!copied) return fail(copied.error());
  if (bytes && bytes->empty()) bytes.reset();
  return bytes;
}

}  // namespace

Result<CoverFiles> prepare_cover(const fs::path& source, const OutputFormat& format,
                                 const JobOptions& options, const ProbeReport* described,
                                 const platform::CancelFlag& cancel, const JobServices& services) {
  CoverFiles cover;
  cover.unfinished = services.unfinished;
  const CoverPlace place = cover_place(format);
  if (!options.keep_tags || place == CoverPlace::none) return cover;
  // The cover as a pass of this job described it, else as the probe that added the file saw
  // it, else as the engine describes the file now.
  std::optional<std::optional<CoverPicture>> known;
  if (described)
    known = described->cover;
  else if (services.covers)
    cover.recalled = (known = services.covers->recall(source)).has_value();
  if (!known) {
    Result<ProbeReport> report = read_report(source, services.engine, kProbeTimeLimit, &cancel);
    if (cancel.is_set()) return fail(std::string(kCancelled));
    if (!report) return cover;
    known = report->cover;
  }
  if (!*known) return cover;
  const CoverPicture& picture = **known;
  const std::optional<std::string_view> mime = picture_mime(picture.codec);
  if (!mime) return cover;
  if (place == CoverPlace::attached) {
    cover.args.stream = picture.stream;
    if (picture.codec == "gif" && format.id != "mp3") cover.args.codec = "png";
    return cover;
  }
  // Ogg: the picture goes in as a comment, read from a file (a cover of several MB would not
  // fit in one argument).
  if (services.work_folder.empty() || !platform::make_private_folder(services.work_folder))
    return cover;
  std::error_code ec;
  const fs::path folder = fs::absolute(services.work_folder, ec);
  Result<std::optional<std::string>> bytes =
      read_picture(source, picture.stream, folder, cover, cancel, services.engine);
  if (!bytes) return fail(bytes.error());
  if (!*bytes) return cover;
  std::optional<std::string> block = picture_block(**bytes, *mime, picture.width, picture.height);
  if (!block) return cover;
  platform::File out;
  const fs::path file = cover.create(folder, ".txt", out);
  if (file.empty() || !out.write_all(picture_metadata_file(*block))) return cover;
  cover.args.metadata_file = platform::path_text(file);
  return cover;
}

}  // namespace tf
