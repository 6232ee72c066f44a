// queue.json as the queue store reads it, then the text a write makes of the rows, which must
// read back as the same rows.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/queue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<std::vector<tf::QueueRow>> rows = tf::parse_queue(text);
  if (!rows) return 0;
  // Ids are not written, statuses and paths (bytes) are: a round trip changes nothing.
  if (tf::parse_queue(tf::queue_text(*rows)) != rows) std::abort();
  return 0;
}
