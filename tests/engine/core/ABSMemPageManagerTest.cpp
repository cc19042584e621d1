/*
 * Tests the in-memory page manager: pages with no header, page numbers and buffers that grow fifty
 * at a time, reuse of the lowest free number, and saving to and loading from a stream. A fixture
 * adds and commits pages through session 0. A derived fixture saves a known sample of pages so
 * that load tests can read the stream back, patch one field or cut it short. Every page access
 * keeps the manager's order: fetch or add, release, then commit or discard for the session.
 */
#include "engine/core/ABSMemPageManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PageTestSupport.h"
#include "framework/Stream.h"
#include "support/CaseName.h"

namespace tabshift {
namespace {

using page_test::ExpectEngineError;

class MemoryPageManagerTest : public ::testing::Test {
 protected:
  // Adds count pages in session 0 and returns their numbers in allocation order, for example {0,
  // 1, 2} on an empty manager. Each page is released before the next is added, so none stays in
  // use. A single commit at the end makes them all visible.
  std::vector<int32_t> AddPages(int count) {
    std::vector<int32_t> pages;
    for (int i = 0; i < count; ++i) {
      TABSPage* page = manager_.AddPage(0, 0);
      pages.push_back(page->PageNo());
      manager_.ReleasePage(page);
    }
    manager_.CommitSessionPages(0);
    return pages;
  }

  TABSMemoryPageManager manager_;
};

TEST_F(MemoryPageManagerTest, PagesHaveNoHeader) {
  // A 4096-byte page with a zero-byte header, so data starts at the first byte of the buffer.
  EXPECT_EQ(manager_.PageSize(), 4096);
  EXPECT_EQ(manager_.PageHeaderSize(), 0);
  TABSPage* page = manager_.AddPage(0, 12);
  EXPECT_EQ(page->Data(), page->Buffer());
  EXPECT_EQ(page->Buffer()[8], 0);  // no page type written
  manager_.ReleasePage(page);
  // The page is discarded rather than committed, so its number goes back and the manager ends
  // empty.
  manager_.DiscardSessionPages(0);
}

TEST_F(MemoryPageManagerTest, NumbersAndBuffersGrowInStepsOfFifty) {
  // Fifty pages fill the first step exactly. The fifty-first raises capacity to 100, while the
  // highest number becomes 50 and the count 51.
  AddPages(50);
  EXPECT_EQ(manager_.PageCapacity(), 50);
  AddPages(1);
  EXPECT_EQ(manager_.PageCapacity(), 100);
  EXPECT_EQ(manager_.HighestPageNo(), 50);
  EXPECT_EQ(manager_.GetPageCount(), 51);
}

TEST_F(MemoryPageManagerTest, AllocationReusesTheLowestFreeNumber) {
  AddPages(4);
  // Page 2 is deleted before page 1, and both are freed by one commit. The next three adds take 1,
  // then 2, then the new number 4: the lowest free number comes first, whatever the order of
  // deletion.
  manager_.DeletePage(0, 2);
  manager_.DeletePage(0, 1);
  manager_.CommitSessionPages(0);
  EXPECT_EQ(AddPages(3), (std::vector<int32_t>{1, 2, 4}));
  EXPECT_EQ(manager_.HighestPageNo(), 4);
}

TEST_F(MemoryPageManagerTest, AReusedNumberStartsAsAZeroPage) {
  AddPages(1);
  // A non-zero byte is committed into page 0 before its number is freed, so a reused page that
  // kept old bytes would show 9.
  TABSPage* page = manager_.GetPage(0, 0, false, 255);
  page->Data()[100] = 9;
  page->SetDirty(true);
  manager_.ReleasePage(page);
  manager_.CommitSessionPages(0);
  manager_.DeletePage(0, 0);
  manager_.CommitSessionPages(0);
  page = manager_.AddPage(0, 0);
  ASSERT_EQ(page->PageNo(), 0);
  EXPECT_EQ(page->Data()[100], 0);
  manager_.ReleasePage(page);
  manager_.CommitSessionPages(0);
}

TEST_F(MemoryPageManagerTest, ReadingAnUnallocatedPageFails) {
  // Page 3 was never allocated and -5 is out of range, and both report the same code.
  ExpectEngineError([&] { manager_.GetPage(0, 3, false, 255); }, 10392,
                    "Page allocation not released - Native error: 10392");
  ExpectEngineError([&] { manager_.GetPage(0, -5, false, 255); }, 10392);
}

class MemoryPageStreamTest : public MemoryPageManagerTest {
 protected:
  // Pages 0 to 2 hold 'a' to 'c', page 1 is freed, and session 1 has an uncommitted change.
  void SaveSample() {
    // All three pages are committed once, together with the delete of page 1, so the saved state
    // has pages 0 and 2 allocated. No session is left with an uncommitted change.
    AddPages(3);
    for (int32_t page_no = 0; page_no < 3; ++page_no) {
      TABSPage* page = manager_.GetPage(0, page_no, false, 255);
      // Each page is marked through its last data byte, index 4095 of the 4096-byte page, with
      // 'a', 'b' and 'c' in turn.
      page->Data()[4095] = static_cast<uint8_t>('a' + page_no);
      page->SetDirty(true);
      manager_.ReleasePage(page);
    }
    manager_.DeletePage(0, 1);
    manager_.CommitSessionPages(0);
    manager_.SaveToStream(stream_);
    // Rewinds the stream so that a load reads from the start.
    stream_.SetPosition(0);
  }
  // Fetches page_no in session 0 from the given manager and releases it before returning, so no
  // page is left in use.
  uint8_t LastByte(TABSPageManager& manager, int32_t page_no) {
    TABSPage* page = manager.GetPage(0, page_no, false, 255);
    const uint8_t value = page->Data()[4095];
    manager.ReleasePage(page);
    return value;
  }
  template <typename T>
  void Patch(int64_t offset, T value) {
    // Overwrites sizeof(T) bytes of the saved stream in place at offset, damaging one field
    // without changing the stream size.
    std::memcpy(stream_.Memory() + offset, &value, sizeof value);
  }

