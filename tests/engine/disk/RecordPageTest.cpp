// Record pages of a disk table on real pages of a database file: records per page, the slot
// bitmap, record ids and numbers, and the test whether a page still belongs to its table.
#include <gtest/gtest.h>

#include <vector>

#include "engine/disk/ABSSmallRecordPage.h"
#include "engine/disk/DiskTestSupport.h"

namespace tabshift::testing {
namespace {

// Checks how a disk table lays out fixed-size records on the pages of a temporary database file.
// RecordsPerPage sets a page's slot count from the record size and the page's data area.
// TABSSmallRecordPage keeps a bitmap of used slots at the start of the data area, followed by the
// records in slot order, and the tests read the raw bytes after commit and reopen to pin that
// layout down. Record ids pair a page number with a slot and map to one record number, and
// PageBelongsToTable judges a page from its stored header.
constexpr int32_t kTableId = 7;

struct PerPageCase {
  const char* label;
  int32_t record_size;
  int32_t expected;  // 0: the table cannot be created
};

class RecordsPerPageTest : public ::testing::TestWithParam<PerPageCase> {};

TEST_P(RecordsPerPageTest, FollowsTheBitmapFormula) {
  const PerPageCase& c = GetParam();
  // A 4096-byte page less its 40-byte header leaves the 4056 bytes that the error message names.
  const uint16_t data_size = 4096 - 40;
  // Every expected count agrees with floor(4055 × 8 / (8 × size + 1)): size 1 gives 32440 / 9 =
  // 3604, size 2027 gives 32440 / 16217 = 2, and size 4055 gives 0, even though one 4055-byte
  // record plus a one-byte bitmap would add up to exactly 4056.
  if (c.expected > 0) {
    EXPECT_EQ(RecordsPerPage("T", c.record_size, data_size), c.expected);
    return;
  }
  try {
    // A distinct table name shows that both the name and the record size are written into the
    // message.
    RecordsPerPage("Orders", c.record_size, data_size);
    FAIL() << "no error";
  } catch (const EABSException& error) {
    EXPECT_EQ(error.NativeError(), 20174);
    EXPECT_NE(std::string(error.what())
                  .find("Cannot create table Orders. Record size " + std::to_string(c.record_size) +
                        " is too large to fit in current database page "
                        "size 4056."),
              std::string::npos)
        << error.what();
  }
}

// The Huge case, 1 << 30 bytes, must still end in the error rather than in some count.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RecordsPerPageTest,
    ::testing::Values(PerPageCase{"Size100", 100, 40}, PerPageCase{"Size1", 1, 3604},
                      PerPageCase{"Size4000", 4000, 1}, PerPageCase{"Size2027", 2027, 2},
                      PerPageCase{"Size4055", 4055, 0}, PerPageCase{"Size4056", 4056, 0},
                      PerPageCase{"Huge", 1 << 30, 0}),
    [](const auto& info) { return std::string(info.param.label); });

class RecordPageTest : public ::testing::Test {
 protected:
  // Each test gets a new database file in its own temporary directory.
  void SetUp() override { pages_ = TABSDiskPageManager::Create(dir_.File("rec.abs"), {}); }

  // Creates a page of the table-record type, stamps the table id into its header and releases it
  // at once; tests fetch it again by number with GetPage when they need it.
  int32_t NewRecordPage(int32_t table_id = kTableId) {
    TABSPage* page = pages_->AddPage(kSession, page_type::kTableRecord);
    page_layout::SetTableId(page->Buffer(), table_id);
    const int32_t page_no = page->PageNo();
    pages_->ReleasePage(page);
    return page_no;
  }

  static std::vector<uint8_t> Record(int32_t size, uint8_t fill) {
    return std::vector<uint8_t>(static_cast<size_t>(size), fill);
  }

