#include "reader/read_media.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string_view>

#include "base/text.h"
#include "probe/texts.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace tf::reader {

namespace {

// The engine's description is parsed whole; a file that makes the library warn without end
// costs at most this much (the engine's own run is stopped at the same size).
constexpr std::size_t kReportLimit = std::size_t{4} << 20;

// What one read keeps of the library's messages: the lines the engine prints at its default
// level (its report), and the two lines StreamTimes reads at its most detailed level (each
// stream's start and length, and the file's), which the library logs as it ends the analysis.
struct Messages {
  std::string report;
  std::string times;
  int prefix = 1;  // the library's "start of a line" state, as its default callback keeps it
};
thread_local Messages* t_messages = nullptr;

bool is_times_message(const char* fmt) {
  return std::strncmp(fmt, "stream %u: start_time: ", 23) == 0 ||
         std::strncmp(fmt, "format: start_time: ", 20) == 0;
}

void keep_message(void* context, int level, const char* fmt, va_list args) {
  Messages* m = t_messages;
  if (m == nullptr || fmt == nullptr) return;  // a message of no read (the library's start)
  const bool times = level >= AV_LOG_TRACE && is_times_message(fmt);
  if (level > AV_LOG_INFO && !times) {
    // Not printed by the engine at its level; a line left open still ends here.
    const std::size_t n = std::strlen(fmt);
    if (n > 0) m->prefix = fmt[n - 1] == '\n';
    return;
  }
  char line[4096];
  const int n = av_log_format_line2(context, level, fmt, args, line, sizeof line, &m->prefix);
  if (n <= 0) return;
  std::string& into = times ? m->times : m->report;
  const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1);
  // As the engine prints a message: control characters but the line's own breaks and tabs
  // become "?" (a tag's value may hold any byte).
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c < 0x08 || (c > 0x0D && c < 0x20)) line[i] = '?';
  }
  if (into.size() + size <= kReportLimit) into.append(line, size);
}

int deadline_passed(void* opaque) {
  return std::chrono::steady_clock::now() > *static_cast<const Deadline*>(opaque) ? 1 : 0;
}

// An open input, closed with its owner.
struct Input {
  AVFormatContext* context = nullptr;
  ~Input() { avformat_close_input(&context); }
};

// Opens `path` as the engine opens an input; the library's error code, or 0.
int open_input(Input& in, const std::string& path, Deadline& deadline) {
  // Only a local file: a relative name such as "concat:a|b" would be taken as a protocol.
  if (!path.starts_with('/')) return AVERROR(EINVAL);
  in.context = avformat_alloc_context();
  if (in.context == nullptr) return AVERROR(ENOMEM);
  in.context->flags |= AVFMT_FLAG_NONBLOCK;
  in.context->interrupt_callback = {deadline_passed, &deadline};
  AVDictionary* options = nullptr;
  av_dict_set(&options, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
  const int err = avformat_open_input(&in.context, path.c_str(), nullptr, &options);
  av_dict_free(&options);
  return err;  // a failed open has freed the context and set it to null
}

// The engine gives a sound stream whose file names no channel layout the usual layout of its
// channel count before it describes the file ("mono" rather than "1 channels"), and says so.
void guess_channel_layouts(AVFormatContext& context) {
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    AVCodecParameters& par = *context.streams[i]->codecpar;
    if (par.codec_type != AVMEDIA_TYPE_AUDIO || par.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
      continue;
    av_channel_layout_default(&par.ch_layout, par.ch_layout.nb_channels);
    if (par.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) continue;
    char name[256] = {};
    av_channel_layout_describe(&par.ch_layout, name, sizeof name);
    av_log(nullptr, AV_LOG_WARNING, "Guessed Channel Layout for Input Stream #%d.%u : %s\n", 0, i,
           name);
  }
}

}  // namespace

void set_up_library() {
  // The trace level lets the two stream-time messages reach keep_message, which drops every
  // other message past the engine's own level without formatting it.
  av_log_set_level(AV_LOG_TRACE);
  av_log_set_callback(keep_message);
}

std::optional<ReaderReport> read_file(const std::string& path, Deadline deadline) {
  Messages messages;
  t_messages = &messages;
  struct Detach {
    ~Detach() { t_messages = nullptr; }
  } detach;
  Input in;
  int err = open_input(in, path, deadline);
  if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
  if (err < 0) {
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, reason, sizeof reason);
    av_log(nullptr, AV_LOG_ERROR, "%s: %s\n", path.c_str(), reason);
  } else {
    err = avformat_find_stream_info(in.context, nullptr);
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    if (err < 0)
      av_log(nullptr, AV_LOG_FATAL, "%s: could not find codec parameters\n", path.c_str());
    if (err >= 0 || in.context->nb_streams > 0) {
      guess_channel_layouts(*in.context);
      av_dump_format(in.context, 0, path.c_str(), 0);
    }
  }
  ReaderReport out;
  out.report = parse_report(text::utf8_lossy(messages.report));
  out.damaged = out.report.tracks.empty() && out.report.error == tr(kDamagedFileMessage);
  // The stream times first, as the engine logs them before its description.
  StreamTimes times;
  const std::string logged = text::utf8_lossy(messages.times + messages.report);
  for (std::string_view l : text::lines(logged)) times.line(l);
  for (std::uint64_t t = 0; t < out.report.tracks.size(); ++t)
    out.lengths.push_back(times.audio_length(t));
  return out;
}

std::optional<std::uint64_t> write_picture(const std::string& source, std::uint64_t stream,
                                           const std::string& destination, std::uint64_t limit,
                                           Deadline deadline) {
  Messages messages;  // kept from the caller's output, and dropped
  t_messages = &messages;
  struct Detach {
    ~Detach() { t_messages = nullptr; }
  } detach;
  Input in;
  const int err = open_input(in, source, deadline);
  if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
  if (err < 0 || stream >= in.context->nb_streams) return 0;
  const AVStream* st = in.context->streams[stream];
  const AVPacket& picture = st->attached_pic;
  if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC) || picture.size <= 0 ||
      static_cast<std::uint64_t>(picture.size) > limit)
    return 0;
  const int fd = ::open(destination.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(picture.data),
                         static_cast<std::size_t>(picture.size));
  bool written = true;
  while (!bytes.empty() && written) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  written = ::close(fd) == 0 && written;
  return written ? static_cast<std::uint64_t>(picture.size) : 0;
}

}  // namespace tf::reader
