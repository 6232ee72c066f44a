// A file's first bytes as the folder walk reads them to tell whether it is media.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "probe/sniff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  (void)tf::looks_like_media(head.substr(0, tf::kSniffBytes));
  return 0;
}
