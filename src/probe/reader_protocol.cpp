/*
 * Turns the requests and answers that pass between the core and the reader process into single
 * lines of text, and parses them back. A request is a row of fields split by spaces, its paths in
 * hex; an answer is one JSON object holding an id and one result. The parsers build their value
 * step by step and return nothing at the first field that doesn't fit, so a half-filled request or
 * answer never reaches the caller. On the core's side FileReader::deliver passes such a refusal
 * on, and the listener then ends that reader and starts another.
 */
#include "probe/reader_protocol.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/hex.h"
#include "base/json.h"
#include "base/json_text.h"
#include "base/text.h"
#include "probe/texts.h"

namespace tf {

namespace {

// A path's bytes from their hex: never empty, never holding a NUL.
std::optional<std::string> unhex(std::string_view text) {
  std::optional<std::string> out = from_hex(text);
  // A NUL would cut the path short in a system call that takes a C string, naming a different
  // file.
  if (!out || out->empty() || out->find('\0') != std::string::npos) return std::nullopt;
  return out;
}

// The whole field must be decimal digits: "12x" stops from_chars before the end and is refused, as
// are a sign, a space and a value beyond 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// JSON has no NaN or infinity, so both are written as null; take_report turns a null duration back
// into NaN.
Json seconds(double v) {
  return std::isfinite(v) ? Json(v) : Json(nullptr);
}

// The checks of an answer's fields: each returns false for a value that is missing, of
// another type or out of bounds.
bool take_text(const Json& object, const char* name, std::string& into) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return false;
  // Taken by reference so that an overlong text is refused before it is copied.
  const std::string& s = it->get_ref<const std::string&>();
  if (s.size() > kReaderTextLimit) return false;
  into = s;
  return true;
}

bool take_bool(const Json& object, const char* name, bool& into) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_boolean()) return false;
  into = it->get<bool>();
  return true;
}

// A negative number or a fraction isn't an unsigned number in the parsed JSON and is refused. The
// bound is checked before the cast: with a 32-bit T, 4294967296 would otherwise wrap to 0.
template <typename T>
bool take_count(const Json& object, const char* name, T& into) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_unsigned()) return false;
  const std::uint64_t v = it->get<std::uint64_t>();
  if (v > std::numeric_limits<T>::max()) return false;
  into = static_cast<T>(v);
  return true;
}

// Seconds: a number (finite by JSON's grammar) or null, which stands for a length the
// report could not say.
bool take_seconds(const Json& value, std::optional<double>& into) {
  if (value.is_null()) {
    into.reset();
    return true;
  }
  if (!value.is_number()) return false;
  into = value.get<double>();
  return true;
}

bool take_track(const Json& t, AudioTrack& track) {
  if (!t.is_object()) return false;
  if (!take_text(t, "codec", track.codec) || !take_text(t, "rate", track.rate) ||
      !take_text(t, "channels", track.channels) || !take_text(t, "kbps", track.kbps))
    return false;
  // The key must be there even when the language is unknown: null leaves `lang` as it was, a
  // missing key refuses the track.
  auto lang = t.find("lang");
  if (lang == t.end()) return false;
  if (lang->is_null()) return true;
  std::string l;
  if (!take_text(t, "lang", l)) return false;
  track.lang = std::move(l);
  return true;
}

bool take_cover(const Json& c, std::optional<CoverPicture>& cover) {
  if (c.is_null()) return true;
  if (!c.is_object()) return false;
  // Filled apart from `cover`, which is set only once all four fields have passed.
  CoverPicture p;
  if (!take_count(c, "stream", p.stream) || !take_text(c, "codec", p.codec) ||
      !take_count(c, "width", p.width) || !take_count(c, "height", p.height))
    return false;
  cover = std::move(p);
  return true;
}

