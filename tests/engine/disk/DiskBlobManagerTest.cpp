// The BLOB store of a disk table over a real database file: BLOBs of every size kept and read
// back, empty BLOBs stored as none, and freed small BLOB pages leaving the directory.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <vector>

#include "engine/disk/ABSDiskBlobManager.h"
#include "engine/disk/DiskTestSupport.h"
#include "platform/CriticalSection.h"

namespace tabshift::testing {
namespace {

constexpr int32_t kTableId = 13;
constexpr size_t kDataSize = 4096 - 40;

std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

TABSBlobHeader HeaderOf(size_t size) {
  return {-1, 0, static_cast<int64_t>(size), static_cast<int32_t>(size), 0};
}

class DiskBlobManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pages_ = TABSDiskPageManager::Create(dir_.File("blobs.abs"), {});
    blobs_ = std::make_unique<TABSDiskBlobManager>(*pages_, kTableId, -1);
  }

  void Reopen() {
    pages_->CommitSessionPages(kSession);
    const int32_t root = blobs_->DirectoryRootPageNo();
    blobs_.reset();
    pages_.reset();
    pages_ = OpenDatabase(dir_.File("blobs.abs"));
    blobs_ = std::make_unique<TABSDiskBlobManager>(*pages_, kTableId, root);
  }

  TABSBlobReference Write(const std::vector<uint8_t>& bytes) {
    return blobs_->WriteBlob(kSession, HeaderOf(bytes.size()), bytes.data());
  }

  // Whether a page number is still allocated: new pages are never handed out over it.
  bool IsAllocated(int32_t page_no) {
    std::set<int32_t> fresh;
    for (int i = 0; i < 4; ++i) {
      TABSPage* page = pages_->AddPage(kSession, page_type::kTableRecord);
      fresh.insert(page->PageNo());
      pages_->ReleasePage(page);
    }
    pages_->DiscardSessionPages(kSession);
    return fresh.count(page_no) == 0;
  }

  TempDirectory dir_;
  std::unique_ptr<TABSDiskPageManager> pages_;
  std::unique_ptr<TABSDiskBlobManager> blobs_;
};

// The least use among the listed pages follows pages joining, changing and leaving the list.
TEST(ListedPageUseTest, LeastFollowsEveryChange) {
  TABSListedPageUse use;
  EXPECT_TRUE(use.Empty());
  use.Set(40, 3000);
  use.Set(7, 1200);
  use.Set(9, 1200);
  EXPECT_EQ(use.Least(), 1200);
  use.Set(7, -1);
  EXPECT_EQ(use.Least(), 1200);
  use.Set(9, 3500);
  EXPECT_EQ(use.Least(), 3000);
  use.Set(12, 10);
  EXPECT_EQ(use.Least(), 10);
  use.Set(12, -1);
  use.Set(40, -1);
  EXPECT_EQ(use.Least(), 3500);
  use.Set(9, -1);
  EXPECT_TRUE(use.Empty());
  use.Set(3, 4000);
  use.Clear();
  EXPECT_TRUE(use.Empty());
  use.Set(3, 2);
  EXPECT_EQ(use.Least(), 2);
}

TEST_F(DiskBlobManagerTest, EmptyBlobIsStoredAsNoneAndReadsEmpty) {
  const TABSBlobReference reference = Write({});
  EXPECT_TRUE(reference.IsNull());
  EXPECT_EQ(blobs_->DirectoryRootPageNo(), -1);
  const TABSStoredBlob blob = blobs_->ReadBlob(kSession, reference);
  EXPECT_TRUE(blob.bytes.empty());
  EXPECT_EQ(blob.header.UncompressedSize(), 0);
}

struct SizeCase {
  const char* label;
  size_t size;
  bool large;
};

class StoreSizeTest : public DiskBlobManagerTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(StoreSizeTest, ReadsBackAfterReopenAndFrees) {
  const auto bytes = Bytes(GetParam().size, 3);
  TABSBlobReference reference = Write(bytes);
  EXPECT_EQ(reference.IsLarge(), GetParam().large);
  Reopen();
  EXPECT_TRUE(blobs_->ReadBlob(kSession, reference).bytes == bytes);
  const int32_t page_no = reference.page_no;
  blobs_->FreeBlob(kSession, reference);
  EXPECT_TRUE(reference.IsNull());
  Reopen();
  EXPECT_FALSE(IsAllocated(page_no));
}

