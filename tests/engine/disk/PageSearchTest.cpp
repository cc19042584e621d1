// The search for a page with room looks at the last and the first leaf of a page directory
// only, however many leaves it has.
#include <gtest/gtest.h>

#include "engine/disk/ABSPageSearch.h"
#include "engine/disk/DiskTestSupport.h"

namespace tabshift::testing {
namespace {

constexpr uint16_t kFull = 40;
constexpr int32_t kListed = 3000;  // page numbers 1..3000: several leaves

struct SearchCase {
  const char* label;
  int32_t with_room;  // the one listed page with room; 0 for none
  bool found;
};

class PageSearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(PageSearchTest, FindsOnlyPagesOfTheEdgeLeaves) {
  TempDirectory dir;
  auto pages = TABSDiskPageManager::Create(dir.File("dir.abs"), {});
  TABSBTreeRecordPageIndex directory(*pages);
  directory.CreateRoot(kSession);
  for (int32_t page_no = 1; page_no <= kListed; ++page_no) {
    directory.Insert(kSession, page_no, page_no == GetParam().with_room ? kFull - 1 : kFull);
  }
  TABSKeyPath first;
  TABSKeyPath last;
  ASSERT_TRUE(directory.FindFirst(kSession, first));
  ASSERT_TRUE(directory.FindLast(kSession, last));
  ASSERT_NE(first.levels[first.depth - 1].page_no, last.levels[last.depth - 1].page_no);
  int32_t page_no = -1;
  EXPECT_EQ(FindPageWithRoomInEdgeLeaves(
                directory, kSession, [](uint16_t count) { return count < kFull; }, page_no),
            GetParam().found);
  if (GetParam().found) {
    EXPECT_EQ(page_no, GetParam().with_room);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, PageSearchTest,
                         ::testing::Values(SearchCase{"None", 0, false},
                                           SearchCase{"LowestOfFirstLeaf", 1, true},
                                           SearchCase{"HighestOfLastLeaf", kListed, true},
                                           SearchCase{"InTheMiddleLeaf", kListed / 2, false}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tabshift::testing
