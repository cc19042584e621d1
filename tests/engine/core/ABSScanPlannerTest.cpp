// Filtered navigation through the scan planner: whatever the planner chooses, a cursor with a
// filter and range conditions must see exactly the records a plain walk over every record in
// the cursor's order finds with the same filter, in the same order, in both directions, with
// the same counts and record numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/ABSBTreeRecordIndex.h"
#include "engine/core/ABSScanPlanner.h"
#include "engine/core/EngineErrorMatchers.h"
#include "engine/core/MemoryTableFixture.h"
#include "platform/Collation.h"

namespace tabshift::testing {
namespace {

using Op = TABSScanOperator;

// Fields: A INTEGER, B INTEGER, S STRING(10), U INTEGER (unique), C INTEGER (no index).
enum Field { kA = 0, kB = 1, kS = 2, kU = 3, kC = 4 };

// Checks a table scan planner over an in-memory table with five fields and five indexes, using a
// fixed-seed generator to make rows and filter terms. The ScanPlanner fixture turns each
// user-level term into a key-based scan condition on the index of its field, then reads a filtered
// cursor in several ways: forwards, backwards, counted, by record number and by locate. Each read
// is compared with a plain unfiltered walk in the same order, passed through a reference
// predicate. PlanChoice reuses the fixture to ask the planner directly which plan kind and index
// it picks. The planner is built while the database lock is held. The strings include pairs that
// differ only in letter case, plus prefixes of one another, so the case-insensitive index meets
// equal and near-equal keys.
constexpr const char* kStrings[] = {"abc", "ABC", "Abd", "b", "B", "ba", "c", "abcdef"};

struct Row {
  // An unset optional leaves that field NULL in the inserted record.
  std::optional<int32_t> a, b;
  std::optional<std::string> s;
  // Fill gives each row its loop counter here, so U identifies a record in every list of results
  // the tests compare.
  int32_t u = 0;
  int32_t c = 0;
};

// One term of a filter as a user states it: field, comparison and value; NULL fails it.
struct Term {
  Field field;
  Op op;
  // Set for integer terms only; terms on S leave it empty and use text instead.
  std::optional<int32_t> number;
  std::string text;
  bool leading_of_ab = false;  // stated on A through the two-column index
};

// Turns a three-way result (negative, zero or positive) into whether op accepts it; for example
// Less with -1 gives true. Op::None accepts everything.
bool Compares(Op op, int result) {
  switch (op) {
    case Op::Equal:
      return result == 0;
    case Op::Less:
      return result < 0;
    case Op::Greater:
      return result > 0;
    case Op::LessOrEqual:
      return result <= 0;
    case Op::GreaterOrEqual:
      return result >= 0;
    case Op::None:
      break;
  }
  return true;
}

// In a descending column "less" lies further on in the index.
Op Mirrored(Op op) {
  // Used only for B, whose one index is descending, so a user's B < 30 becomes Greater 30 in index
  // terms. Equal and None pass through unchanged.
  switch (op) {
    case Op::Less:
      return Op::Greater;
    case Op::Greater:
      return Op::Less;
    case Op::LessOrEqual:
      return Op::GreaterOrEqual;
    case Op::GreaterOrEqual:
      return Op::LessOrEqual;
    default:
      return op;
  }
}

// The order of fields must match the Field enum, since fields are addressed by number everywhere
// else.
std::unique_ptr<TABSFieldDefs> PlannerFields() {
  auto fields = std::make_unique<TABSFieldDefs>();
  AddField(*fields, "A", adtInteger);
  AddField(*fields, "B", adtInteger);
  AddField(*fields, "S", adtString, 10);
  AddField(*fields, "U", adtInteger);
  AddField(*fields, "C", adtInteger);
  return fields;
}

// One index per planning case: plain, descending, case-insensitive, unique and two-column. ByA and
// ByAB both lead with A, so the planner can choose between them for terms on A.
std::unique_ptr<TABSIndexDefs> PlannerIndexes() {
  auto indexes = std::make_unique<TABSIndexDefs>();
  AddIndexDef(*indexes, "ByA", {"A"});
  AddIndexDef(*indexes, "ByBDesc", {"B"}).Columns[0].Descending = true;
  AddIndexDef(*indexes, "BySNoCase", {"S"}).Columns[0].CaseInsensitive = true;
  AddIndexDef(*indexes, "ByU", {"U"}).Unique = true;
  AddIndexDef(*indexes, "ByAB", {"A", "B"});
  return indexes;
}

class ScanPlanner : public ::testing::Test {
 protected:
  // A fixed seed makes rows, terms and orders the same on every run, so a failing round can be
  // reproduced.
  ScanPlanner() : table_("Planner", *PlannerFields(), *PlannerIndexes()), random_(2024) {}

