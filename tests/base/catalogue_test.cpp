// Translation catalogues: the .mo reader against damaged files, the choice of a language from
// the locale variables, and tr() with the built-in catalogues.

#include "base/catalogue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/texts.h"

namespace {

using tf::Catalogue;

// A compiled catalogue as msgfmt writes it (no hash table): `entries` are (id, translation)
// pairs, sorted by id, with NUL inside for plural forms.
std::string mo(const std::vector<std::pair<std::string, std::string>>& entries,
               bool big_endian = false) {
  // Appends v as four bytes in the chosen order: 28 becomes 1c 00 00 00 in little-endian and 00 00
  // 00 1c in big-endian. Every number in the file goes through here, so one flag turns the whole
  // catalogue around.
  const auto u32 = [&](std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      const int shift = big_endian ? 24 - 8 * i : 8 * i;
      out.push_back(static_cast<char>((v >> shift) & 0xff));
    }
  };
  const std::uint32_t n = static_cast<std::uint32_t>(entries.size());
  // The head is seven 32-bit words, so the first table starts at byte 28. Each table takes 8 bytes
  // per entry, a length and an offset. For the four entries of kEntries the second table starts at
  // 60 and the strings at 92.
  const std::uint32_t originals = 28;
  const std::uint32_t translations = originals + 8 * n;
  // Absolute file offset of the next string. It has to grow by exactly what is appended to
  // `strings`, or every later table entry points to the wrong place.
  std::uint32_t at = translations + 8 * n;
  std::string head, tables_o, tables_t, strings;
  for (const auto& [id, str] : entries) {
    // The stored length leaves out the closing NUL but counts the NULs between plural forms; the
    // offset step below adds the closing one.
    u32(tables_o, static_cast<std::uint32_t>(id.size()));
    u32(tables_o, at);
    strings += id + '\0';
    at += static_cast<std::uint32_t>(id.size() + 1);
  }
  for (const auto& [id, str] : entries) {
    u32(tables_t, static_cast<std::uint32_t>(str.size()));
    u32(tables_t, at);
    strings += str + '\0';
    at += static_cast<std::uint32_t>(str.size() + 1);
  }
  // The magic number is written in the file's own byte order, which is how a reader tells the two
  // orders apart.
  u32(head, 0x950412de);
  u32(head, 0);
  u32(head, n);
  u32(head, originals);
  u32(head, translations);
  // Size and offset of the hash table, both zero because there is none.
  u32(head, 0);
  u32(head, 0);
  return head + tables_o + tables_t + strings;
}

// The plural entry gives its lengths, 18 and 30, because a string built from a plain literal would
// end at the first NUL. The 30 counts bytes: the "ó" takes two. An entry added here must keep the
// ids in byte order.
const std::vector<std::pair<std::string, std::string>> kEntries = {
    {"",
     "Content-Type: text/plain; charset=UTF-8\nPlural-Forms: nplurals=3; plural=(n==1 ? 0 : "
     "2);\n"},
    {"Add files", "Dodaj pliki"},
    {"navigation\x04Settings", "Ustawienia"},
    {std::string("{n} file\0{n} files", 18), std::string("{n} plik\0{n} pliki\0{n} plików", 30)},
};

TEST(TranslationCatalogue, ReadsMessagesPluralFormsAndContextsInEitherByteOrder) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    auto c = Catalogue::from_mo(mo(kEntries, big));
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->plural_forms(), "nplurals=3; plural=(n==1 ? 0 : 2);");
    ASSERT_NE(c->find("Add files"), nullptr);
    EXPECT_EQ(c->find("Add files")->forms, std::vector<std::string>{"Dodaj pliki"});
    // A plural message is looked up by its singular alone; the second half of the id comes back as
    // `plural`.
    const Catalogue::Message* files = c->find("{n} file");
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->plural, "{n} files");
    EXPECT_EQ(files->forms, (std::vector<std::string>{"{n} plik", "{n} pliki", "{n} plików"}));
    // A message with a context is found only with it.
    EXPECT_EQ(c->find("Settings"), nullptr);
    ASSERT_NE(c->find("navigation\x04Settings"), nullptr);
    EXPECT_EQ(c->find(""), nullptr);  // the head is no message
    // Four entries went in; the one with the empty id supplies plural_forms() and is not counted.
    EXPECT_EQ(c->messages().size(), 3u);
  }
}

