// The record store of a disk table over a real database file: rows added, replaced, removed
// and read in page order, the directory kept in step with the pages, and pages that have left
// the table.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <vector>

#include "engine/disk/ABSDiskRecordManager.h"
#include "engine/disk/DiskTestSupport.h"
#include "platform/CriticalSection.h"

namespace tabshift::testing {
namespace {

// Every store in this file uses this owner id. Tests stamp pages with kTableId + 1 to make them
// belong to another table.
constexpr int32_t kTableId = 11;

class DiskRecordManagerTest : public ::testing::Test {
 protected:
  // Two fields, an integer ID and a 90-character string NAME. Root -1 opens the store with no
  // directory yet.
  void SetUp() override {
    TABSFieldDefs defs;
    TABSFieldDef& id = defs.AddNewItem();
    id.Name = "ID";
    id.SetDataType(adtInteger, 0);
    TABSFieldDef& name = defs.AddNewItem();
    name.Name = "NAME";
    name.SetDataType(adtString, 90);
    fields_.SetFieldDefs(defs);
    pages_ = TABSDiskPageManager::Create(dir_.File("rows.abs"), {});
    Open(-1);
  }

  // The store is rebuilt on the current pages_ each time, with root -1 or the directory root page
  // saved by Reopen.
  void Open(int32_t root) {
    store_ = std::make_unique<TABSDiskRecordManager>(*pages_, fields_, "ROWS",
                                                     TABSRecordPageOwner{kTableId}, root);
  }

  // Commits, closes the file and opens it again with the directory root and the counters.
  void Reopen() {
    // Committing first puts the session's pages on disk before the managers are destroyed.
    pages_->CommitSessionPages(kSession);
    // The root and counters are read from the old store before it goes, because the new store gets
    // them only through Open and SetCounters.
    const int32_t root = store_->DirectoryRootPageNo();
    const int64_t count = store_->RecordCount();
    const int32_t changes = store_->ChangeCounter();
    // The store is reset before the page manager it refers to.
    store_.reset();
    pages_.reset();
    pages_ = OpenDatabase(dir_.File("rows.abs"));
    Open(root);
    store_->SetCounters(count, changes);
  }

  TABSRecordId Add(int32_t value) {
    // Only ID, field 0, is set. The rest of the zero-initialised buffer is stored as it is.
    std::vector<uint8_t> buffer(static_cast<size_t>(fields_.RecordBufferSize()));
    fields_.SetFieldData(0, &value, buffer.data());
    TABSRecordId id;
    // A failed add fails the test and returns a default id.
    EXPECT_TRUE(store_->AddRecord(kSession, buffer.data(), id));
    return id;
  }

  // The ID of the record read, or -1 when none was found.
  int32_t Read(TABSNavigationRequest& request) {
    std::vector<uint8_t> buffer(static_cast<size_t>(fields_.RecordBufferSize()));
    request.record_buffer = buffer.data();
    store_->ReadRecord(kSession, request);
    // Any result other than Found, including End and Beginning, gives -1.
    if (request.result != TABSReadResult::Found) return -1;
    int32_t value = -1;
    fields_.GetFieldData(0, &value, buffer.data());
    return value;
  }

  std::vector<int32_t> ScanAll(bool forward) {
    std::vector<int32_t> values;
    TABSNavigationRequest request;
    request.direction = forward ? TABSReadDirection::Next : TABSReadDirection::Prior;
    // Forward scans start at the beginning and backward scans at the end. The same request carries
    // the position from one read to the next.
    request.at_beginning = forward;
    request.at_end = !forward;
    // The loop stops at the first -1, which works because every ID these tests store is 0 or more.
    for (int32_t value = Read(request); value >= 0; value = Read(request)) {
      values.push_back(value);
    }
    // A scan must stop at the edge, with End or Beginning. A NotFound partway through fails here.
    EXPECT_EQ(request.result, forward ? TABSReadResult::End : TABSReadResult::Beginning);
    return values;
  }