  // The ObjectID serves both as a condition's index_id and as a cursor's order.
  int32_t IndexId(const std::string& name) {
    return table_.table->IndexManager()->IndexDefs().ItemByName(name)->ObjectID;
  }
  TABSBTreeRecordIndex& Index(const std::string& name) {
    return RecordIndexOf(*table_.table, IndexId(name));
  }

  // Each nullable field is NULL when its first draw is divisible by 10, about one row in ten. A
  // and B fall in 0..39, and C in 0..99. Every draw consumes the shared generator, so inserting
  // rows changes the terms drawn later.
  Row RandomRow(int32_t u) {
    Row row;
    if (random_() % 10 != 0) row.a = static_cast<int32_t>(random_() % 40);
    if (random_() % 10 != 0) row.b = static_cast<int32_t>(random_() % 40);
    if (random_() % 10 != 0) row.s = kStrings[random_() % std::size(kStrings)];
    row.u = u;
    row.c = static_cast<int32_t>(random_() % 100);
    return row;
  }

  void Insert(const Row& row) {
    table_.NewRecord();
    if (row.a) table_.SetInt(kA, *row.a);
    if (row.b) table_.SetInt(kB, *row.b);
    if (row.s) table_.SetText(kS, *row.s);
    table_.SetInt(kU, row.u);
    table_.SetInt(kC, row.c);
    table_.Post();
  }

  void Fill(int32_t rows) {
    for (int32_t u = 0; u < rows; ++u) Insert(RandomRow(u));
  }

  // A NULL field reads as INT32_MIN, so plain comparisons treat NULL as below every stored value;
  // for example Int(...) < 5 accepts NULL.
  int32_t Int(const uint8_t* record, Field field) {
    int32_t value = 0;
    return table_.Fields().GetFieldData(field, &value, record) ? value : INT32_MIN;
  }

  // As a user means the term, NULL fails it; as the index orders keys, NULL comes first.
  bool Holds(const Term& term, const uint8_t* record, bool null_first = false) {
    // The third CompareAnsi argument is the same one the other tests use to match the
    // case-insensitive index, so "abc" and "ABC" compare equal.
    if (term.field == kS) {
      // Eleven bytes hold the ten-character field plus its terminator.
      char text[11] = {};
      if (!table_.Fields().GetFieldData(kS, text, record))
        return null_first && Compares(term.op, -1);
      return Compares(term.op, platform::CompareAnsi(text, term.text, true));
    }
    int32_t value = 0;
    if (!table_.Fields().GetFieldData(term.field, &value, record)) {
      return null_first && Compares(term.op, -1);
    }
    // (value > n) - (value < n) yields -1, 0 or 1 without the overflow a subtraction could cause;
    // for example value 3 and number 7 give 0 - 1 = -1.
    return Compares(term.op, (value > *term.number) - (value < *term.number));
  }

