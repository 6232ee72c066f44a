/*
 * Cuts a ';'-separated list into its non-empty pieces in order: "a;;b;" gives "a" and "b", and an
 * empty list gives none.
 */
#include "app/deployment_config.h"

namespace tf {

std::vector<std::string> split_sources(const std::string& list) {
  std::vector<std::string> out;
  std::string::size_type start = 0;
  while (start <= list.size()) {
    auto end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace tf
