// The engine's description of a file ("ffmpeg -i" on its error stream), read as the probe
// reads it: bytes made valid UTF-8, then parsed. Every text taken from it must still be valid
// UTF-8 (the record is sent as JSON). The same lines also go, as they are, to the reader of a
// stream's declared start and length (the engine's most detailed log), whose lengths must be
// numbers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "base/text.h"
#include "probe/report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tf::ProbeReport r = tf::parse_report(tf::text::utf8_lossy(bytes));
  tf::Json rec = {{"title", r.title}, {"video", r.video}, {"error", r.error}};
  tf::Json tracks = tf::Json::array();
  for (const tf::AudioTrack& t : r.tracks) {
    tf::Json track = {
        {"codec", t.codec}, {"rate", t.rate}, {"channels", t.channels}, {"kbps", t.kbps}};
    if (t.lang) track["lang"] = *t.lang;
    tracks.push_back(std::move(track));
  }
  rec["tracks"] = std::move(tracks);
  (void)rec.dump();  // throws on a text that is not valid UTF-8

  tf::StreamTimes times;
  for (std::string_view line : tf::text::lines(bytes)) times.line(line);
  for (std::uint64_t track = 0; track < 3; ++track)
    if (auto length = times.audio_length(track); length && !(*length >= 0)) std::abort();
  return 0;
}
