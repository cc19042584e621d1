/*
 * Tests a B-tree record index built over a TestTable and an in-memory page manager. The fixture
 * builds the table and the index from field specs and a column-picking function, then stores each
 * record in the table and mirrors every insert or delete into the index under one session.
 * Ordering checks walk the index from its start with ReadInOrder and collect each record id's
 * page_no, so expected orders are written as the ids given to Insert. Later suites drive Seek with
 * each operator over five keys that include duplicates. They also cover positions, range
 * estimates, error codes, integrity checks, splits and merges.
 */
#include <gtest/gtest.h>

#include <memory>

#include "BTreeTestSupport.h"
#include "EngineErrorMatchers.h"
#include "engine/core/ABSBTreeRecordIndex.h"
#include "engine/core/ABSMemPageManager.h"
#include "support/CaseName.h"

namespace tabshift {
namespace {

using testing::FieldSpec;
using testing::TestTable;
using testing::Value;

// Every call in the BTreeIndexTest fixture uses this one session, including the final
// CommitSessionPages.
constexpr int32_t kSession = 0;

Value Int(int32_t v) {
  return Value::Number(v);
}
Value Text(std::string v) {
  return Value::Text(std::move(v));
}
Value Wide(std::u16string v) {
  return Value::Wide(std::move(v));
}
Value Null() {
  return Value{};
}

class BTreeIndexTest : public ::testing::Test {
 protected:
  // Replaces any earlier table and index, so one test may build several indexes in turn, as
  // UniquenessTests does. BuildIndex gets a callback that always returns false, and every entry is
  // then added through Insert.
  void MakeIndex(std::vector<FieldSpec> fields,
                 std::vector<TABSIndexColumnInfo> (*columns)(const TestTable&),
                 bool unique = false) {
    table_ = std::make_unique<TestTable>(std::move(fields));
    TABSIndexDescription description;
    description.index_id = 1;
    description.unique = unique;
    description.columns = columns(*table_);
    index_ = std::make_unique<TABSBTreeRecordIndex>(pages_, *table_, description);
    index_->BuildIndex(kSession, [](TABSRecordId&, std::vector<uint8_t>&) { return false; });
  }

  void Insert(int32_t id, const std::vector<Value>& values) {
    // The record id is derived only from id, with page_no = id and the second field id % 7, so id
    // 10 gives {10, 3}. Delete derives the same pair, which lets DeleteKey find the entry Insert
    // made.
    const TABSRecordId rid{id, static_cast<int16_t>(id % 7)};
    auto record = table_->Record(values);
    // The record is stored in the table before the index sees it, so the table holds it whenever
    // the index has to read a whole value back, as the lookups counter checked below shows.
    table_->Store(rid, record);
    index_->InsertKey(kSession, record, rid);
  }

  void Delete(int32_t id, const std::vector<Value>& values) {
    const TABSRecordId rid{id, static_cast<int16_t>(id % 7)};
    // The index entry goes first, while the record is still stored in the table; Remove follows.
    index_->DeleteKey(kSession, table_->Record(values), rid);
    table_->Remove(rid);
  }

  // Starts from at_beginning and calls ReadInOrder until the result is no longer kFound,
  // collecting page_no, which equals the id passed to Insert. An empty index therefore yields an
  // empty vector.
  std::vector<int32_t> IdsInOrder() {
    std::vector<int32_t> ids;
    TABSIndexNavigation request;
    TABSIndexPositionCache cache;
    request.at_beginning = true;
    for (;;) {
      index_->ReadInOrder(kSession, request, 0, cache);
      if (request.result != TABSIndexNavigation::kFound) break;
      ids.push_back(request.record_id.page_no);
    }
    return ids;
  }

