// Random inserts, deletes and updates on record indexes, checked after every batch against a
// std::multimap ordered the way the index must order its records.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "BTreeTestSupport.h"
#include "engine/core/ABSBTreeRecordIndex.h"
#include "platform/Collation.h"
#include "support/CaseName.h"

namespace tabshift {
namespace {

using testing::FieldSpec;
using testing::TestTable;
using testing::Value;

// One session serves every call, and each batch's pages are committed under it.
constexpr int32_t kSession = 0;

// One index column: the same flags set the index description and the model's ordering, so both
// must agree.
struct ColumnCase {
  FieldSpec field;
  bool descending = false;
  bool case_insensitive = false;
};

struct ModelCase {
  const char* name;
  std::vector<ColumnCase> columns;
  int32_t distinct;  // values drawn per column; few means many duplicates
  int32_t null_percent;
  int32_t shared_prefix;  // characters every string starts with
};

// The record id is part of the key so that the multimap orders equal values the way the index
// does, by id.
struct ModelKey {
  std::vector<Value> values;
  TABSRecordId id;
};

// Compares column by column and lets the first difference decide; a full tie falls back to page
// number, then item number.
class ModelLess {
 public:
  explicit ModelLess(const std::vector<ColumnCase>* columns) : columns_(columns) {}
  bool operator()(const ModelKey& left, const ModelKey& right) const {
    for (size_t i = 0; i < columns_->size(); ++i) {
      const int result = CompareValue((*columns_)[i], left.values[i], right.values[i]);
      if (result != 0) return result < 0;
    }
    if (left.id.page_no != right.id.page_no) return left.id.page_no < right.id.page_no;
    return left.id.item_no < right.id.item_no;
  }

 private:
  // NULL sorts before any value: a NULL left against a value gives 0 - 1 = -1, and two NULLs tie.
  // The sign is flipped last, so in a descending column NULLs come at the end.
  static int CompareValue(const ColumnCase& column, const Value& left, const Value& right) {
    int result;
    if (left.IsNull() || right.IsNull()) {
      result = static_cast<int>(!left.IsNull()) - static_cast<int>(!right.IsNull());
    } else if (left.number) {
      result = (*left.number > *right.number) - (*left.number < *right.number);
    } else if (left.wide) {
      result = platform::CompareWide(*left.wide, *right.wide, column.case_insensitive);
    } else {
      result = platform::CompareAnsi(*left.text, *right.text, column.case_insensitive);
    }
    return column.descending ? -result : result;
  }
  const std::vector<ColumnCase>* columns_;
};

class BTreeModelTest : public ::testing::TestWithParam<ModelCase> {
 protected:
  // The comparator keeps a pointer to the parameter's columns rather than a copy.
  BTreeModelTest() : model_(ModelLess(&GetParam().columns)) {
    std::vector<FieldSpec> fields;
    for (const ColumnCase& column : GetParam().columns) fields.push_back(column.field);
    table_ = std::make_unique<TestTable>(fields);
    TABSIndexDescription description;
    description.index_id = 7;
    for (size_t i = 0; i < fields.size(); ++i) {
      description.columns.push_back(table_->Column(static_cast<int32_t>(i),
                                                   GetParam().columns[i].descending,
                                                   GetParam().columns[i].case_insensitive));
    }
    index_ = std::make_unique<TABSBTreeRecordIndex>(pages_, *table_, description);
    // The builder supplies no records, so the index starts empty.
    index_->BuildIndex(kSession, [](TABSRecordId&, std::vector<uint8_t>&) { return false; });
  }

  std::vector<Value> RandomValues() {
    std::vector<Value> values;
    for (const ColumnCase& column : GetParam().columns) {
      // The pick is drawn even when the value turns out NULL, so every column consumes two random
      // numbers.
      const int32_t pick = static_cast<int32_t>(random_() % GetParam().distinct);
      if (static_cast<int32_t>(random_() % 100) < GetParam().null_percent) {
        values.push_back(Value{});
      } else if (column.field.type == bdtInteger) {
        // Integers are centred on zero: with distinct 60, picks 0 to 59 become -30 to 29.
        values.push_back(Value::Number(pick - GetParam().distinct / 2));
      } else if (TestTable::IsWide(column.field.type)) {
        // Accented capitals and small letters, so that case-insensitive columns tie often.
        static constexpr char16_t kLetters[] = u"a\u00c4b\u00e4\u00c5\u00e5-\u0416";
        // Each string is the shared prefix followed by the pick's base-8 digits, lowest first,
        // written as letters; pick 0 leaves only the prefix.
        std::u16string text(static_cast<size_t>(GetParam().shared_prefix), u'\u00f6');
        for (int32_t n = pick; n > 0; n /= 8) text.push_back(kLetters[n % 8]);
        if (text.size() > static_cast<size_t>(column.field.size)) text.resize(column.field.size);
        values.push_back(Value::Wide(text));
      } else {
        static constexpr char kLetters[] = "aAbBcC-z";
        std::string text(static_cast<size_t>(GetParam().shared_prefix), 'p');
        // For example pick 10 appends kLetters[2] then kLetters[1], giving the prefix then "bA".
        for (int32_t n = pick; n > 0; n /= 8) text.push_back(kLetters[n % 8]);
        // Values longer than the column are cut to its size so that the record can hold them.
        if (text.size() > static_cast<size_t>(column.field.size)) text.resize(column.field.size);
        values.push_back(Value::Text(text));
      }
    }
    return values;
  }