TEST(TranslationCatalogue, RefusesWhatIsNotAWholeCatalogue) {
  const std::string good = mo(kEntries);
  // Overwrites one little-endian word in a copy of the good catalogue, so each case built with it
  // has a single fault.
  const auto with_u32 = [&](std::size_t at, std::uint32_t v) {
    std::string s = good;
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  };
  // Words changed below: the revision at 4, the message count at 8, the first table's offset at
  // 12, the first id's length at 28 and its offset at 32. Values such as 0xfffffff0 also catch
  // sums done in 32 bits: 0xfffffff0 plus the table's 32 bytes wraps to 16, which would look like
  // a position inside the file.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"shorter than a head", good.substr(0, 27)},
      {"another file", std::string(64, 'x')},
      {"cut in its strings", good.substr(0, good.size() - 20)},
      {"cut in its tables", good.substr(0, 40)},
      {"an unknown revision", with_u32(4, 0x00020000)},
      {"more messages than bytes", with_u32(8, 0x7fffffff)},
      {"a table beyond the end", with_u32(12, 0xfffffff0)},
      {"a text beyond the end", with_u32(28 + 4, 0xfffffff0)},
      {"a length beyond the end", with_u32(28, 0xfffffff0)},
  };
  for (const Case& c : cases) EXPECT_FALSE(Catalogue::from_mo(c.bytes)) << c.what;
}

TEST(TranslationCatalogue, LeavesOutTextsThatAreNotUtf8) {
  // The byte 0xff cannot occur in UTF-8. Just that message is dropped and the rest of the
  // catalogue stays usable, here even without a head entry.
  auto c = Catalogue::from_mo(mo({{"Add files", "Dodaj \xff pliki"}, {"Open", "Otw\xc3\xb3rz"}}));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->find("Add files"), nullptr);
  ASSERT_NE(c->find("Open"), nullptr);
}

TEST(Language, ChosenAsGettextChoosesIt) {
  // English is not in the list although many cases expect "en": it needs no catalogue, so it is
  // both the fallback and a language that can be asked for, as in "en_GB:de".
  const std::vector<std::string> available = {"de", "es",    "fr", "it", "ja",
                                              "pl", "pt_BR", "ru", "uk", "zh_CN"};
  // The four variables stand in the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG. In "sv:fr_CA:de"
  // there is no "sv", "fr_CA" falls back to "fr", and "de" is not reached.
  struct Case {
    tf::LocaleVariables vars;
    std::vector<std::string> system;
    std::string expected;
  } cases[] = {
      {{"", "", "", "de_DE.UTF-8"}, {}, "de"},
      {{"", "", "", "pt_BR.UTF-8"}, {}, "pt_BR"},
      // Another Portuguese has no catalogue of its own and there is none for "pt" alone.
      {{"", "", "", "pt_PT.UTF-8"}, {}, "en"},
      {{"", "", "", "de_AT.UTF-8@euro"}, {}, "de"},
      {{"", "", "", "ru_UA.KOI8-U"}, {}, "ru"},
      {{"", "", "", "zh_CN.GB18030"}, {}, "zh_CN"},
      {{"", "", "", "zh_TW.UTF-8"}, {}, "en"},
      // LC_ALL before LC_MESSAGES before LANG; LANGUAGE's list before all of them.
      {{"", "ja_JP.UTF-8", "ru_RU.UTF-8", "de_DE.UTF-8"}, {}, "ja"},
      {{"", "", "ru_RU.UTF-8", "de_DE.UTF-8"}, {}, "ru"},
      {{"sv:fr_CA:de", "", "", "es_ES.UTF-8"}, {}, "fr"},
      {{"en_GB:de", "", "", "de_DE.UTF-8"}, {}, "en"},
      // In the C locale LANGUAGE does not count, as with gettext.
      {{"de", "C", "", ""}, {}, "en"},
      {{"de", "", "", "C.UTF-8"}, {}, "en"},
      {{"de", "POSIX", "", "fr_FR.UTF-8"}, {}, "en"},
      {{"", "", "", "en_US.UTF-8"}, {}, "en"},
      // Nothing set: the system's interface languages (Windows' names).
      {{"", "", "", ""}, {"de-CH", "en-US"}, "de"},
      {{"", "", "", ""}, {"nl-NL", "pt-BR"}, "pt_BR"},
      {{"", "", "", ""}, {"zh-Hans-CN"}, "zh_CN"},
      {{"", "", "", ""}, {"zh-Hant-TW"}, "en"},
      {{"", "", "", ""}, {}, "en"},
      // Values that name no language.
      {{"../../x:de", "", "", "xx_YY"}, {}, "de"},
      {{"", "", "", "../../etc/passwd"}, {}, "en"},
      {{"", "", "", "d"}, {}, "en"},
      {{":::", "", "", "fr_FR.UTF-8"}, {}, "fr"},
  };
  for (const Case& c : cases) {
    const tf::LocaleVariables& v = c.vars;
    EXPECT_EQ(tf::choose_language(tf::wanted_languages(v, c.system), available), c.expected)
        << "LANGUAGE=" << v.language << " LC_ALL=" << v.lc_all << " LC_MESSAGES=" << v.lc_messages
        << " LANG=" << v.lang;
  }
}

