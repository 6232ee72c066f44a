/*
 * Checks the table of output formats and the JSON list built from it. The first two tests read the
 * table directly through catalogue() and find_format(); the other two call format_list(), which
 * takes a set of encoder names and answers with the entries that can be offered with it. An empty
 * set drops nothing, so that call doubles as a dump of the whole table. The order of the entries
 * is part of what is checked, because id lists are compared as vectors.
 */
#include "formats/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tf::test {
namespace {

std::vector<std::string> ids_of(const Json& list) {
  std::vector<std::string> ids;
  for (const Json& f : list) ids.push_back(f.at("id").get<std::string>());
  return ids;
}

// Kept in catalogue order, since the tests compare it element by element. A format added, removed
// or moved in the table has to be changed here too, along with the count of 21 below.
const std::vector<std::string> kAllIds = {"mp3", "m4a", "wav",  "flac", "ogg", "opus", "aac",
                                          "m4r", "wma", "alac", "aiff", "ac3", "eac3", "dts",
                                          "mp2", "wv",  "tta",  "caf",  "au",  "amr",  "mka"};

TEST(Catalogue, InvariantsHold) {
  auto formats = catalogue();
  ASSERT_EQ(formats.size(), 21u);
  std::set<std::string_view> ids;
  // Flips at the first "More" entry and stays set, so a "Popular" entry further down fails: the
  // popular formats must form one block at the front.
  bool seen_more = false;
  for (const OutputFormat& f : formats) {
    EXPECT_TRUE(ids.insert(f.id).second) << f.id;
    EXPECT_TRUE(f.group == "Popular" || f.group == "More") << f.id;
    if (f.group == "More") seen_more = true;
    if (seen_more) {
      EXPECT_EQ(f.group, "More") << f.id << " comes after a More entry";
    }
    EXPECT_TRUE(std::is_sorted(f.bitrates.begin(), f.bitrates.end())) << f.id;
    if (f.bitrates.empty()) {
      // A format without bitrates has 0 as its default; with bitrates, the default has to be one
      // of them.
      EXPECT_EQ(f.default_br, 0u) << f.id;
    } else {
      EXPECT_NE(std::find(f.bitrates.begin(), f.bitrates.end(), f.default_br), f.bitrates.end())
          << f.id;
    }
  }
}

TEST(Catalogue, FindIsExactAndCaseSensitive) {
  // ASSERT rather than EXPECT, because the next lines dereference the pointer.
  ASSERT_NE(find_format("alac"), nullptr);
  EXPECT_EQ(find_format("alac")->ext, "m4a");
  EXPECT_EQ(find_format("alac")->codec, "alac");
  EXPECT_EQ(find_format("MP3"), nullptr);
  EXPECT_EQ(find_format(""), nullptr);
  EXPECT_EQ(find_format("mp3 "), nullptr);
  const OutputFormat* amr = find_format("amr");
  ASSERT_NE(amr, nullptr);
  EXPECT_EQ(amr->extra_args,
            (std::vector<std::string_view>{"-ar", "8000", "-ac", "1", "-b:a", "12.2k"}));
  EXPECT_EQ(find_format("dts")->extra_args, (std::vector<std::string_view>{"-strict", "-2"}));
  EXPECT_EQ(find_format("mka")->codec, "copy");
}

TEST(FormatList, KeepRule) {
  struct Case {
    EncoderSet encoders;
    std::vector<std::string> ids;
  };
  std::vector<std::string> without_amr = kAllIds;
  std::erase(without_amr, "amr");
  // Holds the codec of each entry but one, so that amr is the single format expected to drop out.
  EncoderSet all_but_amr;
  for (const OutputFormat& f : catalogue())
    if (f.codec != "libopencore_amrnb") all_but_amr.insert(std::string(f.codec));
  // mka survives even the sets that match nothing else, because its codec is "copy" and needs no
  // encoder. The upper-case name shows that encoder names are compared by case.
  const std::vector<Case> cases = {
      {{}, kAllIds},
      {{"libmp3lame", "aac"}, {"mp3", "m4a", "aac", "m4r", "mka"}},
      {{"LIBMP3LAME"}, {"mka"}},
      {all_but_amr, without_amr},
  };
  for (const Case& c : cases) EXPECT_EQ(ids_of(format_list(c.encoders)), c.ids);
}

TEST(FormatList, PageEntriesCarryExactlyTheSevenKeys) {
  Json list = format_list(EncoderSet{});
  EXPECT_EQ(list[0], Json::parse(R"({"id":"mp3","name":"MP3","ext":"mp3",
      "bitrates":[64,96,128,160,192,256,320],"default_br":192,"desc":"Plays everywhere",
      "group":"Popular"})"));
  Json wav = list[2];
  // An entry without bitrates still carries the key, as an empty array rather than null.
  EXPECT_EQ(wav["bitrates"], Json::array());
  EXPECT_TRUE(wav["default_br"].is_number_unsigned());
  for (const Json& f : list) EXPECT_EQ(f.size(), 7u) << f.dump();
}

}  // namespace
}  // namespace tf::test
