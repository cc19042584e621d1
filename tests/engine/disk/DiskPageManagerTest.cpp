// The disk page manager: encryption and checksums of pages, the commit protocol, freed pages,
// page type checks and freshness between processes.
#include <gtest/gtest.h>

#include <thread>

#include "engine/base/ABSDecUtil.h"
#include "engine/disk/ABSCipher.h"
#include "engine/disk/DiskTestSupport.h"
#include "platform/System.h"
#include "support/ChildProcess.h"

namespace tabshift::testing {
namespace {

// Written at the start of the data area so the tests can search the raw file bytes for it. Finding
// it means the page reached disk unencrypted.
const std::string kMarker = "PLAINTEXT-MARKER-7f3a";

std::string PageBytes(const std::string& path, int32_t page_no) {
  // Pages are 4096 bytes each and follow the first kFirstPageOffset bytes of the file, so page 2
  // starts at byte 380 + 2 * 4096 = 8572. The slice includes the page's own header.
  return ReadWholeFile(path).substr(static_cast<size_t>(kFirstPageOffset + page_no * 4096), 4096);
}

// The parameter is a cipher id. It is cast to uint8_t and passed with the password to Create.
class CipherRoundTripTest : public ::testing::TestWithParam<int> {};

TEST_P(CipherRoundTripTest, EncryptedPageRoundTripsAndStoresCrcOfPlainData) {
  TempDirectory dir;
  const std::string path = dir.File("enc.abs");
  const auto cipher = static_cast<uint8_t>(GetParam());
  int32_t page_no = 0;
  std::vector<uint8_t> plain;
  {
    auto pages = TABSDiskPageManager::Create(path, {"pass word", cipher});
    TABSPage* page = pages->AddPage(kSession, page_type::kTableRecord);
    FillPage(*page, 99, kMarker);
    page_no = page->PageNo();
    // The plain data area is copied while the page is still held, so the disk bytes can be
    // compared with it after the manager has gone.
    plain.assign(page->Data(), page->Data() + pages->PageDataSize());
    pages->ReleasePage(page);
    pages->CommitSessionPages(kSession);
    // The page in memory stays plain after the write.
    TABSPage* cached = pages->GetPage(kSession, page_no, false, page_type::kTableRecord);
    EXPECT_EQ(SeedOf(*cached, kMarker), 99);
    pages->ReleasePage(cached);
  }
  // The inner scope has destroyed the manager, so these bytes are what the commit wrote.
  const std::string stored = PageBytes(path, page_no);
  const auto* header = reinterpret_cast<const uint8_t*>(stored.data());
  EXPECT_EQ(page_layout::CipherId(header), cipher);
  // The stored CRC covers the plain data, not the encrypted bytes, so it is compared with a CRC of
  // the copy taken before the commit.
  EXPECT_EQ(page_layout::DataCrc(header), Crc32(plain.data(), plain.size()));
  // Bytes 0 to 39 are the page header. From byte 40 on lies the stored data area, which must
  // differ from the plain copy.
  EXPECT_NE(stored.substr(40), std::string(plain.begin(), plain.end()));
  EXPECT_EQ(ReadWholeFile(path).find(kMarker), std::string::npos);
  // A new manager opened with the same password must turn the stored page back into seed 99.
  auto pages = OpenDatabase(path, "pass word");
  TABSPage* page = pages->GetPage(kSession, page_no, false, page_type::kTableRecord);
  EXPECT_EQ(SeedOf(*page, kMarker), 99);
  pages->ReleasePage(page);
}

// There is one instance per cipher id from 0 to kCipherCount - 1, each named after its entry in
// kCipherNames.
INSTANTIATE_TEST_SUITE_P(Ciphers, CipherRoundTripTest, ::testing::Range(0, kCipherCount),
                         [](const auto& info) {
                           return std::string(kCipherNames[static_cast<size_t>(info.param)]);
                         });

TEST(DiskPageManagerTest, UnencryptedPageIsStoredPlainWithoutCrc) {
  TempDirectory dir;
  const std::string path = dir.File("plain.abs");
  {
    auto pages = TABSDiskPageManager::Create(path, {});
    AddFilledPage(*pages, 3, kMarker);
    pages->CommitSessionPages(kSession);
  }
  // With no password the marker must appear in the raw file.
  EXPECT_NE(ReadWholeFile(path).find(kMarker), std::string::npos);
  // Page 2 is the first page a new file hands out, because pages 0 and 1 are free space pages. An
  // unencrypted page stores 0 as its CRC.
  EXPECT_EQ(page_layout::DataCrc(reinterpret_cast<const uint8_t*>(PageBytes(path, 2).data())), 0u);
}

// One corrupted byte in the stored page: its offset from the start of the page, and the native
// error the read must raise.
struct FlipCase {
  const char* label;
  size_t offset;  // inside the page
  int32_t error;
};

class FlippedByteTest : public ::testing::TestWithParam<FlipCase> {};

TEST_P(FlippedByteTest, FailsTheReadWithItsCode) {
  TempDirectory dir;
  const std::string path = dir.File("enc.abs");
  {
    // The page is encrypted with cipher 0, so its data area carries a CRC that the read checks.
    auto pages = TABSDiskPageManager::Create(path, {"pw", 0});
    AddFilledPage(*pages, 1);
    pages->CommitSessionPages(kSession);
  }
  std::string bytes = ReadWholeFile(path);
  // XOR with 0x20 changes exactly one bit of page 2, the page that AddFilledPage took in the new
  // file.
  bytes[static_cast<size_t>(kFirstPageOffset) + 2 * 4096 + GetParam().offset] ^= 0x20;
  WriteWholeFile(path, bytes);
  auto pages = OpenDatabase(path, "pw");
  // GetPage raises on the damaged page. The ReleasePage around it runs only when the read
  // succeeds.
  EXPECT_EQ(NativeErrorOf([&] {
              pages->ReleasePage(pages->GetPage(kSession, 2, false, page_type::kTableRecord));
            }),
            GetParam().error);
  // In repair mode the checks are skipped.
  pages->SetRepairMode(true);
  // With the checks skipped, the same read of the damaged page raises nothing.
  EXPECT_EQ(NativeErrorOf([&] {
              pages->ReleasePage(pages->GetPage(kSession, 2, false, page_type::kTableRecord));
            }),
            0);
}

// Flips in the data, the CRC and the cipher id share one error code. A flipped page type byte
// raises a different one.
INSTANTIATE_TEST_SUITE_P(Places, FlippedByteTest,
                         ::testing::Values(FlipCase{"FirstDataByte", 40, 30446},
                                           FlipCase{"LastDataByte", 4095, 30446},
                                           FlipCase{"DataCrc", 15, 30446},
                                           FlipCase{"CipherId", 20, 30446},
                                           FlipCase{"PageType", 8, 20153}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(DiskPageManagerTest, CommitWritesStateAndCounterOnlyWhenSomethingChanged) {
  TempDirectory dir;
  const std::string path = dir.File("c.abs");
  auto pages = TABSDiskPageManager::Create(path, {});
  // Flushing at each commit lets RawHeader, which reads the file without the engine, see the
  // header that each commit wrote.
  pages->SetFlushOnCommit(true);
  const int32_t page_no = AddFilledPage(*pages, 1);
  pages->CommitSessionPages(kSession);
  // The first commit, which carries one new page, leaves the counter at 1.
  EXPECT_EQ(RawHeader(path).CommitCounter, 1);
  EXPECT_EQ(RawHeader(path).FileState, 2);
  // An empty commit, then a page fetched for writing but never marked dirty: after both, the
  // counter must still be 1.
  pages->CommitSessionPages(kSession);
  pages->ReleasePage(pages->GetPage(kSession, page_no, true, page_type::kTableRecord));
  pages->CommitSessionPages(kSession);
  EXPECT_EQ(RawHeader(path).CommitCounter, 1);
  // RewritePage marks the page dirty, so this commit changes a page and the counter reaches 2.
  RewritePage(*pages, page_no, 2);
  pages->CommitSessionPages(kSession);
  EXPECT_EQ(RawHeader(path).CommitCounter, 2);
}

TEST(DiskPageManagerTest, RollbackShowsTheCommittedPageAndGivesNewPagesBack) {
  TempDirectory dir;
  auto pages = TABSDiskPageManager::Create(dir.File("r.abs"), {"pw", 0});
  const int32_t page_no = AddFilledPage(*pages, 10);
  pages->CommitSessionPages(kSession);
  // Two uncommitted changes in kSession: a rewrite of the committed page and a new page.
  RewritePage(*pages, page_no, 11);
  const int32_t added = AddFilledPage(*pages, 12);
  // Another session does not see the change.
  TABSPage* other =
      pages->GetPage(2, added == page_no ? 0 : page_no, true, page_type::kTableRecord);
  EXPECT_EQ(SeedOf(*other), 10);
  pages->ReleasePage(other);
  // Discarding drops both changes. The committed seed 10 comes back, and the added page number is
  // free again.
  pages->DiscardSessionPages(kSession);
  EXPECT_EQ(ReadSeed(*pages, page_no), 10);
  EXPECT_FALSE(pages->FreeSpace().IsPageInUse(added));
}

TEST(DiskPageManagerTest, DeletedPageIsStampedFreedAfterCommitAndReusable) {
  TempDirectory dir;
  const std::string path = dir.File("d.abs");
  auto pages = TABSDiskPageManager::Create(path, {});
  const int32_t page_no = AddFilledPage(*pages, 4);
  AddFilledPage(*pages, 5);
  pages->CommitSessionPages(kSession);
  // DeletePage takes effect only at commit, so until then the page still reads with its old seed.
  pages->DeletePage(kSession, page_no);
  EXPECT_EQ(ReadSeed(*pages, page_no), 4);
  pages->CommitSessionPages(kSession);
  // After the commit, the page's write counter on disk holds 2147483647, which marks the page as
  // freed.
  EXPECT_EQ(pages->ReadDiskWriteCounter(page_no), 2147483647);
  EXPECT_FALSE(pages->FreeSpace().IsPageInUse(page_no));
  // The freed page is the next one AddPage hands out.
  EXPECT_EQ(AddFilledPage(*pages, 6), page_no);
  pages->CommitSessionPages(kSession);
}

TEST(DiskPageManagerTest, ExpectedTypeIsCheckedAndFreeSpacePagesAreRefused) {
  TempDirectory dir;
  auto pages = TABSDiskPageManager::Create(dir.File("t.abs"), {});
  const int32_t page_no = AddFilledPage(*pages, 1);
  pages->CommitSessionPages(kSession);
  // Dropping the cached pages makes the next GetPage read from disk, where the expected page type
  // is checked.
  pages->FreeAllPages();
  // A TableRecord page asked for as TableIndex raises 20153, the same code as a flipped type byte
  // in FlippedByteTest.
  EXPECT_EQ(
      NativeErrorOf([&] { pages->GetPage(kSession, page_no, false, page_type::kTableIndex); }),
      20153);
  // kAnyPageType skips the type check, so the same page reads without error.
  EXPECT_EQ(
      NativeErrorOf([&] {
        pages->ReleasePage(pages->GetPage(kSession, page_no, false, page_header::kAnyPageType));
      }),
      0);
  // Pages 0 and 1 are free space pages, as FreeSpaceTest shows. Both reading and deleting them
  // raise 30434.
  for (int32_t free_space_page : {0, 1}) {
    EXPECT_EQ(NativeErrorOf([&] {
                pages->GetPage(kSession, free_space_page, false, page_header::kAnyPageType);
              }),
              30434);
    EXPECT_EQ(NativeErrorOf([&] { pages->DeletePage(kSession, free_space_page); }), 30434);
  }
}

TEST(DiskPageManagerTest, WriteCounterStartsBelowTheLimitAndRisesByOnePerWrite) {
  TempDirectory dir;
  auto pages = TABSDiskPageManager::Create(dir.File("w.abs"), {});
  TABSPage* page = pages->AddPage(kSession, page_type::kTableRecord);
  const int32_t page_no = page->PageNo();
  const int32_t start = page->WriteCounter();
  EXPECT_LT(start, 1073741823);
  // The counter is placed just under 2147483647. The commit write stores 0, so the counter starts
  // over instead of reaching the value that marks a freed page.
  page->SetWriteCounter(2147483644);
  pages->ReleasePage(page);
  pages->CommitSessionPages(kSession);
  EXPECT_EQ(pages->ReadDiskWriteCounter(page_no), 0);
  // Each further committed write adds one, so 0 becomes 1.
  RewritePage(*pages, page_no, 1);
  pages->CommitSessionPages(kSession);
  EXPECT_EQ(pages->ReadDiskWriteCounter(page_no), 1);
}

TEST(DiskPageManagerTest, MultiUserSessionSeesAnotherProcessesCommit) {
  TempDirectory dir;
  const std::string path = dir.File("m.abs");
  int32_t page_no = 0;
  {
    auto pages = TABSDiskPageManager::Create(path, {"pw", 0});
    page_no = AddFilledPage(*pages, 1);
    pages->CommitSessionPages(kSession);
  }
  auto pages = OpenDatabase(path, "pw", nullptr, {.multi_user = true});
  ASSERT_TRUE(pages->MultiUser());
  EXPECT_EQ(ReadSeed(*pages, page_no), 1);
  // The child opens its own shared manager on the same file, rewrites the page with seed 2 and
  // commits. A nonzero return fails the assert.
  ASSERT_EQ(RunInChild([&] {
              auto other = OpenDatabase(path, "pw", nullptr, {.multi_user = true});
              RewritePage(*other, page_no, 2);
              other->CommitSessionPages(kSession);
              return 0;
            }),
            0);
  // The parent sees seed 2 through the manager it already had open, without reopening.
  EXPECT_EQ(ReadSeed(*pages, page_no), 2);
  // Under a pinning table lock with a stamp, the cached page counts as fresh.
  TABSDiskTablePagesCacheManager& cache = pages->TablePagesCache();
  // Table 7 is pushed, read-locked and given header stamp 42, in that order, before the page is
  // read under it.
  cache.PushTable(kSession, 7);
  cache.TableLocked(kSession, 7, TABSDiskTablePagesCacheManager::kReadLock);
  cache.TableHeaderRead(kSession, 7, 42);
  TABSPage* page = pages->GetPage(kSession, page_no, true, page_type::kTableRecord);
  pages->ReleasePage(page);
  // Cached pages are dropped between the two reads. The second read is then judged by IsPageFresh
  // while the lock is still held.
  pages->FreeAllPages();
  page = pages->GetPage(kSession, page_no, true, page_type::kTableRecord);
  EXPECT_TRUE(pages->IsPageFresh(kSession, *page));
  pages->ReleasePage(page);
  // Once the read lock is gone, the same page no longer counts as fresh.
  cache.TableUnlocked(kSession, 7, TABSDiskTablePagesCacheManager::kReadLock);
  page = pages->GetPage(kSession, page_no, true, page_type::kTableRecord);
  EXPECT_FALSE(pages->IsPageFresh(kSession, *page));
  pages->ReleasePage(page);
}

// A page count fails at once on a header lock held elsewhere when the file is not shared (the
// holder is damage or a crashed writer); a shared file waits for the other process's commit.
TEST(DiskPageManagerTest, SharedPageCountWaitsForAnotherProcessesCommit) {
  TempDirectory dir;
  const std::string path = dir.File("w.abs");
  // The file is created and closed at once, so both managers below open an existing file.
  TABSDiskPageManager::Create(path, {}).reset();
  auto single = OpenDatabase(path, "", nullptr, {});
  auto shared = OpenDatabase(path, "", nullptr, {.multi_user = true});
  // Only the shared manager gets these retry settings.
  shared->File().SetLockRetry(2000, 1);
  // A separate handle on the same file, opened with read/write sharing, holds the header lock byte
  // 356 + 4 from outside both managers.
  TABSDatabaseFile holder;
  holder.SetFileName(path);
  holder.SetShareMode(TABSDatabaseFile::kShareReadWrite);
  holder.Open();
  ASSERT_TRUE(holder.LockByte(356 + 4));
  // The single-user manager raises 20236 at once while the byte is held.
  EXPECT_EQ(NativeErrorOf([&] { single->GetPageCount(); }), 20236);
  // The byte is released after 50 ms. The shared GetPageCount below must wait it out and then
  // return 0 for the empty file.
  std::thread commit([&] {
    platform::SleepMilliseconds(50);
    holder.UnlockByte(356 + 4);
  });
  EXPECT_EQ(shared->GetPageCount(), 0);
  // The thread is joined before holder goes out of scope, because the thread uses holder by
  // reference.
  commit.join();
}

TEST(DiskPageManagerTest, HeaderLockHeldElsewhereStopsCommitAndPageCount) {
  TempDirectory dir;
  const std::string path = dir.File("l.abs");
  TABSDiskPageManager::Create(path, {}).reset();
  auto pages = OpenDatabase(path, "", nullptr, {.multi_user = true});
  // With these short retry settings, each call gives up while the byte is held.
  pages->File().SetLockRetry(3, 1);
  TABSDatabaseFile holder;
  holder.SetFileName(path);
  holder.SetShareMode(TABSDatabaseFile::kShareReadWrite);
  holder.Open();
  ASSERT_TRUE(holder.LockByte(356 + 4));
  // While the byte is held, GetPageCount raises 20236 and AddPage raises 20231.
  EXPECT_EQ(NativeErrorOf([&] { pages->GetPageCount(); }), 20236);
  EXPECT_EQ(NativeErrorOf([&] { pages->AddPage(kSession, page_type::kTableRecord); }), 20231);
  holder.UnlockByte(356 + 4);
  // Once the byte is released, the count reads again.
  EXPECT_EQ(pages->GetPageCount(), 0);
  AddFilledPage(*pages, 1);
  ASSERT_TRUE(holder.LockByte(356 + 4));
  // A commit with a pending new page fails with 20213 and leaves FileState in the raw header at 2.
  EXPECT_EQ(NativeErrorOf([&] { pages->CommitSessionPages(kSession); }), 20213);
  EXPECT_EQ(RawHeader(path).FileState, 2);
  holder.UnlockByte(356 + 4);
  // After the release, the same pending page commits and the counter becomes 1.
  pages->CommitSessionPages(kSession);
  EXPECT_EQ(RawHeader(path).CommitCounter, 1);
}

}  // namespace
}  // namespace tabshift::testing