  TempDirectory dir_;
  TABSBaseFieldManager fields_{nullptr};
  std::unique_ptr<TABSDiskPageManager> pages_;
  std::unique_ptr<TABSDiskRecordManager> store_;
};

TEST_F(DiskRecordManagerTest, RowsReadBackInPageOrderAfterReopen) {
  const int32_t n = store_->RecordsPerPage();
  // 4056 / 96 = 42.25, so each page has 42 slots.
  ASSERT_EQ(n, 42);  // 96-byte stored records on 4056-byte data areas
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < 3 * n + 5; ++i) {
    const TABSRecordId id = Add(i);
    // Slot numbers restart on each page. Record 42 is slot 0 of the second page, and the last
    // record, 130, is slot 130 % 42 = 4.
    EXPECT_EQ(id.item_no, i % n);
    expected.push_back(i);
  }
  Reopen();
  EXPECT_EQ(store_->RecordCount(), 3 * n + 5);
  EXPECT_EQ(ScanAll(true), expected);
  std::vector<int32_t> backwards(expected.rbegin(), expected.rend());
  EXPECT_EQ(ScanAll(false), backwards);
  // Without a record id, the estimate is half the count: 131 / 2 = 65 in integer division.
  EXPECT_EQ(store_->EstimateRecordPosition(kSession, {}), (3 * n + 5) / 2);
}

TEST_F(DiskRecordManagerTest, RecordNumberBoundEndsWithTheLastPage) {
  // An empty store already reports 1.
  EXPECT_EQ(store_->RecordNumberBound(kSession), 1);
  const int32_t n = store_->RecordsPerPage();
  TABSRecordId last;
  for (int32_t i = 0; i < 2 * n + 1; ++i) last = Add(i);
  // The bound covers every slot up to the end of the last used page. With the last record on page
  // p, it is (p + 1) * 42.
  EXPECT_EQ(store_->RecordNumberBound(kSession), (int64_t{last.page_no} + 1) * n);
  EXPECT_LT(store_->RecordIdToNumber(last), store_->RecordNumberBound(kSession));
}

TEST_F(DiskRecordManagerTest, ReplaceAndRemoveKeepTheCounters) {
  TABSRecordId first = Add(1);
  TABSRecordId second = Add(2);
  std::vector<uint8_t> buffer(static_cast<size_t>(fields_.RecordBufferSize()));
  const int32_t value = 20;
  fields_.SetFieldData(0, &value, buffer.data());
  EXPECT_TRUE(store_->ReplaceRecord(kSession, buffer.data(), second));
  EXPECT_TRUE(store_->RemoveRecord(kSession, first));
  // Removing, or replacing, a record that is already removed returns false.
  EXPECT_FALSE(store_->RemoveRecord(kSession, first));
  EXPECT_FALSE(store_->ReplaceRecord(kSession, buffer.data(), first));
  EXPECT_EQ(store_->RecordCount(), 1);
  // Two adds, one replace and one remove make 4. The two failed calls do not count.
  EXPECT_EQ(store_->ChangeCounter(), 4);
  Reopen();
  TABSNavigationRequest request;
  request.record_id = first;
  EXPECT_EQ(Read(request), -1);
  // After reopening, the removed slot reads as NotFound, not as an empty record.
  EXPECT_EQ(request.result, TABSReadResult::NotFound);
  request.record_id = second;
  EXPECT_EQ(Read(request), 20);
  EXPECT_EQ(ScanAll(true), std::vector<int32_t>{20});
}

// Appends to full pages take new pages without searching; the room a removal makes on a full
// page is found again by the next insert, in the same store and after reopening.
TEST_F(DiskRecordManagerTest, RoomMadeOnAFullPageTakesTheNextInsert) {
  const int32_t n = store_->RecordsPerPage();
  std::vector<TABSRecordId> ids;
  for (int32_t i = 0; i < 3 * n; ++i) ids.push_back(Add(i));
  // Each run of n records filled its own page, so there are three distinct full pages.
  std::set<int32_t> full_pages{ids[0].page_no, ids[n].page_no, ids[2 * n].page_no};
  ASSERT_EQ(full_pages.size(), 3U);
  TABSRecordId removed = ids[n + 5];
  ASSERT_TRUE(store_->RemoveRecord(kSession, removed));
  // The slot freed on the second page takes the next insert instead of a new page.
  EXPECT_EQ(Add(1000).page_no, ids[n].page_no);
  removed = ids[7];
  ASSERT_TRUE(store_->RemoveRecord(kSession, removed));
  // The gap made on the first page must still be found after Reopen, which rebuilds the store from
  // the saved directory root.
  Reopen();
  EXPECT_EQ(Add(1001).page_no, ids[0].page_no);
  // With all three pages full again, the next insert goes to some other page.
  EXPECT_EQ(full_pages.count(Add(1002).page_no), 0U);
  // 3n added, two removed and three more added leaves 3n + 1.
  EXPECT_EQ(store_->RecordCount(), 3 * n + 1);
}

TEST_F(DiskRecordManagerTest, FreedPageLeavesTheDirectoryAndTakesNoInsert) {
  const int32_t n = store_->RecordsPerPage();
  for (int32_t i = 0; i < n; ++i) Add(i);
  // The first n records fill one page, so record n opens a new page as its only record, in slot 0.
  TABSRecordId lone = Add(n);
  ASSERT_EQ(lone.item_no, 0);
  const int32_t freed_page = lone.page_no;
  // This commit puts the lone record's page on disk before the record is removed.
  Reopen();
  // The page's last record goes: the page is freed at commit and must leave the directory.
  ASSERT_TRUE(store_->RemoveRecord(kSession, lone));
  // This Reopen commits the removal, which frees the page.
  Reopen();
  TABSNavigationRequest request;
  request.record_id = {freed_page, 0};
  // Slot 0 of the freed page reads as NotFound.
  EXPECT_EQ(Read(request), -1);
  EXPECT_EQ(request.result, TABSReadResult::NotFound);

  const TABSRecordId added = Add(1000);
  Reopen();
  // Whatever page took the row, it is allocated: no later page is handed out over it.
  std::set<int32_t> fresh;
  // Four pages taken from the page manager must all differ from the page that holds the new row.
  // DiscardSessionPages then gives them back without a commit.
  for (int i = 0; i < 4; ++i) {
    TABSPage* page = pages_->AddPage(kSession, page_type::kTableRecord);
    fresh.insert(page->PageNo());
    pages_->ReleasePage(page);
  }
  EXPECT_EQ(fresh.count(added.page_no), 0u);
  pages_->DiscardSessionPages(kSession);
  request = {};
  request.record_id = added;
  EXPECT_EQ(Read(request), 1000);
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < n; ++i) expected.push_back(i);
  expected.push_back(1000);
  // The scan shows the first page's n records followed by the new row, with nothing from the freed
  // page.
  EXPECT_EQ(ScanAll(true), expected);
  EXPECT_EQ(store_->RecordCount(), n + 1);
}