  TABSMemoryPageManager pages_;
  std::unique_ptr<TestTable> table_;
  std::unique_ptr<TABSBTreeRecordIndex> index_;
};

// FirstColumn and LongString both pick column 0; tests choose between them only by the field spec
// they pair them with.
std::vector<TABSIndexColumnInfo> FirstColumn(const TestTable& table) {
  return {table.Column(0)};
}
std::vector<TABSIndexColumnInfo> LongString(const TestTable& table) {
  return {table.Column(0)};
}

// KeySize is 5 and EntriesPerPage reports 455, yet the first leaf splits on the 371st insert. The
// root keeps its page number across the split.
TEST_F(BTreeIndexTest, IntegerLeafHolds370EntriesAndSplitsAtThe371st) {
  MakeIndex({{bdtInteger}}, FirstColumn);
  EXPECT_EQ(index_->KeySize(), 5);
  EXPECT_EQ(index_->EntriesPerPage(), 455);
  const int32_t root = index_->RootPageNo();
  for (int32_t i = 0; i < 370; ++i) Insert(i, {Int(i)});
  EXPECT_EQ(index_->Depth(kSession), 1);
  Insert(370, {Int(370)});
  EXPECT_EQ(index_->Depth(kSession), 2);
  EXPECT_EQ(index_->RootPageNo(), root);
  EXPECT_EQ(index_->EntryCount(kSession), 371);
  index_->CheckIntegrity(kSession);
}

// Zero-pads to eight digits, so 42 becomes "00000042" and text order matches numeric order.
std::string Numbered(int32_t n) {
  std::string text = std::to_string(n);
  text.insert(text.begin(), 8 - text.size(), '0');
  return text;
}

// i * 7 % 30000 visits each value 0 to 29999 once, because 7 and 30000 share no factor. The keys
// therefore arrive scattered: i = 4286 gives 30002 % 30000 = 2. Delete uses the same mapping, so
// each delete matches the insert made with that id. After all deletes and a commit, only the root
// page is left.
TEST_F(BTreeIndexTest, DeletingEveryKeyMergesBackToOneRootLeaf) {
  MakeIndex({{bdtString, 40}}, LongString);
  const int32_t root = index_->RootPageNo();
  constexpr int32_t kCount = 30000;
  for (int32_t i = 0; i < kCount; ++i) Insert(i, {Text(Numbered(i * 7 % kCount))});
  EXPECT_EQ(index_->Depth(kSession), 3);
  for (int32_t i = 0; i < kCount; ++i) {
    Delete(i, {Text(Numbered(i * 7 % kCount))});
    if (i % 5000 == 0) index_->CheckIntegrity(kSession);
  }
  EXPECT_EQ(index_->Depth(kSession), 1);
  EXPECT_EQ(index_->EntryCount(kSession), 0);
  EXPECT_EQ(index_->RootPageNo(), root);
  pages_.CommitSessionPages(kSession);
  EXPECT_EQ(pages_.GetPageCount(), 1);
}

// The 40-byte string column gives a key size of 23. All four values share the same first 20 bytes,
// so their stored keys tie. The expected order "", "aa", "mm", "zz" (ids 4, 2, 3, 1) can only come
// from reading the full values from the table.
TEST_F(BTreeIndexTest, LongStringsKeepA20BytePrefixAndResolveTiesByLookup) {
  MakeIndex({{bdtString, 40}}, LongString);
  EXPECT_EQ(index_->KeySize(), 23);
  const std::string prefix(20, 'k');
  Insert(1, {Text(prefix + "zz")});
  Insert(2, {Text(prefix + "aa")});
  Insert(3, {Text(prefix + "mm")});
  Insert(4, {Text(prefix)});
  EXPECT_EQ(IdsInOrder(), (std::vector<int32_t>{4, 2, 3, 1}));
  EXPECT_GT(table_->lookups, 0);
  index_->CheckIntegrity(kSession);
}

// In code-unit order the values would run Z, a, f, é. The expected order instead puts null first,
// then a, é, f, Z.
TEST_F(BTreeIndexTest, WideStringsFollowTheCollationNotTheCodeUnits) {
  MakeIndex({{bdtWideChar, 3}}, FirstColumn);
  EXPECT_EQ(index_->KeySize(), 9);
  Insert(1, {Wide(u"f")});
  Insert(2, {Wide(u"\u00e9")});
  Insert(3, {Wide(u"Z")});
  Insert(4, {Wide(u"a")});
  Insert(5, {Null()});
  EXPECT_EQ(IdsInOrder(), (std::vector<int32_t>{5, 4, 2, 1, 3}));
  index_->CheckIntegrity(kSession);
}

// The third argument of Column is the one the test name ties to case-insensitive comparison. Ten Ä
// characters fill the 20-byte prefix. Ids 2, 3 and 5 then hold values that differ only in letter
// case, and they come out in record-id order 2, 3, 5. Deleting 3 removes just that entry.
TEST_F(BTreeIndexTest, CaseInsensitiveWideStringsKeepA20BytePrefixAndTieByRecordId) {
  MakeIndex({{bdtWideString, 40}}, [](const TestTable& table) {
    return std::vector<TABSIndexColumnInfo>{table.Column(0, false, true)};
  });
  EXPECT_EQ(index_->KeySize(), 23);
  const std::u16string upper(10, u'\u00c4');
  const std::u16string lower(10, u'\u00e4');
  Insert(5, {Wide(lower + u"aa")});
  Insert(1, {Wide(upper + u"zz")});
  Insert(3, {Wide(upper + u"aa")});
  Insert(2, {Wide(upper + u"AA")});
  Insert(4, {Wide(upper)});
  EXPECT_EQ(IdsInOrder(), (std::vector<int32_t>{4, 2, 3, 5, 1}));
  EXPECT_GT(table_->lookups, 0);
  index_->CheckIntegrity(kSession);
  Delete(3, {Wide(upper + u"aa")});
  EXPECT_EQ(IdsInOrder(), (std::vector<int32_t>{4, 2, 5, 1}));
}

// Nulls come before -100, and the two nulls order by record id, 3 before 9, whatever the insert
// order.
TEST_F(BTreeIndexTest, NullsSortFirstAndAmongThemselvesByRecordId) {
  MakeIndex({{bdtInteger}}, FirstColumn);
  Insert(5, {Int(-100)});
  Insert(9, {Null()});
  Insert(3, {Null()});
  Insert(1, {Int(7)});
  EXPECT_EQ(IdsInOrder(), (std::vector<int32_t>{3, 9, 5, 1}));
}

// The true argument marks column 1 as descending, which the test below relies on.
std::vector<TABSIndexColumnInfo> MixedDirections(const TestTable& table) {
  return {table.Column(0), table.Column(1, true)};
}

// Column 0 ascends and column 1 descends: (1,2), (1,1), (2,2), (2,1) gives ids 2, 1, 4, 3.
TEST_F(BTreeIndexTest, DescendingColumnReversesOnlyThatColumn) {
  MakeIndex({{bdtInteger}, {bdtInteger}}, MixedDirections);
  Insert(1, {Int(1), Int(1)});
  Insert(2, {Int(1), Int(2)});
  Insert(3, {Int(2), Int(1)});
  Insert(4, {Int(2), Int(2)});
  EXPECT_EQ(IdsInOrder(), (std::vector<int32_t>{2, 1, 4, 3}));
}

// On the non-unique index the key 5 counts as absent even though record 1 holds it; only the
// unique index reports an existing key.
TEST_F(BTreeIndexTest, UniquenessTests) {
  MakeIndex({{bdtInteger}}, FirstColumn);
  Insert(1, {Int(5)});
  EXPECT_TRUE(index_->IsKeyAbsent(kSession, table_->Record({Int(5)})));

  MakeIndex({{bdtString, 40}}, LongString, true);
  const std::string prefix(20, 'u');
  Insert(1, {Text(prefix + "one")});
  EXPECT_FALSE(index_->IsKeyAbsent(kSession, table_->Record({Text(prefix + "one")})));
  EXPECT_TRUE(index_->IsKeyAbsent(kSession, table_->Record({Text(prefix + "two")})));
  const auto before = table_->Record({Text(prefix + "one")});
  // Insert gave records 1 and 2 the ids {1,1} and {2,2}. The key prefix + "one" counts as absent
  // when checked for record 1, which holds it, and as present in the call made for record 2.
  EXPECT_TRUE(index_->IsChangedKeyAbsent(kSession, before, before, {1, 1}));
  Insert(2, {Text("other")});
  EXPECT_FALSE(
      index_->IsChangedKeyAbsent(kSession, table_->Record({Text("other")}), before, {2, 2}));
}

// A DeleteKey for a key that was never inserted raises 20250. A kCurrent read on a request with no
// position raises 20053. A blob column is refused already in the constructor, with 20295.
TEST_F(BTreeIndexTest, ErrorsOfTheIndex) {
  MakeIndex({{bdtInteger}}, FirstColumn);
  Insert(1, {Int(5)});
  EXPECT_ENGINE_ERROR(index_->DeleteKey(kSession, table_->Record({Int(6)}), {1, 1}), 20250,
                      "Index error: cannot delete entry. Entry not found - Native error: 20250");
  TABSIndexNavigation request;
  request.direction = TABSIndexNavigation::kCurrent;
  TABSIndexPositionCache cache;
  EXPECT_ENGINE_CODE(index_->ReadInOrder(kSession, request, 0, cache), 20053);

  TestTable blobs(std::vector<FieldSpec>{{bdtBlob}});
  TABSIndexDescription description;
  TABSIndexColumnInfo column;
  column.field_name = "Picture";
  column.base_type = bdtBlob;
  description.columns = {column};
  EXPECT_ENGINE_CODE(TABSBTreeRecordIndex(pages_, blobs, description), 20295);
}

// A thousand integer keys give a tree whose root has children, and child 0 of the root is taken as
// the first leaf. Each page ref sits in its own block, so it is released before CheckIntegrity
// runs.
TEST_F(BTreeIndexTest, IntegrityCheckReportsDisorderAndCircularLinks) {
  MakeIndex({{bdtInteger}}, FirstColumn);
  for (int32_t i = 0; i < 1000; ++i) Insert(i, {Int(i)});
  const int32_t root = index_->RootPageNo();
  int32_t first_leaf;
  {
    TABSBTreePageRef page(pages_, pages_.GetPage(kSession, root, false, 255), 6);
    first_leaf = page->ChildPageNo(0);
  }
  const auto swap_first_entries = [&] {
    TABSBTreePageRef leaf(pages_, pages_.GetPage(kSession, first_leaf, false, 255), 6);
    std::vector<uint8_t> saved(leaf->Key(0), leaf->Key(0) + 11);
    std::memcpy(leaf->Key(0), leaf->Key(1), 11);
    std::memcpy(leaf->Key(1), saved.data(), 11);
  };
  swap_first_entries();
  EXPECT_ENGINE_ERROR(index_->CheckIntegrity(kSession), 20028,
                      "Index integrity error. PageNo=" + std::to_string(first_leaf) +
                          " EntryNo=1 - Native error: 20028");
  swap_first_entries();
  index_->CheckIntegrity(kSession);
  {
    TABSBTreePageRef page(pages_, pages_.GetPage(kSession, root, false, 255), 6);
    // Pointing child 1 back at the root makes a cycle, which the check reports as 20032.
    page->SetChildPageNo(1, root);
  }
  EXPECT_ENGINE_CODE(index_->CheckIntegrity(kSession), 20032);
}

}  // namespace
}  // namespace tabshift

