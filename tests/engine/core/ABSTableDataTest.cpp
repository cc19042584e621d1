/*
 * Exercises the table layer through memory tables built by the MemoryTable fixture: constraint
 * definitions and their generated names, navigation along an index, filters, temporary sort
 * indexes, and rules on dropping, renaming and finding tables. Most tests build the same
 * two-integer layout from TwoIntegers and, where an order is needed, the single index from
 * IndexOnA. Each test then works on one cursor's record buffer: NewRecord, SetInt or SetNull, then
 * Post or a direct table call. Outcomes are checked as record counts, column reads in index order,
 * or engine errors with exact code and text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/core/EngineErrorMatchers.h"
#include "engine/core/MemoryTableFixture.h"

namespace tabshift::testing {
namespace {

// Builds a fresh heap-owned definition each call: integer field A at position 0 and B at position
// 1. Callers dereference the temporary, which lives until the end of the full expression that
// builds the table.
std::unique_ptr<TABSFieldDefs> TwoIntegers() {
  auto fields = std::make_unique<TABSFieldDefs>();
  AddField(*fields, "A", adtInteger);
  AddField(*fields, "B", adtInteger);
  return fields;
}

// One non-unique index named ByA over column A, used wherever a test needs records in value order.
std::unique_ptr<TABSIndexDefs> IndexOnA() {
  auto indexes = std::make_unique<TABSIndexDefs>();
  AddIndexDef(*indexes, "ByA", {"A"});
  return indexes;
}

// Reads the object id of a named index from the live index manager; that id is what a cursor's
// index_id takes to navigate along the index.
int32_t IndexId(MemoryTable& table, const std::string& name) {
  return table.table->IndexManager()->IndexDefs().ItemByName(name)->ObjectID;
}

// Constraints left without a name get one built as "$C_NotNull$" plus table name plus "$" plus
// field name, as the two expectations below show for fields A and B.
TEST(Constraints, UnnamedNotNullConstraintsGetGeneratedNames) {
  TABSConstraintDefs constraints;
  constraints.Add(std::make_unique<TABSConstraintDefNotNull>());
  constraints.Item(0).Target.Name = "A";
  constraints.Add(std::make_unique<TABSConstraintDefNotNull>());
  constraints.Item(1).Target.Name = "B";
  MemoryTable table("T", *TwoIntegers(), {}, constraints);
  TABSConstraintDefs& set = table.table->ConstraintManager()->ConstraintDefs();
  EXPECT_EQ(set.Item(0).Name, "$C_NotNull$T$A");
  EXPECT_EQ(set.Item(1).Name, "$C_NotNull$T$B");
  EXPECT_EQ(set.Item(0).Table.Name, "T");
  // The target name is resolved to the field's object id when the table is created; B is field 1.
  EXPECT_EQ(set.Item(1).Target.ObjectID, table.Fields().FieldDefs().Item(1).ObjectID);
  // Only A is set, so B stays null and the post is refused with 30026 naming B; the record count
  // of 0 then shows the refused post stored nothing.
  table.NewRecord();
  table.SetInt(0, 1);
  EXPECT_ENGINE_TEXT(table.Post(), 30026,
                     "Constraint '$C_NotNull$T$B' violated. Value in field 'B' cannot be null");
  EXPECT_EQ(table.table->GetRecordCount(table.cursor), 0);
}

TEST(Constraints, CheckConstraintsHoldValuesBetweenTheirLimits) {
  TABSConstraintDefs constraints;
  auto check = std::make_unique<TABSConstraintDefCheck>();
  check->Target.Name = "A";
  // Both limits are inclusive: 10 and 20 are posted, while 9 fails as too low (30029) and 21 as
  // too high (30030).
  check->MinValue.SetAsInteger(10);
  check->MaxValue.SetAsInteger(20);
  constraints.Add(std::move(check));
  MemoryTable table("T", *TwoIntegers(), {}, constraints);
  EXPECT_EQ(table.table->ConstraintManager()->ConstraintDefs().Item(0).Name, "$C_Check$T$A");
  table.NewRecord();
  table.Post();  // NULL passes
  table.Insert(10);
  table.Insert(20);
  table.NewRecord();
  table.SetInt(0, 9);
  EXPECT_ENGINE_TEXT(
      table.Post(), 30029,
      "Constraint '$C_Check$T$A' violated. Value in field 'A' cannot be lower than '10'");
  table.SetInt(0, 21);
  EXPECT_ENGINE_TEXT(
      table.Post(), 30030,
      "Constraint '$C_Check$T$A' violated. Value in field 'A' cannot be greater than '20'");
  // Three records: the all-null one plus 10 and 20; neither refused post added a row.
  EXPECT_EQ(table.table->GetRecordCount(table.cursor), 3);
}

TEST(Constraints, ResolvingAnUnknownFieldOrIndexFails) {
  TABSConstraintDefs constraints;
  constraints.Add(std::make_unique<TABSConstraintDefNotNull>());
  constraints.Item(0).Target.Name = "Missing";
  // A cursor for a table name that does not exist yet, so GetTableData hands back table data on
  // which CreateTable can be tried and refused.
  TABSCursorState cursor;
  cursor.table_name = "Unresolved";
  TABSTableData& table = MemoryDatabaseData().GetTableData(cursor);
  EXPECT_ENGINE_TEXT(table.CreateTable(cursor, *TwoIntegers(), {}, constraints), 30027,
                     "Field 'Missing' not found");
  // A unique constraint names an index rather than a field, so an unknown target here fails with
  // 30325 instead of 30027.
  TABSConstraintDefs keys;
  keys.Add(std::make_unique<TABSConstraintDefUnique>());
  keys.Item(0).Target.Name = "NoSuchIndex";
  EXPECT_ENGINE_TEXT(table.CreateTable(cursor, *TwoIntegers(), {}, keys), 30325,
                     "Index 'NoSuchIndex' not found");
  table.DropTable(cursor, false);
}

// The primary key over (A, B) is refused only when every key field is null; (1, null) passes, a
// second (1, null) is a duplicate (30319), and changing B to 2 makes (1, 2) distinct.
TEST(Constraints, PrimaryKeyRefusesAllNullKeysAndDuplicates) {
  TABSIndexDefs indexes;
  TABSIndexDef& primary = AddIndexDef(indexes, "PK", {"A", "B"});
  primary.Primary = true;
  MemoryTable table("Keys", *TwoIntegers());
  table.table->AddIndex(table.cursor, primary);
  // Key constraints get a name without the leading "$" used by the generated not-null and check
  // names.
  EXPECT_EQ(table.table->ConstraintManager()->ConstraintDefs().Item(0).Name, "C_PK$A$B");
  table.NewRecord();
  EXPECT_ENGINE_TEXT(table.Post(), 30330,
                     "Constraint 'C_PK$A$B' violated. Value in field 'A,B' cannot be null");
  table.NewRecord();
  table.SetInt(0, 1);
  table.Post();  // one NULL key field passes
  table.NewRecord();
  table.SetInt(0, 1);
  EXPECT_ENGINE_TEXT(table.Post(), 30319,
                     "Primary Key constraint 'C_PK$A$B' violated. Duplicate found.");
  table.SetInt(1, 2);
  table.Post();
  // An update that keeps its own key is no duplicate of itself.
  std::vector<uint8_t> first_read = table.buffer;
  EXPECT_TRUE(table.table->CheckConstraints(0, table.buffer.data(), true, false,
                                            table.cursor.record_id, false, first_read.data()));
  // With B null the buffer becomes (1, null), the key of the first posted record, so the check
  // returns false without raising.
  table.SetNull(1);
  EXPECT_FALSE(table.table->CheckConstraints(0, table.buffer.data(), true, false,
                                             table.cursor.record_id, false, first_read.data()));
  // Dropping the primary index removes its constraint too, leaving none.
  table.table->DropIndex(table.cursor, "PK");
  EXPECT_EQ(table.table->ConstraintManager()->ConstraintDefs().Count(), 0);
}

TEST(Constraints, UniqueIndexRefusesDuplicates) {
  MemoryTable table("Unique", *TwoIntegers());
  TABSIndexDefs indexes;
  TABSIndexDef& unique = AddIndexDef(indexes, "UA", {"A"});
  unique.Unique = true;
  table.table->AddIndex(table.cursor, unique);
  table.Insert(5);
  table.NewRecord();
  table.SetInt(0, 5);
  // A unique index brings its own constraint, named "C_Unique$" plus its column, refused with
  // 30320 on the second 5.
  EXPECT_ENGINE_TEXT(table.Post(), 30320,
                     "Constraint unique 'C_Unique$A' violated. Duplicate found.");
}

TEST(Constraints, UnsupportedKindsAreRefused) {
  // A constraint type the table does not know; the constructor argument is passed through
  // unchanged.
  class Foreign : public TABSConstraintDef {
   public:
    Foreign() : TABSConstraintDef(1) {}
    const char* ClassName() const override { return "Foreign"; }
  };
  TABSConstraintDefs foreign;
  foreign.Add(std::make_unique<Foreign>());
  MemoryTable table("Kinds", *TwoIntegers());
  EXPECT_ENGINE_TEXT(table.table->SetConstraintDefs(foreign), 30036, "Not implemented yet");
}

class IndexedTable : public ::testing::Test {
 protected:
  IndexedTable() : table("Indexed", *TwoIntegers(), *IndexOnA()) {
    // Every test of this fixture navigates in ByA order because the cursor's index is set here,
    // before any record exists.
    table.cursor.index_id = IndexId(table, "ByA");
  }
  MemoryTable table;
};

TEST_F(IndexedTable, NavigationFollowsTheIndexThroughInsertsUpdatesAndDeletes) {
  // A fixed seed keeps the random inserts, updates and deletes the same on every run.
  std::mt19937 random(7);
  std::vector<int32_t> model;
  for (int i = 0; i < 300; ++i) {
    const auto value = static_cast<int32_t>(random() % 100);
    table.Insert(value);
    model.push_back(value);
  }
  for (int round = 0; round < 100; ++round) {
    // Record numbers are 1-based, hence the +1; model.size() shrinks as rounds delete, from 300
    // down to 250 after 50 deletes.
    const auto record_no = static_cast<int64_t>(random() % model.size()) + 1;
    ASSERT_TRUE(table.table->SetRecNo(table.cursor, record_no));
    const int32_t old_value = table.GetInt(0);
    // Any model entry equal to the old value will do: equal values are interchangeable once the
    // model is sorted.
    const auto found = std::find(model.begin(), model.end(), old_value);
    ASSERT_NE(found, model.end());
    if (round % 2 == 0) {
      const auto new_value = static_cast<int32_t>(random() % 100);
      table.SetInt(0, new_value);
      ASSERT_TRUE(table.table->UpdateRecord(table.cursor));
      *found = new_value;
    } else {
      ASSERT_TRUE(table.table->DeleteRecord(table.cursor));
      model.erase(found);
    }
  }
  // Index order is ascending value order, so the sorted model must equal a forward walk; the
  // backward walk reversed must equal it as well.
  std::sort(model.begin(), model.end());
  EXPECT_EQ(table.Column0(), model);
  std::vector<int32_t> backwards;
  for (auto where = TABSNavigateTo::Last;
       table.table->NavigateRecord(table.cursor, where) == TABSReadResult::Found;
       where = TABSNavigateTo::Prior) {
    backwards.push_back(table.GetInt(0));
  }
  std::reverse(backwards.begin(), backwards.end());
  EXPECT_EQ(backwards, model);
  const TABSIndexDef* definition = table.table->IndexManager()->IndexDefs().ItemByName("ByA");
  // The index's version stamp equals the record manager's change counter, showing the index was
  // brought up to date through all 250 changes.
  EXPECT_EQ(definition->VersionStamp, table.table->RecordManager()->ChangeCounter());
}

TEST_F(IndexedTable, NavigationEndsReportBeginningAndEnd) {
  // An empty table has no first record, so First reports End.
  EXPECT_EQ(table.table->NavigateRecord(table.cursor, TABSNavigateTo::First), TABSReadResult::End);
  // Inserting 2 before 1 makes index order differ from insertion order.
  table.Insert(2);
  table.Insert(1);
  ASSERT_EQ(table.table->NavigateRecord(table.cursor, TABSNavigateTo::Last), TABSReadResult::Found);
  EXPECT_EQ(table.GetInt(0), 2);
  EXPECT_EQ(table.table->NavigateRecord(table.cursor, TABSNavigateTo::Next), TABSReadResult::End);
  EXPECT_TRUE(table.cursor.at_end);
  // Prior from past the end lands on the last record, 2, not on the one before it.
  ASSERT_EQ(table.table->NavigateRecord(table.cursor, TABSNavigateTo::Prior),
            TABSReadResult::Found);
  EXPECT_EQ(table.GetInt(0), 2);
  ASSERT_EQ(table.table->NavigateRecord(table.cursor, TABSNavigateTo::Prior),
            TABSReadResult::Found);
  EXPECT_EQ(table.GetInt(0), 1);
  // Prior from the first record reports Beginning rather than End.
  EXPECT_EQ(table.table->NavigateRecord(table.cursor, TABSNavigateTo::Prior),
            TABSReadResult::Beginning);
}

TEST_F(IndexedTable, FilteredNavigationCountsAndPositions) {
  // Values 20 down to 1; the filter keeps multiples of 3, so filtered navigation sees 3, 6, 9, 12,
  // 15, 18.
  for (int i = 20; i > 0; --i) table.Insert(i);
  table.cursor.filter = [&](const uint8_t* record) {
    int32_t value = 0;
    table.Fields().GetFieldData(0, &value, record);
    return value % 3 == 0;
  };
  EXPECT_EQ(table.Column0(), (std::vector<int32_t>{3, 6, 9, 12, 15, 18}));
  EXPECT_EQ(table.table->FilteredRecordCount(table.cursor), 6);
  // Record numbers count filtered records only: the fourth is 12, and 7 is past the six there are.
  ASSERT_TRUE(table.table->SetRecNo(table.cursor, 4));
  EXPECT_EQ(table.GetInt(0), 12);
  EXPECT_EQ(table.table->GetRecNo(table.cursor), 4);
  EXPECT_FALSE(table.table->SetRecNo(table.cursor, 7));
  // LocateRecord stops at the first filtered record matching the predicate; 11 is filtered out, so
  // 12 is found.
  ASSERT_TRUE(table.table->LocateRecord(table.cursor, [&](const uint8_t* record) {
    int32_t value = 0;
    table.Fields().GetFieldData(0, &value, record);
    return value > 10;
  }));
  EXPECT_EQ(table.GetInt(0), 12);
  std::vector<uint8_t> key(table.buffer.size());
  std::memset(key.data(), 0xFF, 1);
  const int32_t wanted = 15;
  table.Fields().SetFieldData(0, &wanted, key.data());
  // FindKey searches the index with a key built in a record-sized buffer; 15 passes the filter and
  // is found.
  ASSERT_TRUE(table.table->FindKey(table.cursor, key.data()));
  EXPECT_EQ(table.GetInt(0), 15);
  const int32_t filtered_out = 16;
  table.Fields().SetFieldData(0, &filtered_out, key.data());
  // 16 is stored but filtered out, so FindKey fails on it.
  EXPECT_FALSE(table.table->FindKey(table.cursor, key.data()));
}

TEST_F(IndexedTable, DeleteMovesTheCursorToTheNextRecordInItsOrder) {
  for (const int32_t value : {30, 10, 20}) table.Insert(value);
  // Index order is 10, 20, 30 whatever the insertion order, so First is 10 and deleting it leaves
  // the cursor on 20.
  ASSERT_EQ(table.table->NavigateRecord(table.cursor, TABSNavigateTo::First),
            TABSReadResult::Found);
  ASSERT_TRUE(table.table->DeleteRecord(table.cursor));
  EXPECT_EQ(table.GetInt(0), 20);
  // Last is 30; deleting it leaves only 20.
  ASSERT_EQ(table.table->NavigateRecord(table.cursor, TABSNavigateTo::Last), TABSReadResult::Found);
  ASSERT_TRUE(table.table->DeleteRecord(table.cursor));
  EXPECT_EQ(table.GetInt(0), 20);  // no next: the prior one
}

TEST_F(IndexedTable, SortIndexIsReusedOrAddedAsTemporary) {
  // The cursor layer calls the index manager under the database lock; so does this test.
  std::lock_guard guard(table.table->Database().Lock());
  TABSBaseIndexManager& indexes = *table.table->IndexManager();
  // Column names match without regard to case, so "a" finds the existing ByA index and no
  // temporary index is made.
  EXPECT_EQ(indexes.FindOrAddSortIndex(0, {{"a"}}), IndexId(table, "ByA"));
  for (int i = 0; i < 5; ++i) {
    // A runs 0..4 while B runs 10..6, so reading A in B order gives 4, 3, 2, 1, 0.
    table.NewRecord();
    table.SetInt(0, i);
    table.SetInt(1, 10 - i);
    table.Post();
  }
  // No index covers B, so a temporary index is built and its object id returned.
  const int32_t by_b = indexes.FindOrAddSortIndex(0, {{"B"}});
  const TABSIndexDef& temporary = *indexes.IndexDefs().ItemByObjectID(by_b);
  EXPECT_TRUE(temporary.Temporary);
  EXPECT_EQ(temporary.Name.rfind("TEMPORARY_INDEX_{", 0), 0u);
  // The name is the 16-character prefix "TEMPORARY_INDEX_" followed by a 38-character part that
  // starts with a brace.
  EXPECT_EQ(temporary.Name.size(), 16u + 38u);
  // The temporary index is built against the current data, so its stamp equals the change counter.
  EXPECT_EQ(temporary.VersionStamp, table.table->RecordManager()->ChangeCounter());
  table.cursor.index_id = by_b;
  EXPECT_EQ(table.Column0(), (std::vector<int32_t>{4, 3, 2, 1, 0}));
  table.table->DropIndex(table.cursor, temporary.Name);
  // Dropping the index the cursor navigates by resets the cursor's index_id to -1.
  EXPECT_EQ(table.cursor.index_id, -1);
}

TEST_F(IndexedTable, EmptyTableClearsIndexesAndRestartsNumbering) {
  for (int i = 0; i < 10; ++i) table.Insert(i);
  // EmptyTable takes the session, not the cursor; afterwards the index yields nothing and takes
  // new records again.
  table.table->EmptyTable(table.cursor.session);
  EXPECT_EQ(table.Column0(), std::vector<int32_t>{});
  table.Insert(3);
  EXPECT_EQ(table.Column0(), std::vector<int32_t>{3});
}

TEST(TableData, DropAndRenameAreRefusedWhileOtherCursorsAreAttached) {
  MemoryTable table("Busy", *TwoIntegers());
  TABSCursorState other;
  other.table_name = "Busy";
  // A second cursor attached to the same table is what blocks drop and rename below.
  table.table->AttachCursor(other);
  EXPECT_ENGINE_TEXT(table.table->DropTable(table.cursor, false), 20017,
                     "Cannot delete table 'Busy'. Table is open by another dataset");
  // With the second argument true the refusal comes back as false instead of an exception.
  EXPECT_FALSE(table.table->DropTable(table.cursor, true));
  EXPECT_ENGINE_TEXT(table.table->RenameTable("Quiet"), 10150,
                     "Cannot rename table 'Busy'. Table is open by another dataset");
  // Detaching the second cursor leaves the fixture's own cursor as the only one attached.
  table.table->DetachCursor(other);
}

TEST(TableData, RenameFieldRenamesIndexColumns) {
  MemoryTable table("Fields", *TwoIntegers(), *IndexOnA());
  // Field lookup ignores case, so "a" finds A, and the index column follows the new name.
  table.table->RenameField("a", "Alpha");
  EXPECT_EQ(table.table->IndexManager()->IndexDefs().Item(0).Columns[0].ColumnName, "Alpha");
  // "b" clashes with the existing B regardless of case, giving 30344; an unknown source name gives
  // 30343.
  EXPECT_ENGINE_TEXT(table.table->RenameField("Alpha", "b"), 30344,
                     "Cannot rename field 'Alpha'. Field 'b' already exists");
  EXPECT_ENGINE_TEXT(table.table->RenameField("Gamma", "C"), 30343, "Field 'Gamma' not found");
}

TEST(TableData, TablesAreFoundByNameWithoutRegardToCase) {
  MemoryTable table("Named", *TwoIntegers());
  TABSCursorState cursor;
  cursor.table_name = "NAMED";
  // Lookup ignores case: "NAMED" finds the table created as "Named", and after Drop it finds
  // nothing.
  EXPECT_EQ(MemoryDatabaseData().FindTableData(cursor), table.table);
  table.Drop();
  EXPECT_EQ(MemoryDatabaseData().FindTableData(cursor), nullptr);
}

}  // namespace
}  // namespace tabshift::testing
