#pragma once
// What the HTTP client's transports (libcurl on Linux, WinHTTP on Windows) share. Included by
// src/net/ alone.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tf::http_detail {

// Redirects followed at most.
inline constexpr long kMaxRedirects = 10;

// Whether `url` starts with "https://", in any letter case.
bool starts_with_https(std::string_view url);
// The whole content of the file at `path` (UTF-8), or "cannot read PATH".
Result<std::string> read_whole_file(const std::string& path);

}  // namespace tf::http_detail