  // The condition a term implies on the index of its field, keyed by a record holding its value.
  void AddCondition(const Term& term, TABSScanSearchConditionArray& conditions) {
    // kIndexOf follows the Field enum for A, B, S and U only, so term.field must not be kC. The
    // key comes from a new record that is never posted; it only carries the term's value into
    // BuildFullKey.
    static const char* const kIndexOf[] = {"ByA", "ByBDesc", "BySNoCase", "ByU"};
    const std::string index = term.leading_of_ab ? "ByAB" : kIndexOf[term.field];
    table_.NewRecord();
    if (term.field == kS) {
      table_.SetText(kS, term.text);
    } else {
      table_.SetInt(term.field, *term.number);
    }
    const TABSRecordKeyRef& key_ref = Index(index).KeyRef();
    // The key buffer is sized to the index's full key, because BuildFullKey writes every column.
    std::vector<uint8_t> key(static_cast<size_t>(key_ref.FullKeySize()));
    key_ref.BuildFullKey(table_.buffer.data(), key.data());
    TABSScanSearchCondition& condition = conditions.Add();
    // B's operator is mirrored because ByBDesc stores B in descending order.
    condition.op = term.field == kB ? Mirrored(term.op) : term.op;
    condition.index_id = IndexId(index);
    condition.SetKey(key.data(), static_cast<int32_t>(key.size()));
    // Column 1 begins where B's part of the key starts, so this condition compares only the
    // leading A part of the ByAB key.
    if (term.leading_of_ab) condition.partial_key_size = key_ref.Column(1).full_offset;
  }

  Term RandomTerm() {
    Term term;
    // Only fields 0..3 are drawn, so every term has an index; C is left to the extra filter.
    term.field = static_cast<Field>(random_() % 4);
    // The operator is drawn from enum values 1 to 5, never Op::None.
    term.op = static_cast<Op>(1 + random_() % 5);
    if (term.field == kS) {
      term.text = kStrings[random_() % std::size(kStrings)];
    } else {
      // Values run from -3 to 42, slightly beyond A and B's 0..39, so some bounds lie below or
      // above every stored value.
      term.number = static_cast<int32_t>(random_() % 46) - 3;
      // About a third of A terms go through ByAB instead of ByA.
      term.leading_of_ab = term.field == kA && random_() % 3 == 0;
    }
    return term;
  }

  // U of every record a cursor in `order` without filter passes through `keep`, in its order.
  std::vector<int32_t> Walk(int32_t order, const std::function<bool(const uint8_t*)>& keep) {
    // A fresh cursor with its own buffer has no filter or conditions and leaves the fixture's
    // cursor untouched. A null keep takes every record.
    TABSCursorState plain;
    plain.index_id = order;
    std::vector<uint8_t> buffer(table_.buffer.size());
    plain.record_buffer = buffer.data();
    std::vector<int32_t> found;
    for (auto where = TABSNavigateTo::First;
         table_.table->NavigateRecord(plain, where) == TABSReadResult::Found;
         where = TABSNavigateTo::Next) {
      if (!keep || keep(buffer.data())) found.push_back(Int(buffer.data(), kU));
    }
    return found;
  }

  std::vector<int32_t> Forwards(TABSCursorState& cursor) {
    std::vector<int32_t> found;
    for (auto where = TABSNavigateTo::First;
         table_.table->NavigateRecord(cursor, where) == TABSReadResult::Found;
         where = TABSNavigateTo::Next) {
      found.push_back(Int(cursor.record_buffer, kU));
    }
    // Once Next stops finding records, the cursor must report that it stands at the end.
    EXPECT_TRUE(cursor.at_end);
    return found;
  }

  std::vector<int32_t> Backwards(TABSCursorState& cursor) {
    std::vector<int32_t> found;
    for (auto where = TABSNavigateTo::Last;
         table_.table->NavigateRecord(cursor, where) == TABSReadResult::Found;
         where = TABSNavigateTo::Prior) {
      found.push_back(Int(cursor.record_buffer, kU));
    }
    EXPECT_TRUE(cursor.at_beginning);
    // Reversed so the backward read can be compared directly with the forward order.
    std::reverse(found.begin(), found.end());
    return found;
  }

