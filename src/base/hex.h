#pragma once
// Bytes as lower-case hexadecimal text and back. Pure functions; safe on any thread.

#include <optional>
#include <string>
#include <string_view>

namespace tf {

// Two lower-case digits per byte.
std::string to_hex(std::string_view bytes);
inline std::string to_hex(const unsigned char* bytes, std::size_t n) {
  return to_hex(std::string_view(reinterpret_cast<const char*>(bytes), n));
}
// The bytes of an even number of lower-case digits; nullopt for anything else.
std::optional<std::string> from_hex(std::string_view hex);

}  // namespace tf
