// A CUE sheet's bytes, read as the probe reads them: decoded to UTF-8 (a mark, UTF-16 or the
// legacy code page), then parsed. Every text taken from it must be valid UTF-8 (the probe
// record is sent as JSON), every track must carry its start, and starts must increase within
// each FILE.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "probe/cue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const tf::CueRead read = tf::parse_cue(tf::cue_text(bytes));
  if (!read.sheet) return 0;
  const tf::CueSheet& s = *read.sheet;
  tf::Json out = {{"title", s.title}, {"performer", s.performer}, {"genre", s.genre},
                  {"date", s.date},   {"catalog", s.catalog},     {"files", s.files}};
  if (s.tracks.empty() || s.tracks.size() > tf::kCueTrackLimit) std::abort();
  for (std::size_t k = 0; k < s.tracks.size(); ++k) {
    const tf::CueTrack& t = s.tracks[k];
    if (!t.start || t.file >= s.files.size()) std::abort();
    if (k > 0 && s.tracks[k - 1].file == t.file && *s.tracks[k - 1].start >= *t.start) std::abort();
    out["tracks"].push_back({{"title", t.title}, {"performer", t.performer}, {"isrc", t.isrc}});
  }
  (void)out.dump();  // throws on a text that is not valid UTF-8
  return 0;
}