  void InsertRandom() {
    // Ids run five per page with item numbers -2 to 2: next_id_ 7 gets page 1, item 0.
    const TABSRecordId id{next_id_ / 5, static_cast<int16_t>(next_id_ % 5 - 2)};
    ++next_id_;
    ModelKey key{RandomValues(), id};
    const auto record = table_->Record(key.values);
    table_->Store(id, record);
    index_->InsertKey(kSession, record, id);
    model_.emplace(key, id);
  }

  std::multimap<ModelKey, TABSRecordId, ModelLess>::iterator PickEntry() {
    auto entry = model_.begin();
    // A uniform pick; callers reach here only with a non-empty model, since the modulo needs a
    // non-zero size.
    std::advance(entry, random_() % model_.size());
    return entry;
  }

  void DeleteRandom() {
    const auto entry = PickEntry();
    // The index is given the record rebuilt from the model's values, so it can find the exact key
    // to remove before the record leaves the table.
    index_->DeleteKey(kSession, table_->Record(entry->first.values), entry->second);
    table_->Remove(entry->second);
    model_.erase(entry);
  }

  void UpdateRandom() {
    const auto entry = PickEntry();
    ModelKey changed{RandomValues(), entry->second};
    const auto before = table_->Record(entry->first.values);
    const auto after = table_->Record(changed.values);
    // The record store holds the new image once the old key is gone.
    table_->Store(changed.id, after);
    index_->UpdateKey(kSession, before, after, changed.id);
    // The entry is erased and reinserted because its new values can move it to another place in
    // the order.
    model_.erase(entry);
    model_.emplace(changed, changed.id);
  }

  // Checks the tree's own integrity and count, then walks it from the start, expecting each model
  // entry in model order and an end after the last.
  void ExpectSameOrder() {
    index_->CheckIntegrity(kSession);
    ASSERT_EQ(index_->EntryCount(kSession), static_cast<int64_t>(model_.size()));
    TABSIndexNavigation request;
    TABSIndexPositionCache cache;
    request.at_beginning = true;
    for (const auto& [key, id] : model_) {
      index_->ReadInOrder(kSession, request, 0, cache);
      ASSERT_EQ(request.result, TABSIndexNavigation::kFound);
      ASSERT_EQ(request.record_id, id);
    }
    index_->ReadInOrder(kSession, request, 0, cache);
    EXPECT_EQ(request.result, TABSIndexNavigation::kEnd);
    if (model_.empty()) return;
    const auto entry = PickEntry();
    // Positions are 1-based: the model's first entry is record number 1.
    const int64_t expected = std::distance(model_.begin(), entry) + 1;
    // The position is checked both ways: from id and values to number, and from number back to id.
    EXPECT_EQ(index_->GetRecNoInOrder(kSession, entry->second, table_->Record(entry->first.values)),
              expected);
    TABSRecordId found;
    ASSERT_TRUE(index_->SetRecNoInOrder(kSession, found, expected));
    EXPECT_EQ(found, entry->second);
  }

  TABSMemoryPageManager pages_;
  std::unique_ptr<TestTable> table_;
  std::unique_ptr<TABSBTreeRecordIndex> index_;
  std::multimap<ModelKey, TABSRecordId, ModelLess> model_;
  // A fixed seed makes every run draw the same sequence, so a failure reproduces.
  std::mt19937 random_{20261211};
  int32_t next_id_ = 0;
};

TEST_P(BTreeModelTest, MatchesTheModelAfterEveryBatch) {
  // The first 12 batches insert on 60% of steps, delete on 20% and update on 20%; the last 12
  // insert 25%, delete 60% and update 15%, so the tree first grows and then shrinks. An empty
  // model always inserts.
  for (int32_t batch = 0; batch < 24; ++batch) {
    const bool growing = batch < 12;
    for (int32_t step = 0; step < 400; ++step) {
      const uint32_t roll = random_() % 100;
      if (model_.empty() || roll < (growing ? 60u : 25u)) {
        InsertRandom();
      } else if (roll < (growing ? 80u : 85u)) {
        DeleteRandom();
      } else {
        UpdateRandom();
      }
    }
    ExpectSameOrder();
    // Pages are committed only after the check, so each batch's changes are verified first.
    pages_.CommitSessionPages(kSession);
  }
  while (!model_.empty()) DeleteRandom();
  ExpectSameOrder();
  // With every entry deleted, the tree must shrink back to a single level.
  EXPECT_EQ(index_->Depth(kSession), 1);
}

// Each case is named by its name member.
INSTANTIATE_TEST_SUITE_P(
    Columns, BTreeModelTest,
    ::testing::Values(
        ModelCase{"IntegerWithDuplicatesAndNulls", {{{bdtInteger}}}, 60, 10, 0},
        ModelCase{"DescendingInteger", {{{bdtInteger}, true}}, 3000, 5, 0},
        ModelCase{"TruncatedCaseInsensitiveString", {{{bdtString, 40}, false, true}}, 400, 5, 18},
        ModelCase{"ShortStringThenDescendingInteger",
                  {{{bdtString, 6}, false, true}, {{bdtInteger}, true}},
                  40,
                  15,
                  0},
        ModelCase{"TruncatedStringThenInteger",
                  {{{bdtString, 30}, true, false}, {{bdtInteger}}},
                  50,
                  10,
                  19},
        ModelCase{
            "TruncatedCaseInsensitiveWideString", {{{bdtWideString, 30}, false, true}}, 400, 5, 8},
        ModelCase{"WideCharThenDescendingInteger",
                  {{{bdtWideChar, 4}, false, true}, {{bdtInteger}, true}},
                  40,
                  15,
                  0},
        ModelCase{"DescendingTruncatedWideStringThenInteger",
                  {{{bdtWideString, 20}, true, false}, {{bdtInteger}}},
                  50,
                  10,
                  9}),
    testing::ByMember<&ModelCase::name>());

}  // namespace
}  // namespace tabshift
