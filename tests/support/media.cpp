/*
 * Makes sample media files with the real engine and reads back what a media file holds. media()
 * makes a kind on first use, in a temporary folder shared by the whole process, and afterwards
 * returns the same path. copy_media gives a test its own copy, while cut_in_half and damaged_copy
 * derive broken files from an existing one. inspect has one version for Windows and one for other
 * systems, which fill the same FileFacts from different program output. Failures of the engine or
 * of ffprobe are thrown as runtime_error with the program's error text where there is some.
 */
#include "support/media.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "platform/files.h"
#include "platform/process.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

namespace tf::test {

namespace fs = std::filesystem;

void run_ffmpeg(const std::vector<std::string>& args) {
  // These options come first because they are global. -nostdin keeps ffmpeg from reading the
  // test's input, -y replaces an existing file instead of asking, and the log level limits the
  // captured text to real errors.
  std::vector<std::string> all = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  auto r = platform::run_capture({real_engine(), all});
  // An empty `r` means that the run itself failed and carries its own error; otherwise the reason
  // is in what ffmpeg wrote to its standard error.
  if (!r || r->exit_code != 0)
    throw std::runtime_error("ffmpeg failed: " + (r ? r->err : r.error()));
}

fs::path cut_in_half(const fs::path& file, const fs::path& to) {
  const std::string bytes = read_file(file);
  fs::create_directories(to.parent_path());
  // Integer division rounds down, so a file of 5 bytes keeps its first 2.
  write_file(to, bytes.substr(0, bytes.size() / 2));
  return to;
}

// Overwrites one stretch of the copy with noise and keeps the length. `from` and `until` are
// fractions of the size, the end not included: 0.25 and 0.5 of 1000 bytes change bytes 250 to 499.
fs::path damaged_copy(const fs::path& file, const fs::path& to, double from, double until) {
  std::string bytes = read_file(file);
  const auto first = static_cast<std::size_t>(static_cast<double>(bytes.size()) * from);
  const auto end = static_cast<std::size_t>(static_cast<double>(bytes.size()) * until);
  std::uint32_t state = 2463534242u;  // xorshift32: noise that is the same on every run
  // The second condition keeps an `until` above 1 from writing past the end. If `from` is not
  // below `until`, nothing changes.
  for (std::size_t i = first; i < end && i < bytes.size(); ++i) {
    // The state has to start nonzero, since these shifts and XORs would turn 0 into 0 for ever.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes[i] = static_cast<char>(state & 0xff);
  }
  fs::create_directories(to.parent_path());
  write_file(to, bytes);
  return to;
}

namespace {

// Returns only input arguments, so several sources can be joined before the output options. ffmpeg
// numbers the inputs in the order in which they are joined.
std::vector<std::string> sine(int freq, int rate, int secs) {
  return {"-f", "lavfi", "-i",
          "sine=frequency=" + std::to_string(freq) + ":sample_rate=" + std::to_string(rate) +
              ":duration=" + std::to_string(secs)};
}

std::vector<std::string> picture(int secs) {
  return {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=" + std::to_string(secs)};
}

#ifdef _WIN32
// The engine built for Windows has no image encoder, so the cover goes in by hand: an ID3v2.3
// tag with the title and a PNG cover (8x8, red) before the engine's untagged MP3.
std::string id3_frame(const char* id, const std::string& body) {
  std::string f(id, 4);
  const auto n = static_cast<std::uint32_t>(body.size());
  // An ID3v2.3 frame size is a plain big-endian 32-bit number that leaves out the 10-byte frame
  // header. The "TIT2" body below, one encoding byte and seven letters, gives 00 00 00 08.
  for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<char>((n >> shift) & 0xff));
  // The two zero bytes are the frame flags. They are built by count because a string literal would
  // end at its first NUL.
  f += std::string(2, '\0') + body;
  return f;
}

std::string covered_id3_tag() {
  static const unsigned char png[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x08, 0x02, 0x00, 0x00,
      0x00, 0x4b, 0x6d, 0x29, 0xdc, 0x00, 0x00, 0x00, 0x09, 0x70, 0x48, 0x59, 0x73, 0x00,
      0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x4f, 0x25, 0xc4, 0xd6, 0x00, 0x00,
      0x00, 0x12, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcb, 0xc0, 0x80, 0x15,
      0x61, 0x17, 0x1d, 0xb4, 0x12, 0x00, 0xf6, 0x70, 0x3f, 0x41, 0xb6, 0x1a, 0x41, 0x4d,
      0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  // Text encoding 0 (Latin-1), then the text; the picture: encoding, MIME type, type 3 (front
  // cover), an empty description, the image.
  const std::string body =
      id3_frame("TIT2", std::string(1, '\0') + "Covered") +
      id3_frame("APIC", std::string(1, '\0') + "image/png" + std::string(1, '\0') + "\x03" +
                            std::string(1, '\0') + std::string(png, png + sizeof png));
  std::string tag = "ID3\x03";
  tag += std::string(2, '\0');  // revision 0, no flags
  // Unlike the frame sizes, the tag size uses 7 bits per byte, so that no size byte has its top
  // bit set. A body of 200 bytes gives 00 00 01 48, as 200 is 1 * 128 + 72. The tag's own 10-byte
  // header is not counted.
  const auto n = static_cast<std::uint32_t>(body.size());
  for (int shift = 21; shift >= 0; shift -= 7)
    tag.push_back(static_cast<char>((n >> shift) & 0x7f));
  return tag + body;
}
#endif

// Joins argument lists in reading order. That order matters to ffmpeg, where options apply to the
// next file named, so inputs go first and the output path last.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void make(Media kind, const fs::path& out, [[maybe_unused]] const fs::path& dir) {
  const std::string o = platform::path_text(out);
  switch (kind) {
    case Media::video_with_sound:
      run_ffmpeg(picture(2) + sine(440, 44100, 2) +
                 std::vector<std::string>{"-ac", "2", "-c:v", "mpeg4", "-c:a", "aac", "-metadata",
                                          "title=Test Title", "-metadata", "artist=Tester", o});
      break;
    case Media::three_tracks:
      // Without the -map options ffmpeg would choose a single audio stream. The tracks differ on
      // purpose in sample rate (22050, 44100, 48000), channels (only the second is made stereo)
      // and language tag (eng, und, none given).
      run_ffmpeg(sine(440, 22050, 2) + sine(660, 44100, 2) + sine(880, 48000, 2) +
                 std::vector<std::string>{"-map", "0", "-map", "1", "-map", "2", "-c:a", "aac",
                                          "-ac:1", "2", "-metadata:s:a:0", "language=eng",
                                          "-metadata:s:a:1", "language=und", "-metadata",
                                          "artist=Tester", o});
      break;
    case Media::video_no_sound:
      run_ffmpeg(picture(2) + std::vector<std::string>{"-c:v", "mpeg4", o});
      break;
    case Media::mp3_with_cover: {
#ifdef _WIN32
      // The sound is written first without any ID3v2 tag, so the handmade one in front of it is
      // the only one. The tag has to stand at the start of the file.
      const fs::path sound = dir / "uncovered.mp3";
      run_ffmpeg(sine(330, 44100, 2) + std::vector<std::string>{"-ac", "2", "-c:a", "libmp3lame",
                                                                "-write_id3v2", "0",
                                                                platform::path_text(sound)});
      write_file(out, covered_id3_tag() + read_file(sound));
      break;
#endif
      const std::string cover = (dir / "cover.png").string();
      // The cover is made as a separate picture file and then read as the second input below.
      // There -disposition:v attached_pic marks it as a cover, not as a video track.
      run_ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=64x64", "-frames:v", "1", cover});
      run_ffmpeg(sine(330, 44100, 2) +
                 std::vector<std::string>{"-i", cover, "-map", "0", "-map", "1", "-ac", "2", "-c:a",
                                          "libmp3lame", "-c:v", "png", "-disposition:v",
                                          "attached_pic", "-id3v2_version", "3", "-metadata",
                                          "title=Covered", o});
      break;
    }
    case Media::damaged: {
      std::string junk;
      // A fixed formula gives the same bytes on every run, each from 0 to 250: the first three are
      // 13, 151 and 38. The product stays far below the limit of int.
      for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 7919 + 13) % 251));
      write_file(out, junk);
      break;
    }
    case Media::long_tone:
      // No codec is named, so ffmpeg takes its default for the .wav suffix. The tone lasts 240
      // seconds, against 2 for the other generated sounds.
      run_ffmpeg(sine(440, 44100, 240) + std::vector<std::string>{"-ac", "2", o});
      break;
  }
}