TEST_F(DiskRecordManagerTest, PagesOfOtherTablesReadAsNotFound) {
  Add(5);
  // A page added straight through the page manager is stamped with another table's id. Reopen
  // commits it.
  TABSPage* other = pages_->AddPage(kSession, page_type::kTableRecord);
  page_layout::SetTableId(other->Buffer(), kTableId + 1);
  other->Data()[0] = 1;  // slot 0 looks used
  const int32_t other_page = other->PageNo();
  pages_->ReleasePage(other);
  Reopen();
  TABSNavigationRequest request;
  request.record_id = {other_page, 0};
  EXPECT_EQ(Read(request), -1);
  EXPECT_EQ(request.result, TABSReadResult::NotFound);
  request.direction = TABSReadDirection::Next;
  // Moving Next from the foreign page finds no further record of this table, so the read ends with
  // End.
  EXPECT_EQ(Read(request), -1);
  EXPECT_EQ(request.result, TABSReadResult::End);
  // A page number far past the end of the file also reads as NotFound rather than raising.
  request.record_id = {1 << 30, 0};
  request.direction = TABSReadDirection::Current;
  EXPECT_EQ(Read(request), -1);
  EXPECT_EQ(request.result, TABSReadResult::NotFound);
}

TEST_F(DiskRecordManagerTest, FirstPageTakenByAnotherTableReadsAsNotFound) {
  const TABSRecordId id = Add(1);
  Reopen();
  // The store's only page is fetched for writing and stamped with another table's id.
  TABSPage* page = pages_->GetPage(kSession, id.page_no, true, page_type::kTableRecord);
  page_layout::SetTableId(page->Buffer(), kTableId + 1);
  // Marking the page dirty makes the next Reopen's commit write the new id.
  page->SetDirty(true);
  pages_->ReleasePage(page);
  Reopen();
  TABSNavigationRequest request;
  request.at_beginning = true;
  request.direction = TABSReadDirection::Next;
  // Once the page no longer belongs to the table, a scan from either end reads NotFound, not End
  // or Beginning.
  EXPECT_EQ(Read(request), -1);
  EXPECT_EQ(request.result, TABSReadResult::NotFound);
  request = {};
  request.at_end = true;
  request.direction = TABSReadDirection::Prior;
  EXPECT_EQ(Read(request), -1);
  EXPECT_EQ(request.result, TABSReadResult::NotFound);
}