// On false `out` may be partly filled, so the caller has to drop it.
bool take_report(const Json& j, ReaderReport& out) {
  if (!j.is_object()) return false;
  ProbeReport& r = out.report;
  std::optional<double> duration;
  auto d = j.find("duration");
  if (d == j.end() || !take_seconds(*d, duration)) return false;
  r.duration = duration.value_or(std::numeric_limits<double>::quiet_NaN());
  if (!take_bool(j, "estimated", r.estimated) || !take_bool(j, "video", r.video) ||
      !take_count(j, "kbps", r.kbps) || !take_text(j, "title", r.title) ||
      !take_bool(j, "damaged", out.damaged))
    return false;
  auto tracks = j.find("tracks");
  // The count is checked before the loop, which bounds what one answer can make this side
  // allocate.
  if (tracks == j.end() || !tracks->is_array() || tracks->size() > kReaderTrackLimit) return false;
  for (const Json& t : *tracks)
    if (!take_track(t, r.tracks.emplace_back())) return false;
  auto lengths = j.find("lengths");
  // One length for each track, null where unknown, so that lengths[i] belongs to tracks[i]: two
  // tracks with one length are refused.
  if (lengths == j.end() || !lengths->is_array() || lengths->size() != r.tracks.size())
    return false;
  for (const Json& l : *lengths)
    if (!take_seconds(l, out.lengths.emplace_back())) return false;
  auto cover = j.find("cover");
  if (cover == j.end() || !take_cover(*cover, r.cover)) return false;
  auto chapters = j.find("chapters");
  if (chapters == j.end() || !chapters->is_array() || chapters->size() > kMaxChapters) return false;
  for (const Json& c : *chapters) {
    // A chapter is [start, end, title]. The size is tested first because the indexing after it
    // relies on three elements.
    if (!c.is_array() || c.size() != 3 || !c[0].is_number() || !c[1].is_number() ||
        !c[2].is_string() || c[2].get_ref<const std::string&>().size() > kReaderTextLimit)
      return false;
    r.chapters.push_back({c[0].get<double>(), c[1].get<double>(), c[2].get<std::string>()});
  }
  // The error text doesn't travel in the line; it is chosen here from the other fields. A damaged
  // file that still has tracks gets no error.
  if (r.tracks.empty()) r.error = tr(out.damaged ? kDamagedFileMessage : kNoSoundMessage);
  return true;
}

}  // namespace

// A read with id 7, a limit of 5000 ms and the path "a b" becomes "read 7 5000 612062". Hex keeps
// spaces and newlines within a path from splitting the fields or the line.
std::string reader_request_line(const ReaderRequest& q) {
  std::string line = q.kind == ReaderRequest::Kind::read ? "read " : "picture ";
  line += std::to_string(q.id) + " " + std::to_string(q.limit_ms) + " ";
  if (q.kind == ReaderRequest::Kind::picture)
    line += std::to_string(q.stream) + " " + to_hex(q.path) + " " + to_hex(q.destination);
  else
    line += to_hex(q.path);
  line += '\n';
  return line;
}

std::optional<ReaderRequest> parse_reader_request(std::string_view line) {
  if (line.size() > kReaderRequestLimit) return std::nullopt;
  std::vector<std::string_view> fields;
  // Two spaces in a row give an empty field between them, which is kept and so counts below. An
  // empty line still gives one field, so fields[0] exists.
  for (std::size_t from = 0;;) {
    const std::size_t space = line.find(' ', from);
    fields.push_back(line.substr(from, space == std::string_view::npos ? space : space - from));
    if (space == std::string_view::npos) break;
    from = space + 1;
  }
  ReaderRequest q;
  // The exact field count for each kind is what makes the fixed indexes below valid.
  if (fields[0] == "read" && fields.size() == 4)
    q.kind = ReaderRequest::Kind::read;
  else if (fields[0] == "picture" && fields.size() == 6)
    q.kind = ReaderRequest::Kind::picture;
  else
    return std::nullopt;
  std::optional<std::uint64_t> id = number(fields[1]), limit = number(fields[2]);
  if (!id || !limit) return std::nullopt;
  q.id = *id;
  q.limit_ms = *limit;
  // A picture request has its stream number in field 3, which moves the path to field 4.
  std::optional<std::string> path = unhex(fields[q.kind == ReaderRequest::Kind::read ? 3 : 4]);
  if (!path) return std::nullopt;
  q.path = std::move(*path);
  if (q.kind == ReaderRequest::Kind::picture) {
    std::optional<std::uint64_t> stream = number(fields[3]);
    std::optional<std::string> destination = unhex(fields[5]);
    if (!stream || !destination) return std::nullopt;
    q.stream = *stream;
    q.destination = std::move(*destination);
  }
  return q;
}