  TMemoryStream stream_;
  TABSMemoryPageManager loaded_;
};

TEST_F(MemoryPageStreamTest, SavedPagesLoadBack) {
  SaveSample();
  // 20 bytes of counts, 8 + 7 of allocation bits, 50 pages.
  EXPECT_EQ(stream_.Size(), 20 + 8 + 7 + 50 * 4096);
  loaded_.LoadFromStream(stream_);
  // Page 1 was freed before saving, so two pages load, while capacity and the highest number keep
  // their saved values.
  EXPECT_EQ(loaded_.GetPageCount(), 2);
  EXPECT_EQ(loaded_.PageCapacity(), 50);
  EXPECT_EQ(loaded_.HighestPageNo(), 2);
  EXPECT_EQ(LastByte(loaded_, 0), 'a');
  EXPECT_EQ(LastByte(loaded_, 2), 'c');
  ExpectEngineError([&] { loaded_.GetPage(0, 1, false, 255); }, 10392);
  // After the load, 1 is the lowest free number, so the next add takes it.
  TABSPage* page = loaded_.AddPage(0, 0);
  EXPECT_EQ(page->PageNo(), 1);
  loaded_.ReleasePage(page);
  loaded_.CommitSessionPages(0);
}

// One damaged field: a case name, the byte offset into the saved stream and the 32-bit value
// written there.
struct DamagedState {
  const char* name;
  int64_t offset;
  int32_t value;
};

class DamagedMemoryPages : public MemoryPageStreamTest,
                           public ::testing::WithParamInterface<DamagedState> {};

TEST_P(DamagedMemoryPages, AreRefusedAndLeaveTheManagerAsItWas) {
  SaveSample();
  // Patches the stream of the sample just saved, then loads it back into manager_, which still
  // holds that sample.
  Patch(GetParam().offset, GetParam().value);
  ExpectEngineError([&] { manager_.LoadFromStream(stream_); }, 20041);
  // manager_ must still read 'c' from page 2 and count two pages, so a refused load changes
  // nothing.
  EXPECT_EQ(LastByte(manager_, 2), 'c');
  EXPECT_EQ(manager_.GetPageCount(), 2);
}

// Offsets 0 to 16 step four bytes through the 20 bytes of counts. Each value breaks one rule of
// the saved state, for example a highest number of 1 while page 2 is allocated, or 3 allocated
// pages where two are set.
INSTANTIATE_TEST_SUITE_P(Fields, DamagedMemoryPages,
                         ::testing::Values(DamagedState{"HugeCapacity", 0, 2000000000},
                                           DamagedState{"NegativeCapacity", 0, -50},
                                           DamagedState{"HighestBeyondCapacity", 4, 50},
                                           DamagedState{"HighestBelowLastAllocated", 4, 1},
                                           DamagedState{"NoGrowthStep", 8, 0},
                                           DamagedState{"OtherPageSize", 12, 8192},
                                           DamagedState{"AllocatedCountWrong", 16, 3}),
                         testing::ByMember<&DamagedState::name>());

TEST_F(MemoryPageStreamTest, ATruncatedStreamIsRefused) {
  SaveSample();
  // A stream one byte short of its last page fails with 20041. A stream of 10 bytes fails earlier,
  // on the first 20-byte block read, with 20040.
  stream_.SetSize(stream_.Size() - 1);
  ExpectEngineError([&] { loaded_.LoadFromStream(stream_); }, 20041);
  stream_.SetSize(10);
  stream_.SetPosition(0);
  ExpectEngineError(
      [&] { loaded_.LoadFromStream(stream_); }, 20040,
      "Cannot read from stream. Position = 0, Stream size = 10, Block size = 20, Bytes Read = "
      "10 - Native error: 20040");
  // Neither refused load left any page in loaded_.
  EXPECT_EQ(loaded_.GetPageCount(), 0);
}

TEST_F(MemoryPageStreamTest, LoadingRefusesUncommittedChanges) {
  SaveSample();
  // Session 1 marks page 0 dirty and does not commit, so manager_ holds a pending change when the
  // load is attempted.
  TABSPage* page = manager_.GetPage(1, 0, false, 255);
  page->SetDirty(true);
  manager_.ReleasePage(page);
  ExpectEngineError([&] { manager_.LoadFromStream(stream_); }, 20097);
  // Discards session 1's change so that the fixture ends with nothing pending.
  manager_.DiscardSessionPages(1);
}

}  // namespace
}  // namespace tabshift