TEST_F(DiskRecordManagerTest, ClearRecordsEmptiesTheTable) {
  for (int32_t i = 0; i < 100; ++i) Add(i);
  // The 100 records span three pages of 42. Clearing drops the count at once, before any commit.
  store_->ClearRecords(kSession);
  EXPECT_EQ(store_->RecordCount(), 0);
  Reopen();
  TABSNavigationRequest request;
  request.at_beginning = true;
  request.direction = TABSReadDirection::Next;
  EXPECT_EQ(Read(request), -1);
  // After reopening, a forward scan reaches End at once, and the store still takes new rows.
  EXPECT_EQ(request.result, TABSReadResult::End);
  Add(7);
  EXPECT_EQ(ScanAll(true), std::vector<int32_t>{7});
}

// Every page manager call of the store happens on the caller's thread, inside the lock it holds.
TEST_F(DiskRecordManagerTest, RunsInsideTheCallersLock) {
  platform::CriticalSection lock;
  // The page manager is given the same lock that the test holds around every store call below.
  pages_->SetCallerLock(&lock);
  {
    const std::lock_guard<platform::CriticalSection> held(lock);
    for (int32_t i = 0; i < 50; ++i) Add(i);
    TABSRecordId id{Add(50)};
    EXPECT_TRUE(store_->RemoveRecord(kSession, id));
    EXPECT_EQ(ScanAll(false).size(), 50u);
    store_->ClearRecords(kSession);
    pages_->CommitSessionPages(kSession);
  }
  // The pointer is cleared before lock is destroyed at the end of the test, because pages_ lives
  // on in the fixture.
  pages_->SetCallerLock(nullptr);
}

TEST_F(DiskRecordManagerTest, RecordTooLargeForThePageIsRefused) {
  TABSFieldDefs defs;
  TABSFieldDef& wide = defs.AddNewItem();
  wide.Name = "WIDE";
  // A single 4060-byte field is larger than the 4056-byte data area.
  wide.SetDataType(adtBytes, 4060);
  TABSBaseFieldManager fields(nullptr);
  fields.SetFieldDefs(defs);
  EXPECT_EQ(NativeErrorOf([&] {
              // The constructor itself raises 20174, so the temporary is never built.
              TABSDiskRecordManager(*pages_, fields, "WIDE", TABSRecordPageOwner{kTableId}, -1);
            }),
            20174);
}

}  // namespace
}  // namespace tabshift::testing