namespace tabshift {
namespace {

// One parameter set for the seek suite, printed under its label.
struct SeekCase {
  const char* label;
  TABSSeekOperator op;
  bool towards_last;
  int32_t key;
  int32_t expected_id;  // -1: nothing satisfies the operator
};

// Keys 10, 20, 20, 20, 30 held by records 1 to 5.
class BTreeSeekTest : public ::testing::TestWithParam<SeekCase> {
 protected:
  // Record ids are {1,0} to {5,0}, so page_no is the same as the position of the key in the keys
  // array.
  BTreeSeekTest() : table_(std::vector<testing::FieldSpec>{{bdtInteger}}) {
    TABSIndexDescription description;
    description.columns = {table_.Column(0)};
    index_ = std::make_unique<TABSBTreeRecordIndex>(pages_, table_, description);
    index_->BuildIndex(0, [](TABSRecordId&, std::vector<uint8_t>&) { return false; });
    const int32_t keys[] = {10, 20, 20, 20, 30};
    for (int32_t id = 1; id <= 5; ++id) {
      const auto record = table_.Record({testing::Value::Number(keys[id - 1])});
      table_.Store({id, 0}, record);
      index_->InsertKey(0, record, {id, 0});
    }
  }
  TABSMemoryPageManager pages_;
  testing::TestTable table_;
  std::unique_ptr<TABSBTreeRecordIndex> index_;
};

TEST_P(BTreeSeekTest, LeavesThePathAtTheMatchingEntry) {
  const SeekCase& c = GetParam();
  TABSKeyPath path;
  const auto probe = table_.Record({testing::Value::Number(c.key)});
  // Seek fills path; when it reports a match, RecordIdAtPath reads the record id at that position.
  const bool found = index_->Seek(0, probe, c.op, c.towards_last, path);
  EXPECT_EQ(found, c.expected_id != -1);
  if (found) {
    EXPECT_EQ(index_->RecordIdAtPath(0, path).page_no, c.expected_id);
  }
}

using Op = TABSSeekOperator;
// Three records hold the key 20, with ids 2 to 4, so towards_last picks 4 and towards_first picks
// 2. Only key 10 is below 20, so Less gives id 1 in both directions. GreaterOrEqual 15 towards the
// last entry reaches 30, which is id 5.
INSTANTIATE_TEST_SUITE_P(
    Operators, BTreeSeekTest,
    ::testing::Values(SeekCase{"Equal20TowardsFirst", Op::Equal, false, 20, 2},
                      SeekCase{"Equal20TowardsLast", Op::Equal, true, 20, 4},
                      SeekCase{"Equal25TowardsFirst", Op::Equal, false, 25, -1},
                      SeekCase{"Less20TowardsLast", Op::Less, true, 20, 1},
                      SeekCase{"Less20TowardsFirst", Op::Less, false, 20, 1},
                      SeekCase{"Less10TowardsLast", Op::Less, true, 10, -1},
                      SeekCase{"LessOrEqual20TowardsLast", Op::LessOrEqual, true, 20, 4},
                      SeekCase{"Greater20TowardsFirst", Op::Greater, false, 20, 5},
                      SeekCase{"Greater30TowardsFirst", Op::Greater, false, 30, -1},
                      SeekCase{"GreaterOrEqual20TowardsFirst", Op::GreaterOrEqual, false, 20, 2},
                      SeekCase{"GreaterOrEqual15TowardsLast", Op::GreaterOrEqual, true, 15, 5},
                      SeekCase{"GreaterOrEqual31TowardsFirst", Op::GreaterOrEqual, false, 31, -1}),
    testing::ByLabel());

TEST_F(BTreeSeekTest, PositionsEstimatesAndReadingBeyondAKey) {
  // Record {4,0} with key 20 is reported at position 4, counting from 1. Position 5 selects record
  // 5, and 6 lies past the end.
  EXPECT_EQ(index_->GetRecNoInOrder(0, {4, 0}, table_.Record({testing::Value::Number(20)})), 4);
  TABSRecordId id;
  EXPECT_TRUE(index_->SetRecNoInOrder(0, id, 5));
  EXPECT_EQ(id.page_no, 5);
  EXPECT_FALSE(index_->SetRecNoInOrder(0, id, 6));

  const auto twenty = table_.Record({testing::Value::Number(20)});
  // Both bounds 20 and inclusive count the three 20s. Without bounds the count is all five
  // records. An exclusive lower bound of 20 with no upper bound leaves only 30.
  EXPECT_EQ(index_->EstimateRangeCount(0, &twenty, true, &twenty, true, 5), 3);
  EXPECT_EQ(index_->EstimateRangeCount(0, nullptr, false, nullptr, false, 5), 5);
  EXPECT_EQ(index_->EstimateRangeCount(0, &twenty, false, nullptr, false, 5), 1);

  TABSIndexNavigation request;
  request.record = twenty;
  // With the default direction the read skips every 20 and lands on 30 (id 5); kPrior lands on 10
  // (id 1).
  index_->ReadBeyondKey(0, request);
  EXPECT_EQ(request.record_id.page_no, 5);
  request.direction = TABSIndexNavigation::kPrior;
  request.record = twenty;
  index_->ReadBeyondKey(0, request);
  EXPECT_EQ(request.record_id.page_no, 1);
}

// Starting at_end with kPrior, the first read returns id 5 and records it in the cache under
// session 0 and the number 3. Four more reads reach id 1, and the next returns kBeginning and sets
// at_beginning. Switching to kNext from there gives id 1 again. After ClearIndex, positioning at 1
// raises 20074.
TEST_F(BTreeSeekTest, ReadingStopsAtBothEnds) {
  TABSIndexNavigation request;
  TABSIndexPositionCache cache;
  request.at_end = true;
  request.direction = TABSIndexNavigation::kPrior;
  index_->ReadInOrder(0, request, 3, cache);
  EXPECT_EQ(request.record_id.page_no, 5);
  EXPECT_TRUE(cache.Matches(0, request.record_id, 3));
  for (int i = 0; i < 4; ++i) index_->ReadInOrder(0, request, 3, cache);
  EXPECT_EQ(request.record_id.page_no, 1);
  index_->ReadInOrder(0, request, 3, cache);
  EXPECT_EQ(request.result, TABSIndexNavigation::kBeginning);
  EXPECT_TRUE(request.at_beginning);
  request.direction = TABSIndexNavigation::kNext;
  index_->ReadInOrder(0, request, 3, cache);
  EXPECT_EQ(request.record_id.page_no, 1);

  index_->ClearIndex(0);
  EXPECT_EQ(index_->EntryCount(0), 0);
  EXPECT_ENGINE_CODE(index_->SetRecNoInOrder(0, request.record_id, 1), 20074);
}

}  // namespace
}  // namespace tabshift

