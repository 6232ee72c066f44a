#include "support/media.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace tf::test {

namespace fs = std::filesystem;

void run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  auto r = platform::run_capture({"/usr/bin/ffmpeg", all});
  if (!r || r->exit_code != 0)
    throw std::runtime_error("ffmpeg failed: " + (r ? r->err : r.error()));
}

namespace {

std::vector<std::string> sine(int freq, int rate, int secs) {
  return {"-f", "lavfi", "-i",
          "sine=frequency=" + std::to_string(freq) + ":sample_rate=" + std::to_string(rate) +
              ":duration=" + std::to_string(secs)};
}

std::vector<std::string> picture(int secs) {
  return {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=" + std::to_string(secs)};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void make(Media kind, const fs::path& out, const fs::path& dir) {
  const std::string o = out.string();
  switch (kind) {
    case Media::video_with_sound:
      run_ffmpeg(picture(2) + sine(440, 44100, 2) +
                 std::vector<std::string>{"-ac", "2", "-c:v", "mpeg4", "-c:a", "aac", "-metadata",
                                          "title=Test Title", "-metadata", "artist=Tester", o});
      break;
    case Media::three_tracks:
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
      const std::string cover = (dir / "cover.png").string();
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
      for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 7919 + 13) % 251));
      write_file(out, junk);
      break;
    }
    case Media::long_tone:
      run_ffmpeg(sine(440, 44100, 240) + std::vector<std::string>{"-ac", "2", o});
      break;
  }
}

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
  return "x";
}

}  // namespace

const fs::path& media(Media kind) {
  static std::mutex mutex;
  static TempDir dir;
  static std::map<Media, fs::path> made;
  std::lock_guard lock(mutex);
  auto it = made.find(kind);
  if (it != made.end()) return it->second;
  fs::path out = dir / file_name(kind);
  make(kind, out, dir.path());
  return made.emplace(kind, out).first->second;
}

fs::path copy_media(Media kind, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(media(kind), to, fs::copy_options::overwrite_existing);
  return to;
}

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
    f.sample_rate = std::stoi(s.value("sample_rate", "0"));
    f.channels = s.value("channels", 0);
    facts.streams.push_back(f);
  }
  // Tags may sit on the container or, for some formats (OGG, OPUS), on the stream.
  auto tag = [&](const char* name) -> std::string {
    auto find_in = [&](const nlohmann::json& tags) -> std::string {
      for (auto it = tags.begin(); it != tags.end(); ++it) {
        std::string k = it.key();
        for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (k == name && it->is_string()) return it->get<std::string>();
      }
      return "";
    };
    std::string v = find_in(j["format"].value("tags", nlohmann::json::object()));
    for (const auto& s : j.value("streams", nlohmann::json::array()))
      if (v.empty()) v = find_in(s.value("tags", nlohmann::json::object()));
    return v;
  };
  facts.title = tag("title");
  facts.artist = tag("artist");
  facts.duration = std::stod(j["format"].value("duration", "0"));
  return facts;
}

}  // namespace tf::test