// The suffix is not decoration: ffmpeg picks the container from it. The blanks in the names make
// each user of these files handle paths with spaces.
const char* file_name(Media kind) {
  switch (kind) {
    case Media::video_with_sound:
      return "video with sound.mp4";
    case Media::three_tracks:
      return "three tracks.mkv";
    case Media::video_no_sound:
      return "silent video.mp4";
    case Media::mp3_with_cover:
      return "covered.mp3";
    case Media::damaged:
      return "damaged.mp4";
    case Media::long_tone:
      return "long tone.wav";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn about a kind left out.
  return "x";
}

}  // namespace

const fs::path& media(Media kind) {
  static std::mutex mutex;
  static TempDir dir;
  static std::map<Media, fs::path> made;
  // The lock is held while the file is being made, so a second thread asking for the same kind
  // waits for it and does not write the same path at the same time.
  std::lock_guard lock(mutex);
  auto it = made.find(kind);
  if (it != made.end()) return it->second;
  fs::path out = dir / file_name(kind);
  make(kind, out, dir.path());
  // Entered only after make succeeded: if it throws, the kind stays unknown and the next call
  // tries again. The returned reference stays valid because inserting into a std::map does not
  // move its other elements.
  return made.emplace(kind, out).first->second;
}

fs::path copy_media(Media kind, const fs::path& to) {
  fs::create_directories(to.parent_path());
  // media() hands the same file to all its callers, so a test that changes or deletes its input
  // should work on a copy like this one.
  fs::copy_file(media(kind), to, fs::copy_options::overwrite_existing);
  return to;
}