namespace tabshift {
namespace {

// A case difference inside the kept prefix must not decide: the locale weighs the letters cut
// off first, so "...aa" sorts after "...A" although "...a" sorts before "...A".
TEST(BTreeTruncationTest, CaseDifferenceInAPrefixYieldsToTheLettersCutOff) {
  TABSMemoryPageManager pages;
  testing::TestTable table(std::vector<testing::FieldSpec>{{bdtString, 40}});
  TABSIndexDescription description;
  description.columns = {table.Column(0)};
  TABSBTreeRecordIndex index(pages, table, description);
  index.BuildIndex(0, [](TABSRecordId&, std::vector<uint8_t>&) { return false; });
  // With 19 'q's the 20th kept byte is the letter that differs in case, and the second 'a' of "aa"
  // falls outside the kept prefix.
  const std::string prefix(19, 'q');
  const std::vector<std::string> values = {prefix + "aa", prefix + "A", prefix + "a"};
  for (int32_t id = 0; id < 3; ++id) {
    const auto record = table.Record({testing::Value::Text(values[id])});
    table.Store({id, 0}, record);
    index.InsertKey(0, record, {id, 0});
  }
  std::vector<int32_t> order;
  TABSIndexNavigation request;
  TABSIndexPositionCache cache;
  request.at_beginning = true;
  // Reads until the result is no longer kFound; ids 2, 1, 0 are the values "a", "A", "aa".
  for (index.ReadInOrder(0, request, 0, cache); request.result == TABSIndexNavigation::kFound;
       index.ReadInOrder(0, request, 0, cache)) {
    order.push_back(request.record_id.page_no);
  }
  EXPECT_EQ(order, (std::vector<int32_t>{2, 1, 0}));
}

}  // namespace
}  // namespace tabshift
