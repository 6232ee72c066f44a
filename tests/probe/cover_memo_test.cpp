#include "probe/cover_memo.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using tf::test::TempDir;

// A whole library added at once is remembered; past the limit the oldest entry makes room,
// never all of them, and remembering a file again makes it the newest.
TEST(CoverMemo, AWholeLibraryIsRememberedAndTheOldestMakesRoom) {
  TempDir dir;
  const fs::path first = dir / "first.flac", second = dir / "second.flac";
  tf::test::write_file(first, "one");
  tf::test::write_file(second, "two");
  const tf::CoverPicture png{.stream = 1, .codec = "png", .width = 64, .height = 48};
  tf::CoverMemo memo;
  memo.remember(first, *tf::file_stamp(first), png);
  memo.remember(second, *tf::file_stamp(second), std::nullopt);
  // Files that are not there take the other places; only the two real ones can be recalled.
  const tf::FileStamp stamp = *tf::file_stamp(first);
  for (std::size_t i = 2; i < tf::CoverMemo::kLimit; ++i)
    memo.remember(dir / "album" / (std::to_string(i) + ".flac"), stamp, png);
  ASSERT_GE(tf::CoverMemo::kLimit, 100000u);
  ASSERT_TRUE(memo.recall(first));
  EXPECT_EQ(memo.recall(first)->value().codec, "png");
  ASSERT_TRUE(memo.recall(second));
  EXPECT_FALSE(memo.recall(second)->has_value());  // known to have no cover

  memo.remember(first, *tf::file_stamp(first), png);  // now the newest
  memo.remember(dir / "one more.flac", stamp, png);
  EXPECT_TRUE(memo.recall(first));
  EXPECT_FALSE(memo.recall(second)) << "the oldest makes room";
}
