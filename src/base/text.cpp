/*
 * Walks byte strings as UTF-8 for checking, repairing, trimming, splitting, cutting and
 * lower-casing. Most of the functions step through the input with decode(), which reports an
 * invalid sequence as length 0, and each caller then decides how to go on. The functions that
 * return views point into the caller's bytes, so those must outlive the result; the ones that
 * change text build a new string.
 */
#include "base/text.h"

namespace tf::text {

namespace {

// Decodes one UTF-8 sequence at s[i]. Returns its length, or 0 when it is not valid
// (overlong forms, surrogates and values above U+10FFFF are invalid).
std::size_t decode(std::string_view s, std::size_t i, char32_t& c) {
  // `i` must be below s.size(), since the lead byte is read unchecked.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) {
    c = c0;
    return 1;
  }
  std::size_t len;
  // The smallest value that needs this length; anything lower is an overlong form. C0 80, for
  // example, decodes to 0, which is below 0x80 and so refused.
  char32_t min;
  if ((c0 & 0xE0) == 0xC0) {
    len = 2, c = c0 & 0x1F, min = 0x80;
  } else if ((c0 & 0xF0) == 0xE0) {
    len = 3, c = c0 & 0x0F, min = 0x800;
  } else if ((c0 & 0xF8) == 0xF0) {
    len = 4, c = c0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (b(k) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return len;
}

// Length of the maximal invalid piece to replace by one U+FFFD: the lead byte plus the
// continuation bytes that could still belong to it.
std::size_t invalid_run(std::string_view s, std::size_t i) {
  // Starts at 1, so utf8_lossy() moves on even when a lone bad byte stands there. For E2 82 41 the
  // run is 2, and the "A" survives.
  std::size_t n = 1;
  while (n < 4 && i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) {
    char32_t c;
    if (decode(s, i + n, c)) break;
    ++n;
  }
  return n;
}

bool is_space(char32_t c) {  // Unicode White_Space
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t c;
    std::size_t len = decode(bytes, i, c);
    if (!len) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t c;
    if (std::size_t len = decode(bytes, i, c)) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += invalid_run(bytes, i);
    }
  }
  return out;
}

std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    char32_t c;
    std::size_t len = decode(s, start, c);
    if (!len || !is_space(c)) break;
    start += len;
  }
  // `end` moves only past characters that are not white space, so inner spaces stay and trailing
  // ones fall away: " a b " keeps bytes 1 to 3. Text of white space alone gives an empty view.
  std::size_t end = start, i = start;
  while (i < s.size()) {
    char32_t c;
    std::size_t len = decode(s, i, c);
    if (!len) len = 1, c = 0xFFFD;
    i += len;
    if (!is_space(c)) end = i;
  }
  return s.substr(start, end - start);
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, word_start = std::string_view::npos;
  while (i < s.size()) {
    char32_t c;
    std::size_t len = decode(s, i, c);
    // An invalid byte counts as one character of a word, which keeps the loop moving.
    if (!len) len = 1, c = 0xFFFD;
    if (is_space(c)) {
      if (word_start != std::string_view::npos) out.push_back(s.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = i;
    }
    i += len;
  }
  if (word_start != std::string_view::npos) out.push_back(s.substr(word_start));
  return out;
}

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = s.find('\n', start);
    std::string_view line = s.substr(start, nl == std::string_view::npos ? nl : nl - start);
    // A "\r" at the very end of the text, with no "\n" after it, stays.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string_view first_chars(std::string_view utf8, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // Any byte that is not a continuation byte starts a character. The cut falls where character n
    // + 1 starts, so n = 0 gives an empty view.
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      if (seen == n) return utf8.substr(0, i);
      ++seen;
    }
  }
  return utf8;
}

std::string_view fit_bytes(std::string_view utf8, std::size_t max_bytes) {
  if (utf8.size() <= max_bytes) return utf8;
  // utf8[cut] is the first byte left out; while it continues a character, the cut moves back. For
  // "aé" (61 C3 A9) and a limit of 2, it goes from 2 to 1 and leaves "a".
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  return utf8.substr(0, cut);
}

namespace {

char32_t small_letter(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;  // not the multiplication sign
  if (c >= 0x100 && c <= 0x17F) {
    // Pairs, the capital first; from U+0139 to U+0148 and U+0179 to U+017E the capital is odd.
    if (c == 0x130) return 'i';
    // Its small letter, U+00FF, lies outside this block, so the pair rule cannot reach it.
    if (c == 0x178) return 0xFF;
    const bool odd_first = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // These have no partner under the pair rule; without this line the even U+0138 would turn into
    // U+0139.
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return odd_first ? (c % 2 == 1 ? c + 1 : c) : (c % 2 == 0 ? c + 1 : c);
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;                // Cyrillic Ѐ-Џ
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;                // Cyrillic А-Я
  if (((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x4FF)) &&
      c % 2 == 0)
    return c + 1;  // Cyrillic pairs (Ґ, Ѣ, ...)
  return c;
}

void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// The result can differ in length from `s`: U+0130 takes two bytes and becomes the single byte
// "i". Positions found in folded text therefore need not fit the original.
std::string fold_case(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const std::size_t len = decode(s, i, c);
    if (len == 0) {
      // Copies one invalid byte and tries again at the next, so valid text after it is still
      // folded.
      out += s[i++];
      continue;
    }
    if (len == 1) {
      out += static_cast<char>(small_letter(c));
    } else {
      encode(small_letter(c), out);
    }
    i += len;
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace tf::text