std::string reader_answer_line(const ReaderAnswer& a) {
  // Each kind adds exactly one key beside the id; parse_reader_answer refuses an object of any
  // other size.
  Json j = {{"id", a.id}};
  switch (a.kind) {
    case ReaderAnswer::Kind::timed_out:
      j["timed_out"] = true;
      break;
    case ReaderAnswer::Kind::picture:
      j["picture"] = a.picture;
      break;
    case ReaderAnswer::Kind::report: {
      const ProbeReport& r = a.report.report;
      Json tracks = Json::array();
      for (const AudioTrack& t : r.tracks) tracks.push_back(track_json(t));
      Json lengths = Json::array();
      for (const std::optional<double>& l : a.report.lengths)
        lengths.push_back(l ? seconds(*l) : Json(nullptr));
      Json chapters = Json::array();
      for (const Chapter& c : r.chapters)
        chapters.push_back(Json::array({seconds(c.start), seconds(c.end), c.title}));
      // A missing cover is written as null, not left out, because take_report requires the key.
      Json cover = nullptr;
      if (r.cover)
        cover = {{"stream", r.cover->stream},
                 {"codec", r.cover->codec},
                 {"width", r.cover->width},
                 {"height", r.cover->height}};
      j["report"] = {{"duration", seconds(r.duration)},
                     {"estimated", r.estimated},
                     {"video", r.video},
                     {"kbps", r.kbps},
                     {"title", r.title},
                     {"damaged", a.report.damaged},
                     {"tracks", std::move(tracks)},
                     {"lengths", std::move(lengths)},
                     {"cover", std::move(cover)},
                     {"chapters", std::move(chapters)}};
      break;
    }
  }
  // The listener cuts the reader's output at newlines, so this one must be the only one in the
  // answer.
  return compact_json(j) + '\n';
}

std::optional<ReaderAnswer> parse_reader_answer(std::string_view line) {
  // Checked before parsing, so an overlong line costs no parsing work.
  if (line.size() > kReaderAnswerLimit) return std::nullopt;
  // Two levels of objects and arrays at most: an answer, its report, a chapter.
  JsonText parsed = parse_json_text(line, 4);
  if (parsed.fault != JsonFault::none || !parsed.value.is_object()) return std::nullopt;
  const Json& j = parsed.value;
  ReaderAnswer a;
  if (!take_count(j, "id", a.id)) return std::nullopt;
  if (j.size() != 2) return std::nullopt;  // the id and exactly one of the three
  if (auto report = j.find("report"); report != j.end()) {
    a.kind = ReaderAnswer::Kind::report;
    if (!take_report(*report, a.report)) return std::nullopt;
  } else if (j.contains("picture")) {
    a.kind = ReaderAnswer::Kind::picture;
    if (!take_count(j, "picture", a.picture)) return std::nullopt;
  } else if (auto t = j.find("timed_out"); t != j.end() && *t == true) {
    a.kind = ReaderAnswer::Kind::timed_out;
  } else {
    // An unknown key ends here, and so does "timed_out" with a value other than true.
    return std::nullopt;
  }
  return a;
}

}  // namespace tf
