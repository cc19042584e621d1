// Free space: where the PFS and EAM pages lie, what a first allocation writes, how the file
// grows and shrinks, and that free space pages are never handed out.
#include <gtest/gtest.h>

#include <set>

#include "engine/disk/DiskTestSupport.h"

namespace tabshift::testing {
namespace {

TEST(FreeSpaceTest, FirstAllocationGrowsANewFileBySixPages) {
  TempDirectory dir;
  auto pages = TABSDiskPageManager::Create(dir.File("fs.abs"), {});
  TABSDatabaseFreeSpaceManager& free_space = pages->FreeSpace();
  // In a new file, pages 0 and 1 are free space pages, so the first page handed out is 2.
  EXPECT_EQ(free_space.Allocate(), 2);
  const TABSFileHeader& header = pages->File().Header();
  // The file grows by 6 pages at once, the GrowthStep for 0, and RawHeader shows that the header
  // on disk already holds the new total.
  EXPECT_EQ(header.TotalPageCount, 6);
  EXPECT_EQ(header.LastUsedPageNo, 2);
  EXPECT_EQ(RawHeader(dir.File("fs.abs")).TotalPageCount, 6);
  // A 380-byte file header plus 6 pages of 4096 bytes gives 24956 bytes.
  EXPECT_EQ(ReadWholeFile(dir.File("fs.abs")).size(), 380u + 6 * 4096);
  for (int32_t page = 0; page < 6; ++page)
    EXPECT_EQ(free_space.IsPageInUse(page), page < 3) << page;
  EXPECT_EQ(free_space.ExtentCode(0), 1);
  EXPECT_EQ(free_space.ExtentCode(1), 0);
  const std::string bytes = ReadWholeFile(dir.File("fs.abs"));
  EXPECT_EQ(page_layout::PageType(reinterpret_cast<const uint8_t*>(bytes.data()) + 380), 3);
  EXPECT_EQ(page_layout::PageType(reinterpret_cast<const uint8_t*>(bytes.data()) + 380 + 4096), 2);
  // Page 0's first data byte is 0x07, with bits 0 to 2 set, matching pages 0 to 2 in use. Page 1's
  // first data byte is 0x01, matching ExtentCode(0) of 1.
  EXPECT_EQ(static_cast<uint8_t>(bytes[380 + 40]), 0x07);
  EXPECT_EQ(static_cast<uint8_t>(bytes[380 + 4096 + 40]), 0x01);
}

TEST(FreeSpaceTest, SecondPfsAndEamPagesLieWhereTheirSpansEnd) {
  TempDirectory dir;
  auto pages = TABSDiskPageManager::Create(dir.File("fs.abs"), {});
  const TABSDatabaseFreeSpaceManager& free_space = pages->FreeSpace();
  // 4056 data bytes times 8 gives 32448 pages per PFS page. 4056 times 4 gives 16224 extents per
  // EAM page, and 16224 extents of 8 pages cover 129792 pages.
  EXPECT_EQ(free_space.PagesPerPfsPage(), 32448);
  EXPECT_EQ(free_space.ExtentsPerEamPage(), 16224);
  EXPECT_EQ(free_space.PagesPerEamPage(), 129792);
  EXPECT_EQ(free_space.PfsPageNo(1), 32448);
  // 129792 is also a PFS page (4 * 32448), so the second EAM page follows it at 129793.
  EXPECT_EQ(free_space.EamPageNo(1), 129793);
  for (int64_t page : {0, 1, 32448, 64896, 129792, 129793}) {
    EXPECT_TRUE(free_space.IsFreeSpacePage(page)) << page;
  }
  // The pages next to a free space page are ordinary pages.
  for (int64_t page : {2, 32447, 32449, 129794})
    EXPECT_FALSE(free_space.IsFreeSpacePage(page)) << page;
  EXPECT_EQ(NativeErrorOf([&] { free_space.CheckNotFreeSpacePage(32448); }), 30434);
}

struct StepCase {
  const char* label;
  int32_t total;
  int32_t step;
};

class GrowthStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(GrowthStepTest, IsATenthOrAnExtent) {
  TempDirectory dir;
  auto pages = TABSDiskPageManager::Create(dir.File("fs.abs"), {});
  // A tenth of the total, but at least one 8-page extent. For 30 pages a tenth is 3, raised to 8;
  // 100 gives 10 and 1000 gives 100. An empty file gives 6.
  EXPECT_EQ(pages->FreeSpace().GrowthStep(GetParam().total), GetParam().step);
}

INSTANTIATE_TEST_SUITE_P(Totals, GrowthStepTest,
                         ::testing::Values(StepCase{"Empty", 0, 6}, StepCase{"Thirty", 30, 8},
                                           StepCase{"Hundred", 100, 10},
                                           StepCase{"Thousand", 1000, 100}),
                         [](const auto& info) { return std::string(info.param.label); });

// Small pages put many PFS and EAM pages within reach: D = 88, a PFS page every 704 pages, an
// EAM page every 2816 pages (E = 8) and, with E = 3, EAM pages that are not next to a PFS page.
class SmallPagesTest : public ::testing::TestWithParam<uint16_t> {};

TEST_P(SmallPagesTest, NeverHandsOutOrEndsOnFreeSpacePagesAndShrinksInSteps) {
  TempDirectory dir;
  const uint16_t extent = GetParam();
  // 128-byte pages, with the extent size taken from the parameter.
  auto pages = TABSDiskPageManager::Create(dir.File("fs.abs"), {}, 128, extent);
  TABSDatabaseFreeSpaceManager& free_space = pages->FreeSpace();
  const TABSFileHeader& header = pages->File().Header();
  std::set<int32_t> handed_out;
  int32_t previous_total = 0;
  for (int i = 0; i < 6000; ++i) {
    const int32_t page = free_space.Allocate();
    ASSERT_FALSE(free_space.IsFreeSpacePage(page)) << page;
    ASSERT_TRUE(handed_out.insert(page).second) << page;
    // Every time the file grows, its last page must be an ordinary page.
    if (header.TotalPageCount != previous_total) {
      ASSERT_FALSE(free_space.IsFreeSpacePage(header.TotalPageCount - 1));
      previous_total = header.TotalPageCount;
    }
  }
  EXPECT_EQ(header.LastUsedPageNo, *handed_out.rbegin());
  // Freeing from the top shortens the file by whole growth steps.
  while (handed_out.size() > 100) {
    const int32_t total_before = header.TotalPageCount;
    free_space.Release(*handed_out.rbegin());
    handed_out.erase(std::prev(handed_out.end()));
    ASSERT_EQ(header.LastUsedPageNo, *handed_out.rbegin());
    // Whenever the file shrinks, it must still hold the highest used page and end on an ordinary
    // page.
    if (header.TotalPageCount != total_before) {
      ASSERT_LT(header.TotalPageCount, total_before);
      ASSERT_GT(header.TotalPageCount, header.LastUsedPageNo);
      ASSERT_FALSE(free_space.IsFreeSpacePage(header.TotalPageCount - 1));
    }
  }
  // With 100 pages left in use, the file has been cut back below 400 pages.
  EXPECT_LT(header.TotalPageCount, 400);
  // Growing again over the removed range works.
  for (int i = 0; i < 3000; ++i) {
    const int32_t page = free_space.Allocate();
    ASSERT_FALSE(free_space.IsFreeSpacePage(page));
    ASSERT_TRUE(handed_out.insert(page).second) << page;
  }
}

INSTANTIATE_TEST_SUITE_P(Extents, SmallPagesTest, ::testing::Values(uint16_t{8}, uint16_t{3}),
                         [](const auto& info) { return "Extent" + std::to_string(info.param); });

TEST(FreeSpaceTest, ReleasingTwiceIsRefusedAndFreedPagesAreReused) {
  TempDirectory dir;
  auto pages = TABSDiskPageManager::Create(dir.File("fs.abs"), {});
  TABSDatabaseFreeSpaceManager& free_space = pages->FreeSpace();
  const int32_t a = free_space.Allocate();
  const int32_t b = free_space.Allocate();
  free_space.Allocate();
  free_space.Release(a);
  // Releasing a page that is already free raises 30427, and a page beyond the file raises 30430.
  EXPECT_EQ(NativeErrorOf([&] { free_space.Release(a); }), 30427);
  EXPECT_EQ(NativeErrorOf([&] { free_space.Release(1000); }), 30430);
  // The freed page a is the next one handed out.
  EXPECT_EQ(free_space.Allocate(), a);
  EXPECT_NE(a, b);
}

TEST(FreeSpaceTest, LongFreeTailIsCutByWholeStepsAndTruncatedOnRequest) {
  TempDirectory dir;
  auto pages = TABSDiskPageManager::Create(dir.File("fs.abs"), {});
  TABSDatabaseFreeSpaceManager& free_space = pages->FreeSpace();
  const TABSFileHeader& header = pages->File().Header();
  std::vector<int32_t> handed_out;
  for (int i = 0; i < 200; ++i) handed_out.push_back(free_space.Allocate());
  const int32_t total = header.TotalPageCount;
  // Releases the top 180 pages and keeps the first 20.
  for (int i = 199; i >= 20; --i) free_space.Release(handed_out[static_cast<size_t>(i)]);
  EXPECT_LT(header.TotalPageCount, total);
  EXPECT_EQ(header.LastUsedPageNo, handed_out[19]);
  // TruncateFreeTail cuts the file to LastUsedPageNo + 1 pages, both in the header and on disk.
  // The file length is then 380 plus 4096 per page.
  free_space.TruncateFreeTail();
  EXPECT_EQ(header.TotalPageCount, header.LastUsedPageNo + 1);
  EXPECT_EQ(RawHeader(dir.File("fs.abs")).TotalPageCount, header.TotalPageCount);
  EXPECT_EQ(ReadWholeFile(dir.File("fs.abs")).size(), 380u + header.TotalPageCount * 4096u);
}

}  // namespace
}  // namespace tabshift::testing