TEST(Language, TrGivesTheCatalogueOfTheLanguageInUse) {
  // Every catalogue of po/LINGUAS is built in and can be read.
  const std::vector<std::string> built_in = tf::built_in_languages();
  // Adding or removing a translation changes this count.
  EXPECT_EQ(built_in.size(), 10u);
  for (const tf::BuiltInCatalogue& b : tf::built_in_catalogues()) {
    // The size must be passed along, since the bytes contain NULs.
    auto c = Catalogue::from_mo(std::string_view(reinterpret_cast<const char*>(b.bytes), b.size));
    ASSERT_TRUE(c) << b.language << ": " << c.error();
    EXPECT_FALSE(c->plural_forms().empty()) << b.language;
  }

  constexpr const char* kNoSound = N_("This file has no sound to convert.");
  constexpr const char* kCannotCreate = N_("Can't create the folder {folder}");
  // The language in use is shared by the whole process, so this affects every later tr() until the
  // next use_language().
  tf::use_language("de");
  EXPECT_EQ(tf::current_language(), "de");
  EXPECT_EQ(tf::tr(kNoSound), "Diese Datei hat keinen Ton zum Umwandeln.");
  // The value itself contains braces, which must come through unfilled.
  EXPECT_EQ(tf::tr(kCannotCreate, {{"folder", "/m/{x}"}}),
            "Der Ordner /m/{x} kann nicht erstellt werden");
  // A text the catalogue lacks stays English.
  EXPECT_EQ(tf::tr("Not a text of ours {a}", {{"a", "1"}}), "Not a text of ours 1");
  const tf::Json page = tf::page_texts();
  EXPECT_EQ(page["language"], "de");
  // The page gets a plural message as an array of its forms and a plain one as a string.
  EXPECT_EQ(page["messages"]["{n} file"], tf::Json::array({"{n} Datei", "{n} Dateien"}));
  EXPECT_EQ(page["messages"]["navigation\x04Settings"], "Einstellungen");

  tf::use_language("xx");  // no such catalogue: English
  EXPECT_EQ(tf::current_language(), "en");
  EXPECT_EQ(tf::tr(kNoSound), kNoSound);
  EXPECT_TRUE(tf::page_texts()["messages"].empty());
  // Puts English back for tests that run later in the same process.
  tf::use_language("en");
}

}  // namespace
