#pragma once
// The 21 output formats.

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/json.h"

namespace tf {

struct OutputFormat {
  std::string_view id;
  std::string_view name;
  std::string_view ext;
  std::string_view codec;               // "copy" keeps the source's audio stream
  std::vector<std::uint32_t> bitrates;  // ascending; empty for lossless and fixed-rate formats
  std::string_view desc;
  std::vector<std::string_view> extra_args;
  std::string_view group;  // "Popular" or "More"
  std::uint32_t default_br;
};

using EncoderSet = std::unordered_set<std::string>;

std::span<const OutputFormat> catalogue();
// Exact, case-sensitive lookup by id.
const OutputFormat* find_format(std::string_view id);
// Whether the page offers `f` with this encoder set: its codec is "copy", the set is empty
// (engine missing or silent), or the set holds its encoder.
bool format_offered(const OutputFormat& f, const EncoderSet& encoders);
// The page's list for this encoder set: the offered formats in catalogue order.
Json format_list(const EncoderSet& encoders);

}  // namespace tf
