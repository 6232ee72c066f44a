/*
 * Parses compiled gettext catalogues, works out which languages the locale settings ask for, and
 * keeps one catalogue in use for the whole process. wanted_languages() turns the settings into
 * normalized codes, choose_language() matches these against the codes that have a catalogue, and
 * use_language() parses the chosen one with from_mo() and publishes it through two atomics.
 * current_language(), current_catalogue() and page_texts() read those atomics without the lock,
 * which guards only the list that owns the catalogues. A null catalogue pointer stands for
 * English, both at the start and after a language that could not be put in use.
 */
#include "base/catalogue.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "base/text.h"

namespace tf {

namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kMagicSwapped = 0xde120495;
// Far beyond any catalogue of ours; a larger one is not a catalogue of ours.
constexpr std::size_t kMaxCatalogueBytes = 16u << 20;

// Does no bounds check, so the caller must ensure that at + 4 lies within `bytes`. Unswapped means
// little-endian: the bytes de 12 04 95 give 0x950412de on any host, because the value is put
// together byte by byte.
std::uint32_t read_u32(std::string_view bytes, std::size_t at, bool swapped) {
  const auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return swapped ? (b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3))
                 : (b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0));
}

// The pieces of a string table entry split at NUL (a plural message's forms).
std::vector<std::string> split_nul(std::string_view s) {
  // The result has at least one piece, even for empty input, so callers may use element 0
  // unchecked. "a\0b" gives "a" and "b", and a trailing NUL adds an empty last piece.
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = s.find('\0', start);
    out.emplace_back(s.substr(start, nul == std::string_view::npos ? nul : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  return out;
}

// The value of `field` ("Plural-Forms") in the head entry, or "".
std::string head_field(std::string_view head, std::string_view field) {
  for (std::string_view line : text::lines(head)) {
    // The size test comes first so that line[field.size()] exists, and the colon test keeps a
    // longer name with the same beginning from matching.
    if (line.size() > field.size() && line.substr(0, field.size()) == field &&
        line[field.size()] == ':')
      return std::string(text::trim(line.substr(field.size() + 1)));
  }
  return "";
}

// Codes as po/LINGUAS writes them: language in lower case, region in upper case.
std::string normalize_code(std::string_view raw) {
  // Drop the encoding (".UTF-8") and the modifier ("@euro").
  const std::size_t cut = raw.find_first_of(".@");
  if (cut != std::string_view::npos) raw = raw.substr(0, cut);
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Runs one step past the end so that the last part, which no separator follows, is stored too.
  for (std::size_t i = 0; i <= raw.size(); ++i) {
    if (i == raw.size() || raw[i] == '_' || raw[i] == '-') {
      parts.emplace_back(raw.substr(start, i - start));
      start = i + 1;
    }
  }
  for (const std::string& p : parts)
    for (char c : p)
      if (!text::is_ascii_alnum(c)) return "";
  // An empty code means "not a language"; wanted_languages() drops it.
  if (parts.empty() || parts[0].size() < 2 || parts[0].size() > 3) return "";
  std::string lang = text::ascii_lower(parts[0]);
  std::string region;
  // The first two- or three-character part is the region and ends the search, overriding one
  // derived from a script: "zh-Hant" gives "zh_TW", but "zh-Hant-HK" gives "zh_HK". Other parts
  // are skipped, so "sr_Latn_RS" becomes "sr_RS".
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string low = text::ascii_lower(parts[i]);
    if (low.size() == 4) {
      // A script subtag: Chinese is told apart by it; other languages do without.
      if (lang == "zh" && low == "hans" && region.empty()) region = "CN";
      if (lang == "zh" && low == "hant" && region.empty()) region = "TW";
    } else if (low.size() == 2 || low.size() == 3) {
      region.clear();
      for (char c : low) region.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
      break;
    }
  }
  return region.empty() ? lang : lang + "_" + region;
}

bool is_c_locale(std::string_view locale) {
  return locale == "C" || locale == "POSIX" || locale.substr(0, 2) == "C.";
}

// Catalogues in use or once used: never freed, so a text handed out stays valid.
struct Store {
  std::mutex lock;
  // The list holds pointers, so adding a catalogue never moves the ones that g_catalogue or a
  // caller already points to.
  std::list<std::unique_ptr<Catalogue>> kept;
};
Store& store() {
  static Store s;
  return s;
}
std::atomic<const Catalogue*> g_catalogue{nullptr};
std::atomic<const char*> g_language{"en"};

}  // namespace