INSTANTIATE_TEST_SUITE_P(Sizes, StoreSizeTest,
                         ::testing::Values(SizeCase{"OneByte", 1, false},
                                           SizeCase{"LargestSmall", kDataSize - 25, false},
                                           SizeCase{"SmallestLarge", kDataSize - 24, true},
                                           SizeCase{"TwoMegabytes", 2 << 20, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DiskBlobManagerTest, SmallBlobsShareAPageUntilItIsFull) {
  std::vector<TABSBlobReference> references;
  for (uint8_t i = 0; i < 5; ++i) references.push_back(Write(Bytes(1000, i)));
  // 1022 bytes each: three fit a 4056-byte page (3066 + 1022 is not below 4054).
  EXPECT_EQ(references[1].page_no, references[0].page_no);
  EXPECT_EQ(references[2].page_no, references[0].page_no);
  EXPECT_NE(references[3].page_no, references[0].page_no);
  EXPECT_EQ(references[4].page_no, references[3].page_no);
  EXPECT_EQ(references[2].blob_id, 2);
  Reopen();
  for (uint8_t i = 0; i < 5; ++i) {
    EXPECT_EQ(blobs_->ReadBlob(kSession, references[i]).bytes, Bytes(1000, i));
  }
}

// The room a freed BLOB leaves on a full page takes the next BLOB that fits it; a BLOB that
// fits no listed page takes a new one, also after reopening.
TEST_F(DiskBlobManagerTest, RoomLeftByAFreedBlobTakesTheNextThatFits) {
  std::vector<TABSBlobReference> full;
  for (uint8_t i = 0; i < 6; ++i) full.push_back(Write(Bytes(1000, i)));
  ASSERT_NE(full[3].page_no, full[0].page_no);
  TABSBlobReference freed = full[1];
  blobs_->FreeBlob(kSession, freed);
  EXPECT_EQ(Write(Bytes(1000, 20)).page_no, full[0].page_no);
  const TABSBlobReference on_new_page = Write(Bytes(1000, 21));
  EXPECT_NE(on_new_page.page_no, full[0].page_no);
  EXPECT_NE(on_new_page.page_no, full[3].page_no);
  freed = full[4];
  blobs_->FreeBlob(kSession, freed);
  Reopen();
  // The newest page has 1022 bytes used and comes first in the search.
  EXPECT_EQ(Write(Bytes(1000, 22)).page_no, on_new_page.page_no);
  EXPECT_EQ(blobs_->ReadBlob(kSession, full[2]).bytes, Bytes(1000, 2));
  EXPECT_EQ(blobs_->ReadBlob(kSession, on_new_page).bytes, Bytes(1000, 21));
}

TEST_F(DiskBlobManagerTest, FreedSmallBlobPageLeavesTheDirectory) {
  TABSBlobReference first = Write(Bytes(100, 1));
  TABSBlobReference second = Write(Bytes(100, 2));
  const int32_t page_no = first.page_no;
  Reopen();
  blobs_->FreeBlob(kSession, first);
  blobs_->FreeBlob(kSession, second);
  Reopen();
  EXPECT_FALSE(IsAllocated(page_no));
  const TABSBlobReference reference{page_no, 0};
  EXPECT_EQ(NativeErrorOf([&] { blobs_->ReadBlob(kSession, reference); }), 20162);
  // The next BLOB must not be written into the freed page.
  const TABSBlobReference next = Write(Bytes(50, 9));
  Reopen();
  EXPECT_TRUE(IsAllocated(next.page_no));
  EXPECT_EQ(blobs_->ReadBlob(kSession, next).bytes, Bytes(50, 9));
}

// Every page manager call of the store happens on the caller's thread, inside the lock it holds.
TEST_F(DiskBlobManagerTest, RunsInsideTheCallersLock) {
  platform::CriticalSection lock;
  pages_->SetCallerLock(&lock);
  {
    const std::lock_guard<platform::CriticalSection> held(lock);
    for (size_t size : {size_t{10}, kDataSize - 24, size_t{100000}}) {
      TABSBlobReference reference = Write(Bytes(size, 4));
      EXPECT_EQ(blobs_->ReadBlob(kSession, reference).bytes, Bytes(size, 4));
      blobs_->FreeBlob(kSession, reference);
    }
    pages_->CommitSessionPages(kSession);
  }
  pages_->SetCallerLock(nullptr);
}

TEST_F(DiskBlobManagerTest, MissingEntryCannotBeFreedOrRead) {
  TABSBlobReference kept = Write(Bytes(10, 1));
  TABSBlobReference missing{kept.page_no, 7};
  EXPECT_EQ(NativeErrorOf([&] { blobs_->FreeBlob(kSession, missing); }), 20171);
  EXPECT_EQ(NativeErrorOf([&] { blobs_->ReadBlob(kSession, missing); }), 20162);
  TABSBlobReference negative{-5, 1};
  EXPECT_EQ(NativeErrorOf([&] { blobs_->ReadBlob(kSession, negative); }), 20162);
}

}  // namespace
}  // namespace tabshift::testing
