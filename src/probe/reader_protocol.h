#pragma once
// The pipe protocol between the core and tonefold-reader (src/reader/), both sides of it in
// one place so that they cannot drift apart.
//
// Requests go to the reader's standard input, one line each, fields separated by one space,
// paths as hexadecimal bytes (a name may hold any byte but NUL, a line break included):
//   "read <id> <limit_ms> <path>"                  describe the file, as the engine's report
//   "picture <id> <limit_ms> <stream> <source> <destination>"
//                                                  write the attached picture of stream
//                                                  <stream> into the existing file
//                                                  <destination>
// Answers come on its standard output in any order, one compact JSON object a line, tagged
// with the request's id:
//   {"id":N,"report":{...}}   the file as the engine's report describes it (see below)
//   {"id":N,"picture":bytes}  the picture's size as written (0: none written)
//   {"id":N,"timed_out":true} the read passed its time limit and was stopped
// The reader is outside input to the core like any other program: every answer line is
// bounded, parsed as hostile text and checked field by field before anything is taken.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probe/report.h"

namespace tf {

// The longest line either side writes or takes: a request holds at most three paths in hex,
// an answer a report with up to kMaxChapters chapters. Longer lines are not read.
inline constexpr std::size_t kReaderRequestLimit = std::size_t{64} << 10;
inline constexpr std::size_t kReaderAnswerLimit = std::size_t{4} << 20;
// The longest text field of an answer (a title, a codec, a chapter's title).
inline constexpr std::size_t kReaderTextLimit = std::size_t{64} << 10;
// The most audio tracks an answer may list (a container's stream count is far below it).
inline constexpr std::size_t kReaderTrackLimit = 4096;

struct ReaderRequest {
  enum class Kind { read, picture } kind = Kind::read;
  std::uint64_t id = 0;
  std::uint64_t limit_ms = 0;
  std::uint64_t stream = 0;  // picture
  std::string path;          // the source's bytes
  std::string destination;   // picture: the file to write into
};

// The request's line, its line break included.
std::string reader_request_line(const ReaderRequest& request);
// One line without its line break; nullopt unless it is exactly a request.
std::optional<ReaderRequest> parse_reader_request(std::string_view line);

// What the reader reads of a file: the report's record and, per audio track, its declared
// length (nullopt: the file does not declare one), as declared_track_length reads them.
struct ReaderReport {
  ProbeReport report;
  bool damaged = false;  // the error is kDamagedFileMessage rather than kNoSoundMessage
  std::vector<std::optional<double>> lengths;
};

struct ReaderAnswer {
  enum class Kind { report, picture, timed_out } kind = Kind::report;
  std::uint64_t id = 0;
  ReaderReport report;        // kind report; its error text in the core's language
  std::uint64_t picture = 0;  // kind picture: bytes written
};

// The answer's line, its line break included (the reader's side).
std::string reader_answer_line(const ReaderAnswer& answer);
// One line without its line break (the core's side); nullopt unless every field is present,
// of its type and within its bounds, and every text is valid UTF-8 of at most
// kReaderTextLimit bytes.
std::optional<ReaderAnswer> parse_reader_answer(std::string_view line);

}  // namespace tf