Result<Catalogue> Catalogue::from_mo(std::string_view bytes) {
  if (bytes.size() < 28 || bytes.size() > kMaxCatalogueBytes)
    return fail("not a compiled catalogue: wrong size");
  // The magic number is read as little-endian first; a big-endian file then shows up as
  // kMagicSwapped, and every later number is read the other way round.
  const std::uint32_t magic = read_u32(bytes, 0, false);
  if (magic != kMagic && magic != kMagicSwapped) return fail("not a compiled catalogue");
  const bool swapped = magic == kMagicSwapped;
  const std::uint32_t revision = read_u32(bytes, 4, swapped);
  // The upper 16 bits are the major revision; the minor one below is not checked.
  if ((revision >> 16) > 1) return fail("a compiled catalogue of an unknown revision");
  const std::size_t count = read_u32(bytes, 8, swapped);
  const std::size_t originals = read_u32(bytes, 12, swapped);
  const std::size_t translations = read_u32(bytes, 16, swapped);
  const std::size_t table_bytes = count * 8;  // count < 2^32, no overflow in size_t
  // The count is tested first, because only then is table_bytes at most bytes.size() and the
  // subtractions cannot wrap. With 100 bytes, a count of 13 is refused since 100 / 8 is 12; a
  // count of 12 needs 96 bytes, so each table must start at 4 or lower.
  if (count > bytes.size() / 8 || originals > bytes.size() - table_bytes ||
      translations > bytes.size() - table_bytes)
    return fail("a compiled catalogue with its tables outside the file");
  const auto entry = [&](std::size_t table, std::size_t i, std::string_view& out) {
    const std::size_t length = read_u32(bytes, table + i * 8, swapped);
    const std::size_t offset = read_u32(bytes, table + i * 8 + 4, swapped);
    // Comparing with the space left after `offset` avoids the sum offset + length, which could
    // overflow where size_t has 32 bits.
    if (offset > bytes.size() || length > bytes.size() - offset) return false;
    out = bytes.substr(offset, length);
    return true;
  };

  Catalogue c;
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view id, str;
    if (!entry(originals, i, id) || !entry(translations, i, str))
      return fail("a compiled catalogue with a text outside the file");
    if (id.empty()) {
      c.plural_forms_ = head_field(str, "Plural-Forms");
      continue;
    }
    // Texts that are not UTF-8 and empty translations are left out. A message with a context
    // keeps the .mo's form of its id, "context\x04text" (only the page looks such ones up).
    if (!text::is_utf8(id) || !text::is_utf8(str) || str.empty()) continue;
    std::vector<std::string> ids = split_nul(id);
    Message m;
    m.id = std::move(ids[0]);
    if (ids.size() > 1) m.plural = std::move(ids[1]);
    m.forms = split_nul(str);
    // The first of several messages with the same id wins. The index stores positions, not
    // pointers, because messages_ may reallocate as it grows, and it must copy m.id before the
    // message is moved away.
    if (c.index_.count(m.id)) continue;
    c.index_.emplace(m.id, c.messages_.size());
    c.messages_.push_back(std::move(m));
  }
  return c;
}

const Catalogue::Message* Catalogue::find(std::string_view id) const {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : &messages_[it->second];
}

std::vector<std::string> wanted_languages(const LocaleVariables& vars,
                                          const std::vector<std::string>& system_languages) {
  // These are views into `vars`, not copies.
  std::string_view locale = !vars.lc_all.empty()        ? vars.lc_all
                            : !vars.lc_messages.empty() ? vars.lc_messages
                                                        : vars.lang;
  std::vector<std::string> raw;
  if (locale.empty()) {
    raw = system_languages;
  } else if (is_c_locale(locale)) {
    return {"en"};
  } else if (!vars.language.empty()) {
    std::string_view list = vars.language;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= list.size(); ++i) {
      if (i == list.size() || list[i] == ':') {
        // Empty items, as in "de::fr", are skipped, so a LANGUAGE of only colons leaves `raw`
        // empty.
        if (i > start) raw.emplace_back(list.substr(start, i - start));
        start = i + 1;
      }
    }
  }
  // LANGUAGE's list names nothing: the locale, as gettext falls back to it.
  if (raw.empty() && !locale.empty()) raw.emplace_back(locale);
  std::vector<std::string> out;
  for (const std::string& r : raw) {
    std::string code = is_c_locale(r) ? "en" : normalize_code(r);
    if (!code.empty()) out.push_back(std::move(code));
  }
  return out;
}

std::string choose_language(const std::vector<std::string>& wanted,
                            const std::vector<std::string>& available) {
  const auto has = [&](std::string_view code) {
    if (code == "en") return true;
    for (const std::string& a : available)
      if (a == code) return true;
    return false;
  };
  for (const std::string& w : wanted) {
    // The full code and the bare language are both tried before the next wish: for "en_GB" then
    // "de", the answer is "en" even when a German catalogue exists.
    if (has(w)) return w;
    const std::string lang = w.substr(0, w.find('_'));
    if (has(lang)) return lang;
  }
  return "en";
}

std::vector<std::string> built_in_languages() {
  std::vector<std::string> out;
  for (const BuiltInCatalogue& b : built_in_catalogues()) out.emplace_back(b.language);
  return out;
}

void use_language(std::string_view language) {
  for (const BuiltInCatalogue& b : built_in_catalogues()) {
    if (language != b.language) continue;
    Result<Catalogue> read =
        Catalogue::from_mo(std::string_view(reinterpret_cast<const char*>(b.bytes), b.size));
    // An unreadable catalogue leaves the loop for the English reset below, so the previous
    // language does not stay in use.
    if (!read) break;
    Store& s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    s.kept.push_back(std::make_unique<Catalogue>(std::move(*read)));
    g_catalogue.store(s.kept.back().get());
    // Only the pointer is kept, so the built-in language code must outlive its use here.
    g_language.store(b.language);
    return;
  }
  g_catalogue.store(nullptr);
  g_language.store("en");
}

std::string current_language() {
  return g_language.load();
}

const Catalogue* current_catalogue() {
  return g_catalogue.load();
}

Json page_texts() {
  Json messages = Json::object();
  // Loaded once, so the messages and the plural rule below come from the same catalogue.
  const Catalogue* c = current_catalogue();
  if (c) {
    for (const Catalogue::Message& m : c->messages()) {
      // A message with a plural goes out as a list even if it has a single form; otherwise only
      // the first form is used, which from_mo() ensures is there.
      if (m.plural.empty())
        messages[m.id] = m.forms[0];
      else
        messages[m.id] = m.forms;
    }
  }
  return Json{{"language", current_language()},
              {"plural_forms", c ? c->plural_forms() : std::string()},
              {"messages", std::move(messages)}};
}

}  // namespace tf