#ifdef _WIN32
// No ffprobe is built for Windows: the engine's own description of its input ("-i" without an
// output) is read instead, for the same facts.
FileFacts inspect(const fs::path& file) {
  auto r = platform::run_capture(
      {real_engine(), {"-hide_banner", "-nostdin", "-i", platform::path_text(file)}});
  if (!r) throw std::runtime_error("the engine did not start: " + r.error());
  // ffmpeg exits with an error when no output is given, even if it read the input well. The exit
  // code therefore says nothing here, and the "Input #0" heading is the sign of success.
  if (r->err.find("Input #0") == std::string::npos)
    throw std::runtime_error("the engine cannot read " + platform::path_text(file) + ": " + r->err);
  FileFacts facts;
  std::istringstream lines(r->err);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The report is indented by nesting depth, so the leading blanks are skipped before the
    // prefixes are compared.
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    const std::string_view text = std::string_view(line).substr(first);
    if (text.starts_with("Duration: ")) {
      int h = 0, m = 0;
      double sec = 0;
      // "Duration: 00:01:02.50" gives 0, 1 and 62.5 seconds in total. With "N/A" fewer than three
      // fields match, and the duration is left as it was.
      if (std::sscanf(line.c_str() + first, "Duration: %d:%d:%lf", &h, &m, &sec) == 3)
        facts.duration = h * 3600 + m * 60 + sec;
    } else if (text.starts_with("Stream #")) {
      for (const char* kind : {"audio", "video"}) {
        std::string marker = std::string(": ") + kind + ": ";
        // The report writes "Audio" and "Video" with a capital, while FileFacts keeps the
        // lower-case word, as ffprobe gives it. Index 2 is the first letter after the colon and
        // blank.
        marker[2] = static_cast<char>(std::toupper(static_cast<unsigned char>(marker[2])));
        const auto at = text.find(marker);
        if (at == std::string_view::npos) continue;
        StreamFacts f;
        f.type = kind;
        const std::string_view rest = text.substr(at + marker.size());
        // The codec name ends at the first blank or comma: "aac (LC), 44100 Hz, stereo" gives
        // "aac".
        f.codec = std::string(rest.substr(0, rest.find_first_of(" ,")));
        if (auto hz = rest.find(" Hz"); hz != std::string_view::npos) {
          // Searches back from just before " Hz" to the previous blank, so in the same example the
          // digits between them give 44100.
          const auto start = rest.rfind(' ', hz - 1) + 1;
          f.sample_rate = std::stoi(std::string(rest.substr(start, hz - start)));
        }
        if (rest.find(", mono") != std::string_view::npos) f.channels = 1;
        if (rest.find(", stereo") != std::string_view::npos) f.channels = 2;
        facts.streams.push_back(f);
      }
    } else {
      // "title           : value": the container's tags come before the streams' own.
      const auto colon = text.find(" : ");
      if (colon == std::string_view::npos) continue;
      std::string key(text.substr(0, text.find(' ')));
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::string value(text.substr(colon + 3));
      // Only the first value found is kept, so a stream's tag cannot replace the container's but
      // can fill in for a missing one.
      if (key == "title" && facts.title.empty()) facts.title = value;
      if (key == "artist" && facts.artist.empty()) facts.artist = value;
      if (key == "date" && facts.date.empty()) facts.date = value;
    }
  }
  return facts;
}
#else
FileFacts inspect(const fs::path& file) {
  auto r = platform::run_capture(
      {"/usr/bin/ffprobe",
       {"-v", "error", "-print_format", "json", "-show_streams", "-show_format", file.string()}});
  if (!r || r->exit_code != 0)
    throw std::runtime_error("ffprobe failed on " + file.string() + ": " + (r ? r->err : ""));
  auto j = nlohmann::json::parse(r->out);
  FileFacts facts;
  for (const auto& s : j.value("streams", nlohmann::json::array())) {
    StreamFacts f;
    f.type = s.value("codec_type", "");
    f.codec = s.value("codec_name", "");
    // ffprobe prints the sample rate as a JSON string but the channel count as a number. A video
    // stream has neither, so the defaults give 0 for both.
    f.sample_rate = std::stoi(s.value("sample_rate", "0"));
    f.channels = s.value("channels", 0);
    facts.streams.push_back(f);
  }
  // Tags may sit on the container or, for some formats (OGG, OPUS), on the stream.
  auto tag = [&](const char* name) -> std::string {
    auto find_in = [&](const nlohmann::json& tags) -> std::string {
      for (auto it = tags.begin(); it != tags.end(); ++it) {
        std::string k = it.key();
        // Formats differ in how they write tag keys, for example "TITLE" or "title". Only the key
        // is lowered, so `name` has to be given in lower case.
        for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (k == name && it->is_string()) return it->get<std::string>();
      }
      return "";
    };
    // The container is asked first, then the streams in order, and the first text that is not
    // empty wins. A tag found nowhere gives an empty string.
    std::string v = find_in(j["format"].value("tags", nlohmann::json::object()));
    for (const auto& s : j.value("streams", nlohmann::json::array()))
      if (v.empty()) v = find_in(s.value("tags", nlohmann::json::object()));
    return v;
  };
  facts.title = tag("title");
  facts.artist = tag("artist");
  facts.date = tag("date");
  // The duration is also a JSON string, in seconds with decimals; a format without one counts as
  // 0.
  facts.duration = std::stod(j["format"].value("duration", "0"));
  return facts;
}
#endif

}  // namespace tf::test
