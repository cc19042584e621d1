/*
 * Checks the temporary page manager in memory-only and file-backed modes, and a temporary table
 * whose index pages outgrow the memory allowed to it. Pages are stamped with bytes that depend on
 * page number, version and offset. The cache is emptied with FreeAllPages before reading, so each
 * read comes from the manager's store rather than cached pages. Numbering tests follow which page
 * numbers are handed out again after deletes and rollbacks. Each scenario ends by destroying its
 * manager or dropping its table, then checking that the page file is gone and that the memory
 * manager's byte count is back where it started.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/ABSBTreeTableIndex.h"
#include "engine/core/ABSTempEngine.h"
#include "engine/core/ABSTempPageManager.h"
#include "engine/core/EngineErrorMatchers.h"
#include "engine/core/MemoryTableFixture.h"
#include "platform/FileSystem.h"
#include "support/CaseName.h"

namespace tabshift::testing {
namespace {

// Every page call in these tests uses session 0.
constexpr int32_t kSession = 0;
constexpr uint64_t kPageSize = TABSTemporaryPageManager::kPageSize;

// The memory figure that leaves room for `pages` pages in memory.
constexpr uint64_t MemoryForPages(uint64_t pages) {
  // The tests rely on the manager keeping one page in memory for every ten page sizes of memory it
  // is given, as the PageLimit checks of 3 and 2 confirm.
  return pages * 10 * kPageSize;
}

// Fills a page with bytes that tell it and its version apart from every other.
void Stamp(TABSPage& page, int32_t version) {
  for (size_t i = 0; i < kPageSize; ++i) {
    // The byte is page number × 31 + version × 7 + offset mod 251, cut to 8 bits; for page 2,
    // version 1, offset 0 that is 62 + 7 = 69. The offset term cycles every 251 bytes, out of step
    // with the 256-value wrap.
    page.Buffer()[i] = static_cast<uint8_t>(page.PageNo() * 31 + version * 7 + i % 251);
  }
}

bool HasStamp(const TABSPage& page, int32_t version) {
  for (size_t i = 0; i < kPageSize; ++i) {
    if (page.Buffer()[i] != static_cast<uint8_t>(page.PageNo() * 31 + version * 7 + i % 251)) {
      return false;
    }
  }
  return true;
}

int32_t AddStampedPage(TABSPageManager& pages) {
  // AddPage hands out a new page that stays pinned until ReleasePage; the number is read before
  // release.
  TABSPage* page = pages.AddPage(kSession, 0);
  Stamp(*page, 0);
  const int32_t page_no = page->PageNo();
  pages.ReleasePage(page);
  return page_no;
}

// Reads the page from the store, past the cache, and checks its contents.
bool StoredPageHasStamp(TABSPageManager& pages, int32_t page_no, int32_t version) {
  // Emptying the cache forces the following GetPage to load the page from the store.
  pages.FreeAllPages();
  TABSPage* page = pages.GetPage(kSession, page_no, false, page_header::kAnyPageType);
  const bool stamped = HasStamp(*page, version);
  pages.ReleasePage(page);
  return stamped;
}

// The boolean parameter is the memory-only flag given to the manager.
class TemporaryPages : public ::testing::TestWithParam<bool> {};

TEST_P(TemporaryPages, EveryPageReadsBackFromWhereItWasStored) {
  const bool memory_only = GetParam();
  const int64_t bytes_before = MemoryManager().BytesInUse();
  std::string file_name;
  {
    // The manager lives only in this block, so its destructor has run before the file and memory
    // checks below.
    TABSTemporaryPageManager pages(memory_only, MemoryForPages(3));
    ASSERT_EQ(pages.PageLimit(), 3);
    std::vector<int32_t> numbers;
    // Twelve pages against a limit of three, so most of them cannot stay in the cache.
    for (int i = 0; i < 12; ++i) numbers.push_back(AddStampedPage(pages));
    pages.CommitSessionPages(kSession);
    EXPECT_EQ(pages.GetPageCount(), 12);
    file_name = pages.FileName();
    // Only the file-backed manager has a file name; memory-only leaves it empty.
    EXPECT_EQ(file_name.empty(), memory_only);
    if (!memory_only) {
      EXPECT_TRUE(platform::FileExists(file_name));
      EXPECT_NE(file_name.find("VOZ"), std::string::npos);
    }
    for (const int32_t page_no : numbers) {
      EXPECT_TRUE(StoredPageHasStamp(pages, page_no, 0)) << "page " << page_no;
    }

    // Page numbers[7] is rewritten as version 1 and marked dirty before the commit.
    TABSPage* changed = pages.GetPage(kSession, numbers[7], false, page_header::kAnyPageType);
    Stamp(*changed, 1);
    changed->SetDirty(true);
    pages.ReleasePage(changed);
    pages.CommitSessionPages(kSession);
    EXPECT_TRUE(StoredPageHasStamp(pages, numbers[7], 1));
    // The neighbouring page still holds version 0, so the rewrite touched only its own page.
    EXPECT_TRUE(StoredPageHasStamp(pages, numbers[8], 0));
  }
  // The file is removed when the manager is destroyed, and all its memory is returned.
  EXPECT_FALSE(!file_name.empty() && platform::FileExists(file_name));
  EXPECT_EQ(MemoryManager().BytesInUse(), bytes_before);
}

INSTANTIATE_TEST_SUITE_P(MemoryOnlyOrNot, TemporaryPages, ::testing::Bool(),
                         testing::ByFlag("MemoryOnly", "MemoryAndFile"));

TEST(TemporaryPageNumbers, MemoryNumbersAreReusedFileSlotsAreNot) {
  // A file-backed manager holding two pages in memory, so the five pages below overflow it.
  TABSTemporaryPageManager pages(false, MemoryForPages(2));
  std::vector<int32_t> numbers;
  for (int i = 0; i < 5; ++i) numbers.push_back(AddStampedPage(pages));
  pages.CommitSessionPages(kSession);
  EXPECT_EQ(numbers, (std::vector<int32_t>{0, 1, 2, 3, 4}));

  pages.DeletePage(kSession, 3);
  pages.DeletePage(kSession, 1);
  pages.CommitSessionPages(kSession);
  // Deleting 3 and 1 and committing leaves three pages.
  EXPECT_EQ(pages.GetPageCount(), 3);
  pages.FreeAllPages();
  // Reading a deleted page after the cache is emptied raises 10396.
  EXPECT_ENGINE_TEXT(pages.GetPage(kSession, 3, false, page_header::kAnyPageType), 10396,
                     "Page allocation not released");

  // The first new page gets number 1 back, while the next gets 5 rather than 3.
  EXPECT_EQ(AddStampedPage(pages), 1);
  EXPECT_EQ(AddStampedPage(pages), 5);
  pages.CommitSessionPages(kSession);
  EXPECT_TRUE(StoredPageHasStamp(pages, 5, 0));
  EXPECT_TRUE(StoredPageHasStamp(pages, 4, 0));

  // Pages a rolled-back session allocated in the file are given back, their slots stay used.
  AddStampedPage(pages);
  pages.DiscardSessionPages(kSession);
  EXPECT_EQ(pages.GetPageCount(), 5);
  EXPECT_EQ(AddStampedPage(pages), 7);
  pages.CommitSessionPages(kSession);
}

// A temporary table with an INTEGER and a STRING(40) column and an index on each, made with a
// memory figure that keeps only two index pages in memory.
class SpillingTemporaryTable : public ::testing::Test {
 protected:
  // 3000 records are enough to give each index more than ten pages against a limit of two.
  static constexpr int32_t kRecords = 3000;

  void SetUp() override {
    bytes_before_ = MemoryManager().BytesInUse();
    TABSFieldDefs fields;
    AddField(fields, "K", adtInteger);
    AddField(fields, "S", adtString, 40);
    TABSIndexDefs indexes;
    AddIndexDef(indexes, "ByK", {"K"});
    AddIndexDef(indexes, "ByS", {"S"});
    cursor_.table_name = "Spilled";
    table_ = &static_cast<TABSTemporaryTableData&>(TemporaryDatabaseData().GetTableData(cursor_));
    // The memory figure is set only around CreateTable and reset to 0 right after, so only this
    // table's page manager gets the two-page limit.
    TABSTemporaryTableData::SetAvailableMemoryForTesting(MemoryForPages(2));
    table_->CreateTable(cursor_, fields, indexes, {});
    TABSTemporaryTableData::SetAvailableMemoryForTesting(0);
    // The record buffer size is known only once the table exists, so the buffer is sized after
    // CreateTable.
    buffer_.assign(static_cast<size_t>(cursor_.record_buffer_size), 0);
    cursor_.record_buffer = buffer_.data();
  }
  void TearDown() override { Drop(); }
  void Drop() {
    // Drop can run twice, once in a test and again from TearDown; the null check makes the second
    // call do nothing.
    if (table_ != nullptr) table_->DropTable(cursor_, false);
    table_ = nullptr;
  }

  // Distinct texts of one length, so that their collation order is their byte order.
  static std::string TextFor(int32_t key) {
    // The key is multiplied by 7919, reduced mod 100003 and zero-padded to six digits: key 1 gives
    // "row 007919", key 2 gives "row 015838".
    const std::string digits = std::to_string(key * 7919 % 100003);
    return "row " + std::string(6 - digits.size(), '0') + digits;
  }
  void Append(int32_t key) {
    std::memset(buffer_.data(), 0, buffer_.size());
    const std::string text = TextFor(key);
    table_->FieldManager()->SetFieldData(0, &key, buffer_.data());
    table_->FieldManager()->SetFieldData(1, text.c_str(), buffer_.data());
    ASSERT_TRUE(table_->InsertRecord(cursor_));
  }
  int32_t Key() {
    int32_t key = -1;
    table_->FieldManager()->GetFieldData(0, &key, buffer_.data());
    return key;
  }
  std::string Text() {
    // 64 characters hold the 40-character field and its terminator.
    std::vector<char> text(64, '\0');
    table_->FieldManager()->GetFieldData(1, text.data(), buffer_.data());
    return text.data();
  }
  int32_t IndexId(const std::string& name) {
    return table_->IndexManager()->IndexDefs().ItemByName(name)->ObjectID;
  }
  TABSTemporaryPageManager& Pages() {
    return static_cast<TABSTemporaryPageManager&>(*table_->PageManager());
  }
  // Every record in the order of the index, each checked against its key.
  std::vector<int32_t> KeysInOrderOf(const std::string& index) {
    // Points the cursor at the named index, so navigation follows that index's order.
    cursor_.index_id = IndexId(index);
    std::vector<int32_t> keys;
    for (auto where = TABSNavigateTo::First;
         table_->NavigateRecord(cursor_, where) == TABSReadResult::Found;
         where = TABSNavigateTo::Next) {
      keys.push_back(Key());
      EXPECT_EQ(Text(), TextFor(keys.back()));
    }
    return keys;
  }

  int64_t bytes_before_ = 0;
  TABSCursorState cursor_;
  TABSTemporaryTableData* table_ = nullptr;
  std::vector<uint8_t> buffer_;
};

TEST_F(SpillingTemporaryTable, IndexPagesSpillToAFileAndReadBackThroughTheIndex) {
  // 1237 shares no factor with 3000, so i × 1237 mod 3000 visits each key from 0 to 2999 once, out
  // of order: 0, 1237, 2474, 711, ...
  for (int32_t i = 0; i < kRecords; ++i) Append(i * 1237 % kRecords);
  ASSERT_EQ(Pages().PageLimit(), 2);
  // Far more pages than the limit of two, so pages must have gone to the file.
  EXPECT_GT(Pages().GetPageCount(), 10);
  const std::string page_file = Pages().FileName();
  ASSERT_FALSE(page_file.empty());
  EXPECT_TRUE(platform::FileExists(page_file));
  EXPECT_NE(page_file.find("VOZ"), std::string::npos);
  std::lock_guard guard(table_->Database().Lock());
  // Drop the cached pages, so that every index page is read from memory or the file again.
  Pages().FreeAllPages();
  for (const char* index : {"ByK", "ByS"}) {
    auto& tree =
        static_cast<TABSBTreeTableIndex&>(table_->IndexManager()->GetIndex(IndexId(index)));
    // With the cache emptied, the integrity check reads each tree page back from memory or the
    // file.
    tree.Tree().CheckIntegrity(kSession);
  }

  std::vector<int32_t> expected(kRecords);
  for (int32_t i = 0; i < kRecords; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(KeysInOrderOf("ByK"), expected);
  std::vector<int32_t> by_text = KeysInOrderOf("ByS");
  ASSERT_EQ(by_text.size(), expected.size());
  // Each text strictly greater than the one before shows ByS order is byte order with no record
  // repeated or lost.
  for (size_t i = 1; i < by_text.size(); ++i) {
    EXPECT_LT(TextFor(by_text[i - 1]), TextFor(by_text[i]));
  }

  // Dropping here lets the file and memory checks run inside the test; TearDown's Drop then does
  // nothing.
  Drop();
  EXPECT_FALSE(platform::FileExists(page_file));
  EXPECT_EQ(MemoryManager().BytesInUse(), bytes_before_);
}

}  // namespace
}  // namespace tabshift::testing
