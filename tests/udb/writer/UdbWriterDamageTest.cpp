/*
 * Writes damaged UDB fixtures and checks both the bytes on disk and the repair the writer predicts
 * for them. Each test builds a Written pair from one two-table description, written once without
 * damage and once with the TableDamage under test. Raw pages, decoded blocks and records of the
 * damaged file can then be compared with their clean counterparts. The damaged table always sits
 * at index 1, behind a one-row table whose head must stay intact. Heads are read at fixed offsets:
 * record count at 18, version at 26, the pending-operation fields from 46 to 63 and the journal
 * from 80.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "SyntheticSet.h"
#include "UdbFileView.h"
#include "UdbWriter.h"
#include "support/CaseName.h"
#include "support/TempDirectory.h"

namespace tabshift::udbgen {
namespace {

using testing::Get32;
using testing::UdbFileView;

// Record n lies on data page n / 40, so record 200 is the first record of page 5 and page 7 holds
// only records 280 to 299.
constexpr uint32_t kRows = 300;  // 100-byte records, 40 to a 4096-byte page: 8 data pages

// Table FIRST comes first so that the damaged table lands at index 1, and FIRST's head can show
// that damage stays within its own table.
UdbDescription Description(TableDamage damage, PageIndexMode index = PageIndexMode::Always) {
  UdbDescription description;
  description.password = "damage";
  TableSpec table{.name = "FIRST", .fields = {Field("A", UdbType::Int32)}};
  table.rows = {{int64_t{1}}};
  description.tables.push_back(table);
  description.tables.push_back(DamageTestTable(damage, index, kRows));
  return description;
}

// Holds a damaged file and its undamaged twin, both written into the same temporary directory and
// living as long as it does.
struct Written {
  tabshift::testing::TempDirectory directory;
  UdbDescription description;
  UdbFileLayout clean;  // the same description without damage, written beside it
  UdbFileLayout layout;

  // Description({}, index) passes a default TableDamage, so the clean file differs from the
  // damaged one only in the damage and keeps the same page index mode.
  explicit Written(TableDamage damage, PageIndexMode index = PageIndexMode::Always)
      : description(Description(damage, index)) {
    clean = WriteUdbFile(directory.File("clean.udb"), Description({}, index));
    layout = WriteUdbFile(directory.File("damaged.udb"), description);
  }
  // Each call opens a fresh view. Both views decode with the damaged description, which carries
  // the same password and tables as the clean one.
  UdbFileView View() const { return UdbFileView(directory.File("damaged.udb"), description); }
  UdbFileView CleanView() const { return UdbFileView(directory.File("clean.udb"), description); }
  // Index 1 is the damaged table and index 0 is FIRST.
  const TableLayout& Table() const { return layout.tables[1]; }
  // Bytes() is the whole file as stored, so Raw compares undecoded bytes on disk, for example a
  // journal slot against the page it copies.
  std::string Raw(bool damaged, uint32_t offset, uint32_t length) const {
    return (damaged ? View() : CleanView()).Bytes().substr(offset, length);
  }
};

// A decoded block without its checksum, after checking that the checksum holds.
std::vector<uint8_t> Content(const UdbFileView& view, const std::vector<uint8_t>& block) {
  // A block of fewer than two bytes has no checksum to strip, so it is returned whole.
  EXPECT_TRUE(view.ChecksumHolds(block));
  return block.size() < 2 ? block : std::vector<uint8_t>(block.begin() + 2, block.end());
}

// The journal entry `index` of a decoded head: event code and the copied bytes 46 to 63.
uint16_t EventAt(const std::vector<uint8_t>& head, int index) {
  // Entries start at byte 82 and take 20 bytes each: a little-endian 16-bit code, then the 18
  // bytes copied from offsets 46 to 63. Entry 1 therefore holds its code at 102 and 103 and its
  // copy at 104 to 121, which puts the copy of offset 56 at 114.
  return static_cast<uint16_t>(head[82 + 20 * index] | (head[83 + 20 * index] << 8));
}

// The three cases damage the primary head, the back head, or both. In that order the predicted
// detail is 1, 2 or 3, and it is stored both at head offset 56 and in the journal entry's copy of
// that offset.
TEST(UdbWriterDamageTest, EachDamagedHeadCopyFailsItsChecksumAndThePredictedRepairFollows) {
  struct Case {
    bool primary;
    bool back;
    uint32_t detail;
  };
  for (const Case c : {Case{true, false, 1}, Case{false, true, 2}, Case{true, true, 3}}) {
    Written file(TableDamage{.primary_head = c.primary, .back_head = c.back});
    const TableLayout& table = file.Table();
    const UdbFileView view = file.View();
    EXPECT_EQ(view.BlockIntact(table.primary_head, 512), !c.primary);
    EXPECT_EQ(view.BlockIntact(table.back_head, 512), !c.back);
    EXPECT_TRUE(view.BlockIntact(file.layout.tables[0].primary_head, 512));
    const ExpectedRepair& expected = table.expected;
    EXPECT_EQ(expected.open_events, std::vector<uint16_t>{18});
    EXPECT_EQ(expected.head_detail, c.detail);
    const std::vector<uint8_t>& head = expected.head_after_open;
    ASSERT_EQ(head.size(), 512u);
    EXPECT_EQ(Get32(&head[56]), c.detail);
    EXPECT_EQ(head[80], 1);  // one entry in use, the newest at index 1
    EXPECT_EQ(head[81], 1);
    EXPECT_EQ(EventAt(head, 1), 18);
    EXPECT_EQ(Get32(&head[82 + 20 + 2 + 10]), c.detail);  // the copy of offset 56
    // With both copies damaged there is no intact head to start from. The prediction therefore
    // keeps no records and zeroes both the record count at 18 and the version at 26.
    if (c.detail == 3) {
      EXPECT_EQ(expected.record_count, 0u);
      EXPECT_EQ(Get32(&head[18]), 0u);
      EXPECT_EQ(Get32(&head[26]), 0u);
      continue;
    }
    // The repaired head is the intact copy with the detail and the journal entry.
    std::vector<uint8_t> intact = view.Block(c.primary ? table.back_head : table.primary_head, 512);
    std::copy(head.begin() + 56, head.begin() + 60, intact.begin() + 56);
    std::copy(head.begin() + 80, head.end(), intact.begin() + 80);
    EXPECT_EQ(Content(view, head), std::vector<uint8_t>(intact.begin() + 2, intact.end()));
    EXPECT_EQ(expected.record_count, kRows);
    // Repairing a head keeps all 300 records and leaves the version at 40, whereas the
    // pending-operation cases below expect 41.
    EXPECT_EQ(expected.version, 40u);
  }
}

// Corrupting data page 5 loses different ranges with and without a page index. With an index,
// records 200 to 239 are lost and the seven other pages stay reachable, leaving 260 records.
// Without one, the chain is cut at page 5, only pages 0 to 4 remain, and records 200 to 299 are
// lost, leaving 200.
TEST(UdbWriterDamageTest, ACorruptedDataPageIsLinkedAroundWithAPageIndexAndCutWithout) {
  struct Case {
    PageIndexMode index;
    uint32_t lost_count;
    uint32_t pages_after;
  };
  for (const Case c : {Case{PageIndexMode::Always, 40, 7}, Case{PageIndexMode::Never, 100, 5}}) {
    Written file(TableDamage{.data_page = 5}, c.index);
    const TableLayout& table = file.Table();
    ASSERT_EQ(table.data_pages.size(), 8u);
    const UdbFileView view = file.View();
    for (uint32_t page = 0; page < 8; ++page) {
      EXPECT_EQ(view.BlockIntact(table.data_pages[page], 4096), page != 5) << page;
    }
    const ExpectedRepair& expected = table.expected;
    EXPECT_TRUE(expected.open_events.empty());
    EXPECT_EQ(expected.lost_first, 200u);
    EXPECT_EQ(expected.lost_count, c.lost_count);
    EXPECT_EQ(expected.record_count_after_cut, kRows - c.lost_count);
    EXPECT_EQ(expected.data_pages_after_cut, c.pages_after);
    // Opening alone changes nothing.
    EXPECT_EQ(expected.head_after_open, view.Block(table.primary_head, 512));
    // The record count before the cut stays at 300; only the after-cut fields show the loss.
    EXPECT_EQ(expected.record_count, kRows);
  }
}

// Damaging BLOB page 3 keeps pages 0 to 2, so the BLOB space after the cut ends at 3 × 4096 =
// 12288 bytes, and no record is dropped.
TEST(UdbWriterDamageTest, ACorruptedBlobPageEndsTheBlobSpaceThere) {
  Written file(TableDamage{.blob_page = 3});
  const TableLayout& table = file.Table();
  EXPECT_FALSE(file.View().BlockIntact(table.blob_pages[3], 4096));
  EXPECT_TRUE(file.View().BlockIntact(table.blob_pages[2], 4096));
  EXPECT_EQ(table.expected.blob_pages_after_cut, 3u);
  EXPECT_EQ(table.expected.blob_end_after_cut, 3u * 4096);
  EXPECT_EQ(table.expected.record_count_after_cut, kRows);
  // The written BLOB space reaches beyond page 3, so the cut really shortens it.
  EXPECT_GT(table.blob_end, 3u * 4096);
}

// Covers a pending write to position 2 of the data chain (0) or the BLOB chain (1), each with an
// intact journal slot. The target page is either stale or fails its checksum. In all four
// combinations both heads record the operation, and opening is predicted to finish it with event
// 19 and version 41.
TEST(UdbWriterDamageTest, APendingPageWriteKeepsTheNewPageInTheJournalSlot) {
  for (const uint8_t chain : {0, 1}) {
    for (const PendingTarget target : {PendingTarget::Stale, PendingTarget::Torn}) {
      Written file(TableDamage{.pending_write = PendingPageWrite{chain, 2, true, target}});
      const TableLayout& table = file.Table();
      const uint32_t page = (chain == 0 ? table.data_pages : table.blob_pages)[2];
      // The journal slot holds exactly the bytes the page has in the undamaged file.
      EXPECT_EQ(file.Raw(true, table.journal_slot, 4096), file.Raw(false, page, 4096));
      const UdbFileView view = file.View();
      if (target == PendingTarget::Stale) {
        // A stale page keeps the clean page's bytes 2 to 5, while every byte from 6 to 4095 is
        // zero.
        const std::vector<uint8_t> stale = view.Block(page, 4096);
        EXPECT_EQ(Get32(&stale[2]), Get32(&file.CleanView().Block(page, 4096)[2]));
        EXPECT_EQ(std::count(stale.begin() + 6, stale.end(), 0), 4096 - 6);
      } else {
        EXPECT_FALSE(view.BlockIntact(page, 4096));
      }
      // Byte 46 holds 1 for the pending write, 47 the chain, 48 to 51 the position in the chain
      // and 60 to 63 the page's file offset. The back head is an exact copy of the primary.
      const std::vector<uint8_t> head = view.Block(table.primary_head, 512);
      EXPECT_EQ(head[46], 1);
      EXPECT_EQ(head[47], chain);
      EXPECT_EQ(Get32(&head[48]), 2u);
      EXPECT_EQ(Get32(&head[60]), page);
      EXPECT_EQ(head, view.Block(table.back_head, 512));
      const ExpectedRepair& expected = table.expected;
      EXPECT_EQ(expected.open_events, std::vector<uint16_t>{19});
      EXPECT_EQ(expected.version, 41u);
      // The settled head is the found head with these changes: the flag at 46 cleared, the version
      // byte raised from 40 to 41, and one journal entry at index 1 with code 19. That entry's
      // copy of bytes 46 to 63 is taken from the head as found, so it still shows the flag set.
      // Bytes 27 and 103 stay as found.
      std::vector<uint8_t> after = head;
      after[46] = 0;
      after[26] = 41;
      after[80] = 1;
      after[81] = 1;
      after[102] = 19;
      std::copy(head.begin() + 46, head.begin() + 64, after.begin() + 104);
      EXPECT_EQ(Content(view, expected.head_after_open),
                std::vector<uint8_t>(after.begin() + 2, after.end()));
    }
  }
}

// With the journal slot corrupted the page cannot be restored from it. The stale case settles with
// events 19 and 21, keeps version 40 and keeps all 300 records.
TEST(UdbWriterDamageTest, APendingPageWriteWithACorruptedJournalSlot) {
  Written stale(TableDamage{.pending_write = PendingPageWrite{0, 5, false, PendingTarget::Stale}});
  EXPECT_FALSE(stale.View().BlockIntact(stale.Table().journal_slot, 4096));
  EXPECT_EQ(stale.Table().expected.open_events, (std::vector<uint16_t>{19, 21}));
  EXPECT_EQ(stale.Table().expected.version, 40u);
  EXPECT_EQ(stale.Table().expected.record_count, kRows);
  const std::vector<uint8_t>& head = stale.Table().expected.head_after_open;
  ASSERT_EQ(head.size(), 512u);
  EXPECT_EQ(head[46], 0);
  // Event 21 follows event 19, so it takes journal index 2.
  EXPECT_EQ(EventAt(head, 2), 21);
  EXPECT_EQ(head[82 + 40 + 2], 1);  // recorded before bit 0 is cleared

  // The torn case additionally loses data page 5. It expects events 19, 21 and 20, drops records
  // 200 to 239 to leave 260, raises the version to 41 and predicts no settled head.
  Written torn(TableDamage{.pending_write = PendingPageWrite{0, 5, false, PendingTarget::Torn}});
  const ExpectedRepair& cut = torn.Table().expected;
  EXPECT_FALSE(torn.View().BlockIntact(torn.Table().data_pages[5], 4096));
  EXPECT_EQ(cut.open_events, (std::vector<uint16_t>{19, 21, 20}));
  EXPECT_EQ(cut.version, 41u);
  EXPECT_EQ(cut.record_count, 260u);
  EXPECT_EQ(cut.lost_first, 200u);
  EXPECT_EQ(cut.lost_count, 40u);
  EXPECT_TRUE(cut.head_after_open.empty());
}

// Parameters for the removal tests. The label names the test, and stored_flags and stored_cursor
// are the values expected at head bytes 46 and 48 of the written file.
struct RemovalCase {
  const char* label;
  PendingRemoval removal;
  uint32_t stored_flags;
  uint32_t stored_cursor;
};

class UdbWriterRemovalTest : public ::testing::TestWithParam<RemovalCase> {};

// Completes the removal the way the file engine does, on the records as the file holds them.
std::vector<std::vector<uint8_t>> CompleteRemoval(const std::vector<std::vector<uint8_t>>& held,
                                                  const PendingRemoval& removal, int64_t cursor) {
  std::vector<std::vector<uint8_t>> records = held;
  const int64_t count = static_cast<int64_t>(records.size());
  const int64_t remaining = count - removal.count;
  // last_needed is the last page the remaining records fill, or -1 when the removal takes every
  // record. For 270 remaining it is (270 - 1) / 40 = 6.
  const int64_t last_needed = remaining > 0 ? (remaining - 1) / 40 : -1;
  // Pages up to the cursor count as already rebuilt and are not touched. For example, with first
  // 50, count 30 and cursor 0, pages 1 to 6 take record i + 30 from index 50 on, and the vector is
  // then cut to 270 records.
  for (int64_t page = cursor + 1; page <= last_needed; ++page) {
    for (int64_t i = std::max<int64_t>(page * 40, removal.first);
         i < (page + 1) * 40 && i + removal.count < count; ++i) {
      records[i] = records[i + removal.count];
    }
  }
  records.resize(remaining);
  return records;
}

// Checks a pending removal in four stages. First, the written head as found. Next, the records on
// disk against the clean rows, shifted where pages were already rebuilt. Then, that completing the
// removal on those records gives the clean rows without the removed range. Last, the writer's
// prediction for opening the file.
TEST_P(UdbWriterRemovalTest, RebuiltPagesHoldTheRowsAfterTheRemovalAndTheRestBefore) {
  const RemovalCase c = GetParam();
  Written file(TableDamage{.pending_removal = c.removal});
  const TableLayout& table = file.Table();
  const UdbFileView view = file.View();
  const std::vector<uint8_t> head = view.Block(table.primary_head, 512);
  EXPECT_EQ(head[46], c.stored_flags);
  EXPECT_EQ(Get32(&head[48]), c.stored_cursor);
  EXPECT_EQ(Get32(&head[52]), c.removal.first);
  EXPECT_EQ(Get32(&head[56]), c.removal.count);
  EXPECT_EQ(Get32(&head[18]), kRows);
  // The cursor is the page before the removal's first page plus the pages already rebuilt. For
  // first 50 with two rebuilt pages it is 50 / 40 - 1 + 2 = 2. For a removal starting at record 0
  // with none rebuilt it is -1, so no page is named.
  const int64_t cursor = int64_t{c.removal.first / 40} - 1 + c.removal.rebuilt_pages;
  if (cursor >= 0) {
    // With a cursor, bytes 60 to 63 hold that data page's offset, and the journal slot holds the
    // same raw bytes as that page.
    EXPECT_EQ(Get32(&head[60]), table.data_pages[cursor]);
    EXPECT_EQ(file.Raw(true, table.journal_slot, 4096),
              file.Raw(true, table.data_pages[cursor], 4096));
  }
  std::vector<std::vector<uint8_t>> held;
  std::vector<std::vector<uint8_t>> before;
  for (uint32_t n = 0; n < kRows; ++n) {
    held.push_back(view.Record(table, n));
    before.push_back(file.CleanView().Record(file.clean.tables[1], n));
  }
  for (uint32_t n = 0; n < kRows; ++n) {
    // A record on a page up to the cursor already holds the record that lies removal.count places
    // after it, provided such a record exists. Every other record is as in the clean file.
    const bool rebuilt = n / 40 <= cursor && n + c.removal.count < kRows;
    const uint32_t source = rebuilt && n >= c.removal.first ? n + c.removal.count : n;
    ASSERT_EQ(held[n], before[source]) << n;
  }
  std::vector<std::vector<uint8_t>> after = before;
  after.erase(after.begin() + c.removal.first, after.begin() + c.removal.first + c.removal.count);
  EXPECT_EQ(CompleteRemoval(held, c.removal, cursor), after);

  const ExpectedRepair& expected = table.expected;
  EXPECT_EQ(expected.open_events, std::vector<uint16_t>{19});
  EXPECT_EQ(expected.record_count, kRows - c.removal.count);
  EXPECT_EQ(expected.version, 41u);
  const std::vector<uint8_t>& settled = expected.head_after_open;
  ASSERT_EQ(settled.size(), 512u);
  EXPECT_EQ(settled[46], 0);
  EXPECT_EQ(Get32(&settled[18]), kRows - c.removal.count);
  EXPECT_EQ(Get32(&settled[26]), 41u);
  const int64_t remaining = int64_t{kRows} - c.removal.count;
  const int64_t last = remaining > 0 ? (remaining - 1) / 40 : -1;
  // The settled cursor is the later of the found cursor and the last page still filled. Removing
  // 30 from 50 gives 6, while removing all records gives -1, which is compared as 0xFFFFFFFF.
  EXPECT_EQ(Get32(&settled[48]), static_cast<uint32_t>(std::max(cursor, last)));
  EXPECT_EQ(EventAt(settled, 1), 19);
  EXPECT_EQ(settled[104], c.stored_flags);  // the event copies the head as it was found
  EXPECT_EQ(Get32(&settled[106]), c.stored_cursor);
}

// Labels become test names through ByLabel. Cases whose last PendingRemoval field is true expect
// flags 4 and a stored cursor one above the computed one (3 against 2, 0 against -1). The other
// cases expect flags 2 and the computed cursor.
INSTANTIATE_TEST_SUITE_P(
    Cursors, UdbWriterRemovalTest,
    ::testing::Values(
        RemovalCase{"NothingRebuilt", PendingRemoval{50, 30, 0, false}, 2, 0},
        RemovalCase{"TwoPagesRebuilt", PendingRemoval{50, 30, 2, false}, 2, 2},
        RemovalCase{"TwoPagesRebuiltCursorAhead", PendingRemoval{50, 30, 2, true}, 4, 3},
        RemovalCase{"FirstRecordCursorAhead", PendingRemoval{0, 1, 0, true}, 4, 0},
        RemovalCase{"RemovalFarIntoTheTable", PendingRemoval{260, 40, 0, false}, 2, 5},
        RemovalCase{"AllRecords", PendingRemoval{0, kRows, 0, true}, 4, 0}),
    tabshift::testing::ByLabel());

// Each write must throw invalid_argument. The cases are: head damage combined with a pending
// removal, two page damages at once, data page 8 when the table has pages 0 to 7, a removal of 11
// records from 290 that runs past record 300, and seven rebuilt pages.
TEST(UdbWriterDamageTest, RejectsDamageItCannotDescribe) {
  tabshift::testing::TempDirectory directory;
  const auto write = [&](TableDamage damage) {
    WriteUdbFile(directory.File("x.udb"), Description(damage));
  };
  EXPECT_THROW(write(TableDamage{.primary_head = true, .pending_removal = PendingRemoval{}}),
               std::invalid_argument);
  EXPECT_THROW(write(TableDamage{.data_page = 1, .blob_page = 1}), std::invalid_argument);
  EXPECT_THROW(write(TableDamage{.data_page = 8}), std::invalid_argument);
  EXPECT_THROW(write(TableDamage{.pending_removal = PendingRemoval{290, 11, 0, false}}),
               std::invalid_argument);
  EXPECT_THROW(write(TableDamage{.pending_removal = PendingRemoval{50, 30, 7, false}}),
               std::invalid_argument);
}

}  // namespace
}  // namespace tabshift::udbgen