  TempDirectory dir_;
  std::unique_ptr<TABSDiskPageManager> pages_;
};

TEST_F(RecordPageTest, SlotsAndBitmapSurviveCommitAndReopen) {
  // Ten records filled with bytes 1 to 10 land in slots 0 to 9; removing 3 and 8 and then adding
  // one more leaves nine used slots, with only slot 8 clear.
  const int32_t size = 100;
  const int32_t n = RecordsPerPage("T", size, pages_->PageDataSize());
  const int32_t page_no = NewRecordPage();
  {
    TABSPage* page = pages_->GetPage(kSession, page_no, true, page_type::kTableRecord);
    TABSSmallRecordPage records(*page, n, size);
    for (int32_t i = 0; i < 10; ++i) {
      EXPECT_EQ(records.AddRecord(Record(size, static_cast<uint8_t>(i + 1)).data()), i);
    }
    EXPECT_TRUE(records.RemoveRecord(3));
    EXPECT_TRUE(records.RemoveRecord(8));
    // The lowest clear slot is taken again.
    EXPECT_EQ(records.AddRecord(Record(size, 0xAA).data()), 3);
    pages_->ReleasePage(page);
  }
  // Committing, dropping the page manager and reopening the file makes the checks below read what
  // was written to the file.
  pages_->CommitSessionPages(kSession);
  pages_.reset();
  pages_ = OpenDatabase(dir_.File("rec.abs"));
  TABSPage* page = pages_->GetPage(kSession, page_no, true, page_type::kTableRecord);
  // Slots 0-7 used but none, 8 clear, 9 used: bitmap 0xFF then 0x02; 40 slots take 5 bytes.
  EXPECT_EQ(page->Data()[0], 0xFF);
  EXPECT_EQ(page->Data()[1], 0x02);
  EXPECT_EQ(page->Data()[2], 0x00);
  // Slot 3 starts after the 5 bitmap bytes and three records.
  EXPECT_EQ(page->Data()[5 + 3 * size], 0xAA);
  // Slot 9 ends at 5 + 9 × 100 + 99 = 1004 and holds the fill byte 10 from the tenth AddRecord.
  EXPECT_EQ(page->Data()[5 + 9 * size + size - 1], 10);
  TABSSmallRecordPage records(*page, n, size);
  EXPECT_EQ(records.UsedSlotCount(), 9);
  EXPECT_EQ(records.FirstFreeSlot(), 8);
  // The slot walks skip the clear slot 8 in both directions.
  EXPECT_EQ(records.NextUsedSlot(7), 9);
  EXPECT_EQ(records.PriorUsedSlot(9), 7);
  // A start of -1 or of n lets a walk begin before the first slot or after the last one; -1 comes
  // back when no used slot follows.
  EXPECT_EQ(records.NextUsedSlot(-1), 0);
  EXPECT_EQ(records.PriorUsedSlot(n), 9);
  EXPECT_EQ(records.NextUsedSlot(9), -1);
  std::vector<uint8_t> out(static_cast<size_t>(size));
  // Slot 4 still holds the fifth record, filled with 5.
  ASSERT_TRUE(records.ReadRecord(4, out.data()));
  EXPECT_EQ(out, Record(size, 5));
  pages_->ReleasePage(page);
}

struct ClearSlotCase {
  const char* label;
  int32_t slot;
};

class ClearSlotTest : public RecordPageTest, public ::testing::WithParamInterface<ClearSlotCase> {};

TEST_P(ClearSlotTest, IsNeitherReadNorChanged) {
  const int32_t size = 64;
  // With 64-byte records 63 slots fit (63 × 64 + 8 bitmap bytes = 4040, while 64 slots would need
  // 4096 before the bitmap), so 63 is the first index past the last slot.
  const int32_t n = RecordsPerPage("T", size, pages_->PageDataSize());
  TABSPage* page = pages_->GetPage(kSession, NewRecordPage(), true, page_type::kTableRecord);
  TABSSmallRecordPage records(*page, n, size);
  // Slot 0 stays used and slot 1 is cleared, so the Removed case hits a slot that once held data.
  records.AddRecord(Record(size, 1).data());
  records.AddRecord(Record(size, 2).data());
  records.RemoveRecord(1);
  std::vector<uint8_t> out(static_cast<size_t>(size), 0x55);
  const int32_t slot = GetParam().slot;
  EXPECT_FALSE(records.ReadRecord(slot, out.data()));
  EXPECT_FALSE(records.ReplaceRecord(slot, Record(size, 9).data()));
  EXPECT_FALSE(records.RemoveRecord(slot));
  // None of the refused calls may write into the output buffer or change the used count.
  EXPECT_EQ(out, Record(size, 0x55));
  EXPECT_EQ(records.UsedSlotCount(), 1);
  pages_->ReleasePage(page);
}

INSTANTIATE_TEST_SUITE_P(Slots, ClearSlotTest,
                         ::testing::Values(ClearSlotCase{"Removed", 1}, ClearSlotCase{"Never", 5},
                                           ClearSlotCase{"Negative", -1},
                                           ClearSlotCase{"PastTheLast", 63},
                                           ClearSlotCase{"Int16Max", 32767}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(RecordPageTest, FullPageRefusesTheNextRecord) {
  const int32_t size = 1000;
  const int32_t n = RecordsPerPage("T", size, pages_->PageDataSize());
  // Four 1000-byte records take 4001 bytes with their bitmap byte; a fifth would need 5001 of the
  // 4056.
  ASSERT_EQ(n, 4);
  TABSPage* page = pages_->GetPage(kSession, NewRecordPage(), true, page_type::kTableRecord);
  TABSSmallRecordPage records(*page, n, size);
  for (int32_t i = 0; i < n; ++i) records.AddRecord(Record(size, 1).data());
  EXPECT_EQ(NativeErrorOf([&] { records.AddRecord(Record(size, 1).data()); }), 20141);
  pages_->ReleasePage(page);
}

TEST_F(RecordPageTest, SlotsPastTheDataAreaAreRefused) {
  TABSPage* page = pages_->GetPage(kSession, NewRecordPage(), true, page_type::kTableRecord);
  // Forty-one 100-byte slots need 4100 bytes before the bitmap, more than the 4056 of the data
  // area, and a count of zero is refused too; NativeErrorOf answers 0 when the call raises
  // nothing, so 40 is accepted.
  EXPECT_EQ(NativeErrorOf([&] { TABSSmallRecordPage(*page, 41, 100); }), 20140);
  EXPECT_EQ(NativeErrorOf([&] { TABSSmallRecordPage(*page, 0, 100); }), 20140);
  EXPECT_EQ(NativeErrorOf([&] { TABSSmallRecordPage(*page, 40, 100); }), 0);
  pages_->ReleasePage(page);
}

struct NumberCase {
  const char* label;
  TABSRecordId id;
  int32_t per_page;
  int64_t number;
};

class RecordNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(RecordNumberTest, RoundTrips) {
  const NumberCase& c = GetParam();
  // The record number is page × per_page + slot: page 2 with 40 per page starts at 80, and its
  // slot 39 gives 119.
  EXPECT_EQ(DiskRecordIdToNumber(c.id, c.per_page), c.number);
  EXPECT_EQ(DiskNumberToRecordId(c.number, c.per_page), c.id);
}

// HighPage needs 64-bit numbers, since 2000000000 × 3605 + 3604 is far beyond int32; 3604 is the
// last slot of a 3605-slot page.
INSTANTIATE_TEST_SUITE_P(
    Ids, RecordNumberTest,
    ::testing::Values(NumberCase{"FirstSlot", {2, 0}, 40, 80},
                      NumberCase{"LastSlot", {2, 39}, 40, 119},
                      NumberCase{"OnePerPage", {9, 0}, 1, 9},
                      NumberCase{"HighPage", {2000000000, 3604}, 3605, 2000000000LL * 3605 + 3604}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RecordIdOrderTest, ComparesPageThenSlot) {
  // Slot 39 of page 2 sorts before slot 0 of page 3, because the page is compared first.
  EXPECT_LT(CompareDiskRecordIds({2, 39}, {3, 0}), 0);
  EXPECT_GT(CompareDiskRecordIds({3, 1}, {3, 0}), 0);
  EXPECT_EQ(CompareDiskRecordIds({3, 1}, {3, 1}), 0);
}

struct BelongCase {
  const char* label;
  int32_t owner_table;
  bool relaxed;
  double version;
  bool freed;      // the page is freed and committed before it is read
  bool blob_page;  // the page is a BLOB page
  bool belongs;
};

class BelongsTest : public RecordPageTest, public ::testing::WithParamInterface<BelongCase> {};

// Builds either a record page or a BLOB page stamped with kTableId, frees it when the case asks,
// and reopens the file so the answer comes only from the stored header.
TEST_P(BelongsTest, DecidesFromTheStoredHeader) {
  const BelongCase& c = GetParam();
  int32_t page_no = 0;
  if (c.blob_page) {
    TABSPage* page = pages_->AddPage(kSession, page_type::kTableBlob);
    page_layout::SetTableId(page->Buffer(), kTableId);
    page_no = page->PageNo();
    pages_->ReleasePage(page);
  } else {
    page_no = NewRecordPage();
  }
  NewRecordPage();  // keeps the freed page inside the file
  pages_->CommitSessionPages(kSession);
  if (c.freed) {
    pages_->DeletePage(kSession, page_no);
    pages_->CommitSessionPages(kSession);
  }
  pages_.reset();
  pages_ = OpenDatabase(dir_.File("rec.abs"));
  // kAnyPageType lets a freed page or a BLOB page be fetched at all, so the decision falls to
  // PageBelongsToTable.
  TABSPage* page = pages_->GetPage(kSession, page_no, true, page_header::kAnyPageType);
  EXPECT_EQ(PageBelongsToTable(*page, {c.owner_table, c.relaxed, c.version}), c.belongs);
  pages_->ReleasePage(page);
}

// With relaxed set, even a freed page of another table is accepted, and version 2.5 accepts
// another table's page; with version 6.09 and no relaxing, the table id, the page type and the
// freed state each decide.
INSTANTIATE_TEST_SUITE_P(
    Pages, BelongsTest,
    ::testing::Values(BelongCase{"OwnPage", kTableId, false, 6.09, false, false, true},
                      BelongCase{"OtherTable", kTableId + 1, false, 6.09, false, false, false},
                      BelongCase{"FreedPage", kTableId, false, 6.09, true, false, false},
                      BelongCase{"BlobPage", kTableId, false, 6.09, false, true, false},
                      BelongCase{"RelaxedChecks", kTableId + 1, true, 6.09, true, false, true},
                      BelongCase{"OldFile", kTableId + 1, false, 2.5, false, false, true}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tabshift::testing
