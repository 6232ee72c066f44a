#pragma once
// One file read with the engine's own library, the way the engine reads it before it
// describes a file: the same open and stream analysis (library defaults for the probe size
// and the analysis time, every program table of a transport stream scanned), the same
// description text (av_dump_format) and the same warnings, handed to the same parser as the
// engine's report. Each call is bounded by its deadline through the library's interrupt
// callback. Safe from several threads at once (each read's messages are kept by its thread).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "probe/reader_protocol.h"

namespace tf::reader {

// Routes the library's messages to the thread that caused them; called once, before any read.
void set_up_library();

using Deadline = std::chrono::steady_clock::time_point;

// The record of `path` (its absolute path's bytes), or nullopt when the deadline stopped it.
std::optional<ReaderReport> read_file(const std::string& path, Deadline deadline);

// Writes the attached picture of stream `stream` of `source` into the existing file
// `destination` (opened without following a link, truncated): its size, 0 when that stream
// holds no picture, the file cannot be read or the picture is larger than `limit`; nullopt
// when the deadline stopped it.
std::optional<std::uint64_t> write_picture(const std::string& source, std::uint64_t stream,
                                           const std::string& destination, std::uint64_t limit,
                                           Deadline deadline);

}  // namespace tf::reader