  // Every way of reading the filtered cursor agrees with the plain walk.
  void ExpectSameAsWalk(TABSCursorState& cursor, const std::function<bool(const uint8_t*)>& keep) {
    // The expected list comes from the plain walk in the cursor's own order, so any reordering by
    // the planner shows as a mismatch.
    const std::vector<int32_t> expected = Walk(cursor.index_id, keep);
    ASSERT_EQ(Forwards(cursor), expected);
    ASSERT_EQ(Backwards(cursor), expected);
    ASSERT_EQ(table_.table->FilteredRecordCount(cursor), static_cast<int64_t>(expected.size()));
    // The step 1 + size/5 samples about six record numbers. For example, 12 records give positions
    // 1, 4, 7 and 10. Record numbers are 1-based, hence expected[n - 1].
    for (size_t n = 1; n <= expected.size(); n += 1 + expected.size() / 5) {
      ASSERT_TRUE(table_.table->SetRecNo(cursor, static_cast<int64_t>(n)));
      ASSERT_EQ(Int(cursor.record_buffer, kU), expected[n - 1]);
      ASSERT_EQ(table_.table->GetRecNo(cursor), static_cast<int64_t>(n));
    }
    // One past the last filtered record must be refused.
    EXPECT_FALSE(table_.table->SetRecNo(cursor, static_cast<int64_t>(expected.size()) + 1));
    const int32_t threshold = static_cast<int32_t>(random_() % 100);
    const auto above = [&](const uint8_t* record) { return Int(record, kC) > threshold; };
    // LocateRecord must land on the first record, in cursor order, that passes both the cursor's
    // filter and the random threshold on C. When none does, it must return false and the buffer is
    // not checked.
    const std::vector<int32_t> located =
        Walk(cursor.index_id, [&](const uint8_t* r) { return (!keep || keep(r)) && above(r); });
    ASSERT_EQ(table_.table->LocateRecord(cursor, above), !located.empty());
    if (!located.empty()) {
      ASSERT_EQ(Int(cursor.record_buffer, kU), located.front());
    }
  }

