// A line from the media reader (tonefold-reader's standard output), read as the core reads it:
// taken only when every field is there, of its type and within its bounds. What is taken must
// be written back to the same answer, and every text in it must be valid UTF-8 (it goes into
// a record sent as JSON). The request parser, which the reader runs on its input, gets the
// same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "probe/reader_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  if (std::optional<tf::ReaderAnswer> a = tf::parse_reader_answer(line)) {
    const tf::ProbeReport& r = a->report.report;
    bool valid = tf::text::is_utf8(r.title);
    for (const tf::AudioTrack& t : r.tracks)
      valid = valid && tf::text::is_utf8(t.codec) && tf::text::is_utf8(t.channels) &&
              tf::text::is_utf8(t.rate) && tf::text::is_utf8(t.kbps);
    for (const tf::Chapter& c : r.chapters) valid = valid && tf::text::is_utf8(c.title);
    if (!valid || r.tracks.size() > tf::kReaderTrackLimit || r.chapters.size() > tf::kMaxChapters)
      std::abort();
    std::string again = tf::reader_answer_line(*a);
    again.pop_back();  // its line break
    std::optional<tf::ReaderAnswer> b = tf::parse_reader_answer(again);
    if (!b || tf::reader_answer_line(*b) != tf::reader_answer_line(*a)) std::abort();
  }
  if (std::optional<tf::ReaderRequest> q = tf::parse_reader_request(line)) {
    std::string again = tf::reader_request_line(*q);
    again.pop_back();
    std::optional<tf::ReaderRequest> p = tf::parse_reader_request(again);
    if (!p || p->path != q->path || p->destination != q->destination || p->id != q->id)
      std::abort();
  }
  return 0;
}