  // The fixture's cursor, record buffer and field access all come from this in-memory table.
  MemoryTable table_;
  std::mt19937 random_;
};

TEST_F(ScanPlanner, RandomFiltersGiveTheRecordsOfAPlainWalkInEveryOrder) {
  Fill(600);
  // -1 is also tried as an order. ByU is never used as an order, only as a condition index.
  const std::vector<int32_t> orders = {-1, IndexId("ByA"), IndexId("ByBDesc"), IndexId("BySNoCase"),
                                       IndexId("ByAB")};
  TABSCursorState& cursor = table_.cursor;
  std::map<TABSScanPlan::Kind, int> plans;
  for (int round = 0; round < 120; ++round) {
    std::vector<Term> terms;
    // Zero to three terms per round; zero terms leave nothing for the planner to narrow.
    for (uint32_t n = random_() % 4; n > 0; --n) terms.push_back(RandomTerm());
    // Without a predicate the conditions alone filter, in key order.
    const bool conditions_only = random_() % 3 == 0;
    // The extra even-C rule can only be stated in the filter predicate, never as a scan condition.
    const bool extra = !conditions_only && random_() % 4 == 0;
    const auto keep = [&](const uint8_t* record) {
      if (extra && Int(record, kC) % 2 != 0) return false;
      // In conditions-only rounds, terms are judged with NULL first, as the index compares keys.
      return std::all_of(terms.begin(), terms.end(),
                         [&](const Term& term) { return Holds(term, record, conditions_only); });
    };
    cursor.filter = conditions_only ? nullptr : std::function<bool(const uint8_t*)>(keep);
    cursor.scan_conditions.Clear();
    for (const Term& term : terms) AddCondition(term, cursor.scan_conditions);
    cursor.index_id = orders[random_() % orders.size()];
    // Every test calls FilterChanged after altering the filter, conditions or order, and before
    // reading.
    cursor.FilterChanged();
    {
      std::lock_guard guard(table_.table->Database().Lock());
      // A separate planner over the same conditions is built only to tally which plan kind they
      // produce.
      ++plans[TABSScanPlanner(*table_.table, 0, cursor.scan_conditions).Plan().kind];
    }
    SCOPED_TRACE("round " + std::to_string(round));
    ExpectSameAsWalk(cursor, keep);
    if (HasFatalFailure()) return;
    // The cursor's own changes keep its filter current.
    if (round % 3 == 0) {
      // U values from 1000 upward stay distinct from Fill's 0..599.
      Insert(RandomRow(1000 + round));
    } else if (table_.table->SetRecNo(cursor, 1)) {
      ASSERT_TRUE(table_.table->DeleteRecord(cursor));
    }
    ExpectSameAsWalk(cursor, keep);
    if (HasFatalFailure()) return;
  }
  // The minimum counts make sure the random rounds really exercised every plan kind.
  EXPECT_GE(plans[TABSScanPlan::Kind::kNothing], 3);
  EXPECT_GE(plans[TABSScanPlan::Kind::kFullScan], 10);
  EXPECT_GE(plans[TABSScanPlan::Kind::kIndexRange], 30);
}

TEST_F(ScanPlanner, ConditionsAloneFilterAsTheIndexComparesKeys) {
  Fill(300);
  TABSCursorState& cursor = table_.cursor;
  // Key order puts NULL first, so "less" takes NULLs in; case does not count in this index.
  AddCondition({kA, Op::Less, 5, "", false}, cursor.scan_conditions);
  AddCondition({kS, Op::Equal, std::nullopt, "ABC", false}, cursor.scan_conditions);
  cursor.FilterChanged();
  ExpectSameAsWalk(cursor, [&](const uint8_t* record) {
    char text[11] = {};
    const bool a_passes = Int(record, kA) < 5;  // NULL reads as INT32_MIN
    return a_passes && table_.Fields().GetFieldData(kS, text, record) &&
           platform::CompareAnsi(text, "abc", true) == 0;
  });
}

TEST_F(ScanPlanner, NavigationStepsFromARecordOutsideTheFilter) {
  // A = u % 10 gives five records per A value. In ByA order, A = 4 occupies records 21..25, so
  // record 23 has A = 4.
  for (int32_t u = 0; u < 50; ++u) {
    table_.NewRecord();
    table_.SetInt(kA, u % 10);
    table_.SetInt(kU, u);
    table_.Post();
  }
  TABSCursorState& cursor = table_.cursor;
  cursor.index_id = IndexId("ByA");
  ASSERT_TRUE(table_.table->SetRecNo(cursor, 23));  // A = 4
  ASSERT_EQ(table_.GetInt(kA), 4);
  AddCondition({kA, Op::GreaterOrEqual, 6, "", false}, cursor.scan_conditions);
  AddCondition({kA, Op::Less, 8, "", false}, cursor.scan_conditions);
  cursor.FilterChanged();
  // The current record lies outside 6 <= A < 8, so it has no filtered record number.
  EXPECT_EQ(table_.table->GetRecNo(cursor), -1);
  ASSERT_EQ(table_.table->NavigateRecord(cursor, TABSNavigateTo::Next), TABSReadResult::Found);
  EXPECT_EQ(table_.GetInt(kA), 6);
  // Among the equal keys with A = 6, the one with U = 6 comes first.
  EXPECT_EQ(table_.GetInt(kU), 6);
  EXPECT_EQ(table_.table->GetRecNo(cursor), 1);
  // Two A values with five records each give a count of 10.
  EXPECT_EQ(table_.table->FilteredRecordCount(cursor), 10);
}

TEST_F(ScanPlanner, ChangesByOtherCursorsAndEmptyingAreSeen) {
  Fill(200);
  // A second cursor with its own buffer, attached to the table, sees inserts made through the
  // fixture and the emptying of the table.
  TABSCursorState other;
  other.index_id = IndexId("ByA");
  std::vector<uint8_t> buffer(table_.buffer.size());
  other.record_buffer = buffer.data();
  table_.table->AttachCursor(other);
  AddCondition({kA, Op::Equal, 7, "", false}, other.scan_conditions);
  other.FilterChanged();
  const auto has_seven = [&](const uint8_t* record) { return Int(record, kA) == 7; };
  ExpectSameAsWalk(other, has_seven);
  // Aggregate order a, b, s, u, c: A = 7, so the count of matching records grows by one.
  Insert({7, 1, "x", 500, 0});
  ExpectSameAsWalk(other, has_seven);
  table_.table->EmptyTable(0);
  EXPECT_EQ(table_.table->FilteredRecordCount(other), 0);
  EXPECT_EQ(table_.table->GetRecNo(other), -1);
  EXPECT_EQ(table_.table->NavigateRecord(other, TABSNavigateTo::First), TABSReadResult::End);
  table_.table->DetachCursor(other);
}

class PlanChoice : public ScanPlanner {
 protected:
  // The conditions are built apart from any cursor and planned under the database lock.
  TABSScanPlan PlanOf(const std::vector<Term>& terms) {
    TABSScanSearchConditionArray conditions;
    for (const Term& term : terms) AddCondition(term, conditions);
    std::lock_guard guard(table_.table->Database().Lock());
    TABSScanPlanner planner(*table_.table, 0, conditions);
    return planner.Plan();
  }
};

TEST_F(PlanChoice, MergedRangesPickTheSmallestIndexOrEveryRecord) {
  Fill(2000);
  using K = TABSScanPlan::Kind;
  const TABSScanPlan unique =
      PlanOf({{kA, Op::Equal, 3, "", false}, {kU, Op::Equal, 7, "", false}});
  EXPECT_EQ(unique.kind, K::kIndexRange);
  EXPECT_EQ(unique.index_id, IndexId("ByU"));

  // The two bounds on A merge into one range on ByA: 2000 rows × 0.9 non-NULL × 2 of 40 values is
  // about 90, with a tolerance of 40. B < 30 covers most rows, so ByBDesc loses.
  const TABSScanPlan narrow = PlanOf({{kA, Op::GreaterOrEqual, 3, "", false},
                                      {kA, Op::LessOrEqual, 4, "", false},
                                      {kB, Op::Less, 30, "", false}});
  EXPECT_EQ(narrow.kind, K::kIndexRange);
  EXPECT_EQ(narrow.index_id, IndexId("ByA"));
  EXPECT_NEAR(static_cast<double>(narrow.estimate), 2000 * 0.9 * 2 / 40, 40);

  // ">= 3" and "<= 3" merge into "= 3" over the leading column of the two-column index.
  const TABSScanPlan leading = PlanOf({{kA, Op::GreaterOrEqual, 3, "", true},
                                       {kA, Op::LessOrEqual, 3, "", true},
                                       {kS, Op::GreaterOrEqual, std::nullopt, "a", false}});
  EXPECT_EQ(leading.kind, K::kIndexRange);
  EXPECT_EQ(leading.index_id, IndexId("ByAB"));
  // 2000 × 0.9 / 40 is about 45 records for A = 3, with a tolerance of 25.
  EXPECT_NEAR(static_cast<double>(leading.estimate), 2000 * 0.9 / 40, 25);

  // Every record lies below 1000 in key order, NULLs included: no index beats reading them.
  EXPECT_EQ(PlanOf({{kA, Op::LessOrEqual, 1000, "", false}}).kind, K::kFullScan);
  EXPECT_EQ(PlanOf({}).kind, K::kFullScan);
}

TEST_F(PlanChoice, ContradictoryConditionsMatchNothing) {
  Fill(100);
  using K = TABSScanPlan::Kind;
  // The bounds in each case cannot overlap. The fourth case states its terms on the descending
  // index. The fifth is empty because "abc" and "ABC" are equal keys here. The last two combine
  // into > 5 with <= 5, and < 5 with >= 5.
  const std::vector<std::vector<Term>> cases = {
      {{kA, Op::Greater, 30, "", false}, {kA, Op::Less, 10, "", false}},
      {{kA, Op::Equal, 3, "", false}, {kA, Op::Equal, 4, "", false}},
      {{kA, Op::Greater, 5, "", false}, {kA, Op::LessOrEqual, 5, "", false}},
      {{kB, Op::Equal, 5, "", false}, {kB, Op::Greater, 5, "", false}},
      {{kS, Op::Equal, std::nullopt, "abc", false}, {kS, Op::Less, std::nullopt, "ABC", false}},
      {{kA, Op::GreaterOrEqual, 5, "", false},
       {kA, Op::Greater, 5, "", false},
       {kA, Op::LessOrEqual, 5, "", false}},
      {{kA, Op::LessOrEqual, 5, "", false},
       {kA, Op::Less, 5, "", false},
       {kA, Op::GreaterOrEqual, 5, "", false}},
  };
  for (const auto& terms : cases) EXPECT_EQ(PlanOf(terms).kind, K::kNothing);
  // Equal bounds in other letter case are no contradiction in a case-insensitive column.
  EXPECT_EQ(PlanOf({{kS, Op::GreaterOrEqual, std::nullopt, "abc", false},
                    {kS, Op::LessOrEqual, std::nullopt, "ABC", false}})
                .kind,
            K::kIndexRange);
}

// Neither a condition with index_id -1 nor an Op::None condition can narrow a scan.
TEST_F(PlanChoice, ConditionsWithoutAnIndexLeaveAFullScan) {
  Fill(100);
  TABSScanSearchConditionArray conditions;
  TABSScanSearchCondition& loose = conditions.Add();
  loose.op = Op::Equal;
  loose.index_id = -1;
  conditions.Add().op = Op::None;
  TABSScanPlanner planner(*table_.table, 0, conditions);
  EXPECT_EQ(planner.Plan().kind, TABSScanPlan::Kind::kFullScan);
}

TEST_F(PlanChoice, UnknownConditionNumberIsRefused) {
  TABSScanSearchConditionArray conditions;
  conditions.Add().op = Op::Less;
  // 7 lies outside the operators the planner accepts. The same error must come from planner
  // construction and from navigating a cursor holding these conditions.
  conditions.Add().op = static_cast<Op>(7);
  EXPECT_ENGINE_TEXT(TABSScanPlanner(*table_.table, 0, conditions), 10382,
                     "Invalid condition number = 7, count = 2");
  table_.cursor.scan_conditions = conditions;
  table_.cursor.FilterChanged();
  EXPECT_ENGINE_TEXT(table_.table->NavigateRecord(table_.cursor, TABSNavigateTo::First), 10382,
                     "Invalid condition number = 7, count = 2");
}

TEST(ScanPlannerAutoinc, EqualityOnAnAutoincColumnIsTakenAtOnce) {
  TABSFieldDefs fields;
  AddField(fields, "ID", adtAutoInc);
  AddField(fields, "V", adtInteger);
  TABSIndexDefs indexes;
  AddIndexDef(indexes, "ByID", {"ID"});
  AddIndexDef(indexes, "ByV", {"V"});
  MemoryTable table("Counters", fields, indexes);
  // ID is left for the table to assign, and every V is 7, so an equality on V matches all 50
  // records.
  for (int32_t i = 0; i < 50; ++i) {
    table.NewRecord();
    table.SetInt(1, 7);
    table.Post();
  }
  const int32_t by_id = table.table->IndexManager()->IndexDefs().ItemByName("ByID")->ObjectID;
  const int32_t by_v = table.table->IndexManager()->IndexDefs().ItemByName("ByV")->ObjectID;
  table.NewRecord();
  table.SetInt(1, 7);
  const int64_t wanted = 20;
  // The autoinc ID is stored as a 64-bit value, so wanted must be int64_t.
  table.Fields().SetFieldData(0, &wanted, table.buffer.data());
  TABSScanSearchConditionArray conditions;
  // ByV is listed first, yet the planner must still choose ByID; both keys come from the same
  // unposted buffer.
  for (const int32_t index_id : {by_v, by_id}) {
    const TABSRecordKeyRef& key_ref = RecordIndexOf(*table.table, index_id).KeyRef();
    std::vector<uint8_t> key(static_cast<size_t>(key_ref.FullKeySize()));
    key_ref.BuildFullKey(table.buffer.data(), key.data());
    TABSScanSearchCondition& condition = conditions.Add();
    condition.op = TABSScanOperator::Equal;
    condition.index_id = index_id;
    condition.SetKey(key.data(), static_cast<int32_t>(key.size()));
  }
  {
    std::lock_guard guard(table.table->Database().Lock());
    TABSScanPlanner planner(*table.table, 0, conditions);
    EXPECT_EQ(planner.Plan().kind, TABSScanPlan::Kind::kIndexRange);
    EXPECT_EQ(planner.Plan().index_id, by_id);
  }
  table.cursor.scan_conditions = conditions;
  table.cursor.FilterChanged();
  // Only one record matches the ID equality, even though all 50 match the equality on V.
  EXPECT_EQ(table.table->FilteredRecordCount(table.cursor), 1);
  ASSERT_EQ(table.table->NavigateRecord(table.cursor, TABSNavigateTo::First),
            TABSReadResult::Found);
  EXPECT_EQ(table.GetLarge(0), 20);
}

TEST_F(ScanPlanner, FindKeyFindsTheFirstEqualKeyInTheCursorsOrderAndFilter) {
  Fill(400);
  TABSCursorState& cursor = table_.cursor;
  cursor.index_id = IndexId("BySNoCase");
  // The key is laid out as a full record buffer, then only S is set.
  std::vector<uint8_t> key(table_.buffer.size());
  // "ABC" matches "abc" and "ABC", "b" matches "b" and "B", and "zzz" matches nothing.
  for (const char* text : {"ABC", "b", "zzz"}) {
    std::memset(key.data(), 0xFF, static_cast<size_t>(table_.Fields().NullBitmapSize()));
    table_.Fields().SetFieldData(kS, text, key.data());
    for (const bool odd_only : {false, true}) {
      cursor.filter = odd_only ? std::function<bool(const uint8_t*)>(
                                     [&](const uint8_t* record) { return Int(record, kC) % 2; })
                               : nullptr;
      cursor.FilterChanged();
      const std::vector<int32_t> expected = Walk(cursor.index_id, [&](const uint8_t* record) {
        char stored[11] = {};
        return (!odd_only || Int(record, kC) % 2) &&
               table_.Fields().GetFieldData(kS, stored, record) &&
               platform::CompareAnsi(stored, text, true) == 0;
      });
      // FindKey must succeed exactly when the walk finds a record, and must land on the first one
      // in BySNoCase order that also passes the odd-C filter.
      ASSERT_EQ(table_.table->FindKey(cursor, key.data()), !expected.empty()) << text;
      if (!expected.empty()) {
        EXPECT_EQ(Int(cursor.record_buffer, kU), expected.front()) << text;
      }
    }
  }
}

}  // namespace
}  // namespace tabshift::testing
