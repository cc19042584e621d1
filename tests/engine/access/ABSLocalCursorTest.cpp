/*
 * Tests the in-memory local table cursor from outside: table creation, replacement, renaming and
 * deletion, record layout, posting, edit and delete conflicts between two cursors, navigation,
 * filters, bookmarks, field values of every type, indexes, searches, locks, batches, temporary
 * mode and memory release. Each test creates its tables through the fixture, which records the
 * names so TearDown can drop whatever is left. Rows are read and written through the OpenCursor
 * helper, which wraps a cursor and its current record buffer. In most tests a cursor must be put
 * into insert or edit state (Append or Edit) before field setters and PostRecord are called.
 */
#include "engine/access/ABSLocalCursor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/CursorTestSupport.h"
#include "engine/base/ABSExcept.h"
#include "engine/core/ABSMemory.h"

namespace tabshift::testing {
namespace {

// Builds a field list in which every given name becomes an integer field, in the order given, so
// field numbers match positions in the vector.
std::unique_ptr<TABSFieldDefs> Integers(const std::vector<std::string>& names) {
  auto fields = std::make_unique<TABSFieldDefs>();
  for (const std::string& name : names) AddField(*fields, name, adtInteger);
  return fields;
}

// Builds a single NOT NULL constraint whose target is the named field; the constraint is added
// first so it can be reached as item 0 and given its target.
std::unique_ptr<TABSConstraintDefs> NotNull(const std::string& field) {
  auto constraints = std::make_unique<TABSConstraintDefs>();
  constraints->Add(std::make_unique<TABSConstraintDefNotNull>());
  constraints->Item(0).Target.Name = field;
  return constraints;
}

// Makes a bookmark the cursor can compare: a zero-filled buffer the size of the record tail with
// only the record id written at its start.
std::vector<uint8_t> Bookmark(int32_t page_no, int16_t item_no) {
  std::vector<uint8_t> bytes(TABSCursor::kRecordTailSize, 0);
  TABSCursor::WriteRecordId(bytes.data(), {page_no, item_no});
  return bytes;
}

// Fixture giving each test a connected session and dropping every table it created, even when an
// assertion ends the test early.
class LocalCursorTest : public ::testing::Test {
 protected:
  // A name may be tracked twice, as when a table is replaced, so the existence check keeps the
  // second drop from failing.
  void TearDown() override {
    for (const std::string& name : created_) {
      if (session.TableExists(name)) DeleteTable(session, name);
    }
  }
  // Creating and tracking go together so a table made here is always cleaned up; tables made by
  // rename must be tracked with Track instead.
  void Create(const std::string& name, const TABSFieldDefs& fields,
              const TABSIndexDefs& indexes = {}, const TABSConstraintDefs& constraints = {}) {
    CreateTable(session, name, fields, indexes, constraints);
    Track(name);
  }
  // Drops the table after the test when it still exists.
  void Track(const std::string& name) { created_.push_back(name); }

  ConnectedSession session;

 private:
  std::vector<std::string> created_;
};

// Creating over an existing name must discard the old rows, fields and index, not merge them with
// the new definition.
TEST_F(LocalCursorTest, CreateTableOnAnExistingNameReplacesTheTable) {
  TABSIndexDefs indexes;
  AddIndexDef(indexes, "ByA", {"A"});
  Create("Replaced", *Integers({"A"}), indexes);
  {
    OpenCursor table(session, "Replaced");
    table.AppendInts({1, 2, 3});
  }
  TABSFieldDefs text;
  AddField(text, "B", adtString, 10);
  Create("Replaced", text);
  OpenCursor table(session, "Replaced");
  EXPECT_EQ(table.cursor.GetRecordCount(), 0);
  ASSERT_EQ(table.cursor.FieldDefs().Count(), 1);
  EXPECT_EQ(table.cursor.FieldDefs().Item(0).Name, "B");
  EXPECT_EQ(table.cursor.GetIndexDefs().Count(), 0);
}

// Expected sizes for a string of 20 and a blob: one leading byte, 21 bytes for the string and 10
// for the blob give 32 data bytes, and the record id starts right there at offset 32.
TEST_F(LocalCursorTest, RecordLayoutPutsTheRecordIdAfterTheData) {
  TABSFieldDefs fields;
  AddField(fields, "S", adtString, 20);
  AddField(fields, "Data", adtBlob);
  Create("Layout", fields);
  OpenCursor table(session, "Layout");
  EXPECT_EQ(table.cursor.DataSize(), 1 + 21 + 10);
  EXPECT_EQ(table.cursor.RecordIdOffset(), 32);
  // The 7 bytes from offset 32 to 38 form the record tail: the record id, then at offset 38 the
  // state flag of the buffer.
  EXPECT_EQ(table.cursor.RecordBufferSize(), 39);
  // Field numbers start at zero, so the second field has FieldNo 1.
  EXPECT_EQ(table.cursor.AllFieldDefs().Item(1).FieldNo, 1);
  table.Append();
  // A freshly appended buffer has 0xFF in its leading byte, an empty record id and the inserted
  // flag.
  EXPECT_EQ(table.current[0], 0xFF);
  EXPECT_EQ(table.cursor.BufferRecordId(table.current), TABSRecordId());
  EXPECT_EQ(table.current[38], TABSCursor::kFlagInserted);
}

// Posting a new row that breaks a NOT NULL constraint must fail with a readable message, add
// nothing and leave the buffer ready to be fixed and posted again.
TEST_F(LocalCursorTest, RequiredFieldLeftNullFailsWithTheNotNullMessageAndAddsNoRow) {
  Create("Required", *Integers({"A", "B"}), {}, *NotNull("B"));
  OpenCursor table(session, "Required");
  table.Append();
  table.SetInt(0, 1);
  EXPECT_EQ(table.cursor.PostRecord(true), result_code::kCheckFailed);
  // The constraint name in the text joins the constraint kind, the table name and the field name.
  const std::string check =
      "Constraint '$C_NotNull$Required$B' violated. Value in field 'B' cannot be null - Native "
      "error: 30026";
  EXPECT_EQ(table.cursor.ResultText(), check);
  EXPECT_EQ(table.cursor.GetRecordCount(), 0);
  try {
    // CheckResultCode turns the failed result into an engine error whose message prefixes the same
    // result text with an error number.
    CheckResultCode(table.cursor.ResultCode(), table.cursor.ResultText());
    ADD_FAILURE() << "no error";
  } catch (const EABSEngineError& error) {
    EXPECT_EQ(error.Message(), "Voreruza Zizavu Error # -8 " + check);
  }
  // The buffer is still in insert state after the failed post, so filling B and posting again
  // succeeds and clears the result text.
  table.SetInt(1, 2);
  EXPECT_EQ(table.cursor.PostRecord(true), result_code::kOk);
  EXPECT_EQ(table.cursor.ResultText(), "");
  EXPECT_EQ(table.cursor.GetRecordCount(), 1);
}

TEST_F(LocalCursorTest, CheckRecordRunsTheConstraintChecks) {
  Create("Checked", *Integers({"A"}), {}, *NotNull("A"));
  OpenCursor table(session, "Checked");
  table.Append();
  // With false the failed check is only reported as a false result; with true it raises the engine
  // error with native code 30026.
  EXPECT_FALSE(table.cursor.CheckRecord(false));
  EXPECT_ENGINE_CODE(table.cursor.CheckRecord(true), 30026);
  table.SetInt(0, 7);
  EXPECT_TRUE(table.cursor.CheckRecord(true));
}

// Two cursors on the same table read the same row; the second posts a change first, so the first
// cursor's later post must be refused rather than overwrite it.
TEST_F(LocalCursorTest, UpdateOfARecordChangedMeanwhileIsRefusedAndLeavesItUnchanged) {
  Create("Conflict", *Integers({"A", "B"}));
  OpenCursor one(session, "Conflict");
  OpenCursor two(session, "Conflict");
  one.Append();
  one.SetInt(0, 1);
  one.SetInt(1, 10);
  ASSERT_EQ(one.cursor.PostRecord(true), 0);
  ASSERT_EQ(one.First(), TABSReadResult::Found);
  one.Edit();
  // The lock call succeeds yet does not keep the second cursor from posting; the conflict is found
  // only when the first cursor posts.
  ASSERT_EQ(one.cursor.LockRecordForEdit(), 0);
  ASSERT_EQ(two.First(), TABSReadResult::Found);
  two.Edit();
  two.SetInt(1, 20);
  ASSERT_EQ(two.cursor.PostRecord(false), 0);
  one.SetInt(1, 30);
  EXPECT_EQ(one.cursor.PostRecord(false), result_code::kUpdateModifiedByOther);
  // A fresh cursor shows that the stored row keeps the second cursor's value 20, not 30.
  OpenCursor reader(session, "Conflict");
  EXPECT_EQ(reader.Column(1), std::vector<int32_t>{20});
  EXPECT_THROW(CheckResultCode(one.cursor.ResultCode(), one.cursor.ResultText()), EABSEngineError);
}

// After another cursor deletes the row, both an update and a delete through the stale cursor are
// refused with the deleted-by-other codes.
TEST_F(LocalCursorTest, UpdateAndDeleteOfARecordDeletedMeanwhileAreRefused) {
  Create("Vanished", *Integers({"A"}));
  OpenCursor one(session, "Vanished");
  OpenCursor two(session, "Vanished");
  one.AppendInts({1});
  ASSERT_EQ(one.First(), TABSReadResult::Found);
  one.Edit();
  ASSERT_EQ(two.First(), TABSReadResult::Found);
  ASSERT_EQ(two.cursor.DeleteRecord(), 0);
  one.SetInt(0, 2);
  EXPECT_EQ(one.cursor.PostRecord(false), result_code::kUpdateDeletedByOther);
  EXPECT_EQ(one.cursor.DeleteRecord(), result_code::kDeleteDeletedByOther);
  EXPECT_EQ(one.cursor.GetRecordCount(), 0);
}

// The first cursor's copy of row 1 is outdated after the second cursor posts, so its delete is
// refused until it rereads the current record.
TEST_F(LocalCursorTest, DeleteOfARecordChangedMeanwhileIsRefused) {
  Create("DeleteConflict", *Integers({"A"}));
  OpenCursor one(session, "DeleteConflict");
  OpenCursor two(session, "DeleteConflict");
  one.AppendInts({1, 2});
  ASSERT_EQ(one.First(), TABSReadResult::Found);
  ASSERT_EQ(two.First(), TABSReadResult::Found);
  two.Edit();
  two.SetInt(0, 5);
  ASSERT_EQ(two.cursor.PostRecord(false), 0);
  EXPECT_EQ(one.cursor.DeleteRecord(), result_code::kDeleteModifiedByOther);
  EXPECT_EQ(one.cursor.GetRecordCount(), 2);
  // Rereading the current record refreshes the buffer, after which the same delete succeeds and
  // only the row with 2 is left.
  ASSERT_EQ(one.cursor.NavigateRecord(TABSGetRecordMode::Current), TABSReadResult::Found);
  EXPECT_EQ(one.cursor.DeleteRecord(), 0);
  EXPECT_EQ(one.Column(0), std::vector<int32_t>{2});
}

// With no index, bookmarks compare by page number first and item number second: {5,0} < {5,1} <
// {6,0}, and equal ids compare as 0.
TEST_F(LocalCursorTest, CompareBookmarksWithoutIndexOrdersByRecordId) {
  Create("Bookmarks", *Integers({"A"}));
  OpenCursor table(session, "Bookmarks");
  const auto a = Bookmark(5, 0);
  const auto b = Bookmark(5, 1);
  const auto c = Bookmark(6, 0);
  EXPECT_EQ(table.cursor.CompareBookmarks(a.data(), b.data()), -1);
  EXPECT_EQ(table.cursor.CompareBookmarks(b.data(), c.data()), -1);
  EXPECT_EQ(table.cursor.CompareBookmarks(a.data(), c.data()), -1);
  EXPECT_EQ(table.cursor.CompareBookmarks(c.data(), a.data()), 1);
  EXPECT_EQ(table.cursor.CompareBookmarks(b.data(), b.data()), 0);
}

// In these tables the n-th appended row, counting from zero, has record id {n, 0}, so the
// bookmarks below point at the rows holding 30, 10 and 10.
TEST_F(LocalCursorTest, CompareBookmarksWithAnIndexOrdersByItsKey) {
  TABSIndexDefs indexes;
  AddIndexDef(indexes, "ByA", {"A"});
  Create("KeyBookmarks", *Integers({"A"}), indexes);
  OpenCursor table(session, "KeyBookmarks");
  table.AppendInts({30, 10, 10});
  table.cursor.SetIndexName("ByA");
  EXPECT_EQ(table.cursor.IndexName(), "ByA");
  EXPECT_EQ(table.Column(0), (std::vector<int32_t>{10, 10, 30}));
  const auto first = Bookmark(0, 0);
  const auto second = Bookmark(1, 0);
  const auto third = Bookmark(2, 0);
  // Under ByA the row with 30 sorts after the row with 10, giving 1; the two rows with 10 have
  // equal keys and are ordered by record id, giving -1.
  EXPECT_EQ(table.cursor.CompareBookmarks(first.data(), second.data()), 1);
  EXPECT_EQ(table.cursor.CompareBookmarks(second.data(), third.data()), -1);
  // An unknown index name leaves no index selected, and comparison falls back to record id order,
  // so {0,0} now sorts before {1,0}.
  table.cursor.SetIndexName("NoSuchIndex");
  EXPECT_EQ(table.cursor.IndexID(), -1);
  EXPECT_EQ(table.cursor.CompareBookmarks(first.data(), second.data()), -1);
}

// On an empty table First already reports End; after rows exist, Current and Prior at the
// beginning both report Beginning instead of moving.
TEST_F(LocalCursorTest, NavigationReportsFoundBeginningAndEnd) {
  Create("Navigation", *Integers({"A"}));
  OpenCursor table(session, "Navigation");
  EXPECT_EQ(table.First(), TABSReadResult::End);
  table.AppendInts({1, 2, 3});
  table.cursor.MoveToBeginning();
  EXPECT_EQ(table.cursor.NavigateRecord(TABSGetRecordMode::Current), TABSReadResult::Beginning);
  EXPECT_EQ(table.cursor.NavigateRecord(TABSGetRecordMode::Prior), TABSReadResult::Beginning);
  std::vector<int32_t> forward;
  while (table.Next() == TABSReadResult::Found) {
    forward.push_back(table.GetInt(0));
    // Every record read copies its record id into the buffer tail and marks the buffer as stored.
    EXPECT_EQ(table.cursor.BufferRecordId(table.current), table.cursor.RecordId());
    EXPECT_EQ(table.current[table.cursor.RecordIdOffset() + 6], TABSCursor::kFlagStored);
  }
  EXPECT_EQ(forward, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_TRUE(table.cursor.AtEnd());
  // After the forward scan runs off the end the cursor stays at the end position, so Prior then
  // walks back from the last row.
  EXPECT_EQ(table.cursor.NavigateRecord(TABSGetRecordMode::Current), TABSReadResult::End);
  std::vector<int32_t> backward;
  while (table.cursor.NavigateRecord(TABSGetRecordMode::Prior) == TABSReadResult::Found) {
    backward.push_back(table.GetInt(0));
  }
  EXPECT_EQ(backward, (std::vector<int32_t>{3, 2, 1}));
  EXPECT_TRUE(table.cursor.AtBeginning());
  table.cursor.MoveToEnd();
  ASSERT_EQ(table.cursor.NavigateRecord(TABSGetRecordMode::Prior), TABSReadResult::Found);
  EXPECT_EQ(table.GetInt(0), 3);
  // A saved position brings the cursor back to the last row even after moving to the first one.
  const TABSCursorPosition at_last = table.cursor.SavePosition();
  table.First();
  table.cursor.RestorePosition(at_last);
  ASSERT_EQ(table.cursor.NavigateRecord(TABSGetRecordMode::Current), TABSReadResult::Found);
  EXPECT_EQ(table.GetInt(0), 3);
}

// Record numbers start at 1 and count only rows that pass the current filter, so the same row is
// number 3 without the filter and number 2 with the odd-value filter.
TEST_F(LocalCursorTest, RecordCountsAndNumbersFollowTheFilter) {
  Create("Counted", *Integers({"A"}));
  OpenCursor table(session, "Counted");
  table.AppendInts({1, 2, 3, 4, 5});
  EXPECT_EQ(table.cursor.GetRecordCount(), 5);
  ASSERT_TRUE(table.cursor.SetRecNo(3));
  EXPECT_EQ(table.GetInt(0), 3);
  EXPECT_EQ(table.cursor.GetRecNo(), 3);
  // The filter lambdas capture this field manager by reference and read field 0 straight from each
  // raw record buffer.
  const TABSBaseFieldManager& fields = *table.cursor.TableData()->FieldManager();
  table.cursor.SetFilter(
      [&](const uint8_t* record) { return fields.FieldValue(0, record).GetAsInteger() % 2 == 1; });
  // Setting a filter puts the cursor back at the beginning.
  EXPECT_TRUE(table.cursor.AtBeginning());
  EXPECT_EQ(table.cursor.GetRecordCount(), 3);
  EXPECT_EQ(table.Column(0), (std::vector<int32_t>{1, 3, 5}));
  ASSERT_TRUE(table.cursor.SetRecNo(2));
  EXPECT_EQ(table.GetInt(0), 3);
  EXPECT_EQ(table.cursor.GetRecNo(), 2);
  // A new filter on an unchanged table must not be answered from the old filter's records.
  table.cursor.SetFilter(
      [&](const uint8_t* record) { return fields.FieldValue(0, record).GetAsInteger() > 3; });
  EXPECT_EQ(table.cursor.GetRecordCount(), 2);
  EXPECT_EQ(table.Column(0), (std::vector<int32_t>{4, 5}));
  // With the filter cleared, deleting the first row leaves four rows and the rest keep their
  // order.
  table.cursor.ClearFilter();
  ASSERT_EQ(table.First(), TABSReadResult::Found);
  ASSERT_EQ(table.cursor.DeleteRecord(), 0);
  EXPECT_EQ(table.cursor.GetRecordCount(), 4);
  EXPECT_EQ(table.Column(0), (std::vector<int32_t>{2, 3, 4, 5}));
}

// A field type with a value to insert and one to update it to.
struct TypeCase {
  const char* name;
  AdvancedDataType type;
  int32_t size;
  std::function<void(TABSVariant&)> first;
  std::function<void(TABSVariant&)> second;
};

// Values sit at or near the limits of each type, such as 32767, 60000, 4294967295, 2^40 and -2^62,
// and the 40-character string fills Str40 exactly, so truncation or sign loss would show.
std::vector<TypeCase> EveryFieldType() {
  // Each byte setter keeps its own copy of the data, so the buffer handed to SetBuffer stays valid
  // whenever the setter is called.
  const auto bytes = [](std::vector<uint8_t> data) {
    return [data](TABSVariant& value) {
      value.SetBuffer(data.data(), static_cast<int32_t>(data.size()), true, bdtBytes);
    };
  };
  return {
      {"Char1", adtChar, 1, [](auto& v) { v.SetAsString("x"); },
       [](auto& v) { v.SetAsString("y"); }},
      {"Str1", adtString, 1, [](auto& v) { v.SetAsString("a"); },
       [](auto& v) { v.SetAsString("z"); }},
      {"Str40", adtString, 40, [](auto& v) { v.SetAsString(std::string(40, 'q')); },
       [](auto& v) { v.SetAsString("short"); }},
      {"Wide", adtWideString, 10, [](auto& v) { v.SetAsWideString(u"wide text"); },
       [](auto& v) { v.SetAsWideString(u"w"); }},
      {"Tiny", adtShortInt, 0, [](auto& v) { v.SetAsShortInt(-5); },
       [](auto& v) { v.SetAsShortInt(100); }},
      {"Small", adtSmallInt, 0, [](auto& v) { v.SetAsSmallInt(-1234); },
       [](auto& v) { v.SetAsSmallInt(32767); }},
      {"Int", adtInteger, 0, [](auto& v) { v.SetAsInteger(123456789); },
       [](auto& v) { v.SetAsInteger(-2); }},
      {"Large", adtLargeInt, 0, [](auto& v) { v.SetAsLargeInt(int64_t{1} << 40); },
       [](auto& v) { v.SetAsLargeInt(-(int64_t{1} << 62)); }},
      {"Byte", adtByte, 0, [](auto& v) { v.SetAsByte(200); }, [](auto& v) { v.SetAsByte(1); }},
      {"Word", adtWord, 0, [](auto& v) { v.SetAsWord(60000); }, [](auto& v) { v.SetAsWord(7); }},
      {"Card", adtCardinal, 0, [](auto& v) { v.SetAsCardinal(4294967295u); },
       [](auto& v) { v.SetAsCardinal(3); }},
      {"Single", adtSingle, 0, [](auto& v) { v.SetAsSingle(1.5f); },
       [](auto& v) { v.SetAsSingle(-0.25f); }},
      {"Float", adtFloat, 0, [](auto& v) { v.SetAsFloat(3.25); },
       [](auto& v) { v.SetAsFloat(-1e300); }},
      {"Ext", adtExtended, 0, [](auto& v) { v.SetAsExtended(2.5); },
       [](auto& v) { v.SetAsExtended(-8); }},
      {"Logical", adtLogical, 0, [](auto& v) { v.SetAsLogical(true); },
       [](auto& v) { v.SetAsLogical(false); }},
      {"Money", adtCurrency, 0, [](auto& v) { v.SetAsCurrency(12.5); },
       [](auto& v) { v.SetAsCurrency(-3.75); }},
      {"Date", adtDate, 0, [](auto& v) { v.SetAsEngineDate(730000); },
       [](auto& v) { v.SetAsEngineDate(1); }},
      {"Time", adtTime, 0, [](auto& v) { v.SetAsEngineTime(3600000); },
       [](auto& v) { v.SetAsEngineTime(0); }},
      {"Stamp", adtDateTime, 0,
       [](auto& v) {
         v.SetAsEngineDateTime({730000, 1000});
       },
       [](auto& v) {
         v.SetAsEngineDateTime({2, 3});
       }},
      {"Bytes", adtBytes, 4, bytes({1, 2, 3, 4}), bytes({0, 0, 0, 9})},
      {"AutoInc", adtAutoIncInteger, 0, [](auto& v) { v.SetAsInteger(100); },
       [](auto& v) { v.SetAsInteger(101); }},
  };
}

// One table holds a field of every type; the same row is inserted with the first values, updated
// to the second and deleted, and each stage is read back from storage.
TEST_F(LocalCursorTest, EveryFieldTypeSurvivesInsertUpdateAndDelete) {
  const std::vector<TypeCase> cases = EveryFieldType();
  TABSFieldDefs fields;
  // Fields are added in case order, so case i is field number i in write and check.
  for (const TypeCase& type : cases) AddField(fields, type.name, type.type, type.size);
  Create("AllTypes", fields);
  OpenCursor table(session, "AllTypes");
  const auto write = [&](bool second) {
    for (size_t i = 0; i < cases.size(); ++i) {
      TABSVariant value;
      (second ? cases[i].second : cases[i].first)(value);
      table.cursor.SetFieldValue(static_cast<int>(i), value);
    }
  };
  const auto check = [&](bool second) {
    ASSERT_EQ(table.First(), TABSReadResult::Found);
    for (size_t i = 0; i < cases.size(); ++i) {
      TABSVariant expected;
      (second ? cases[i].second : cases[i].first)(expected);
      const TABSVariant found = table.cursor.GetFieldValue(static_cast<int>(i));
      // Every case value is non-null, so a null read back means the value was lost; the
      // autoincrement field is expected to keep the value given explicitly.
      ASSERT_FALSE(found.IsNull()) << cases[i].name;
      EXPECT_EQ(found.Compare(expected), TABSCompareResult::Equal)
          << cases[i].name << ": " << found.GetAsString() << " != " << expected.GetAsString();
    }
  };
  table.Append();
  write(false);
  ASSERT_EQ(table.cursor.PostRecord(true), 0) << table.cursor.ResultText();
  check(false);
  table.Edit();
  write(true);
  ASSERT_EQ(table.cursor.PostRecord(false), 0) << table.cursor.ResultText();
  check(true);
  EXPECT_EQ(table.cursor.GetRecordCount(), 1);
  ASSERT_EQ(table.cursor.DeleteRecord(), 0);
  EXPECT_EQ(table.cursor.GetRecordCount(), 0);
}

// An empty string stored in a text field becomes null, and text longer than the field is cut to
// the field size: "abcdefgh" in a field of 5 reads back as "abcde".
TEST_F(LocalCursorTest, NullAndEmptyTextAreStoredAsNull) {
  TABSFieldDefs fields;
  AddField(fields, "S", adtString, 5);
  AddField(fields, "I", adtInteger);
  Create("Nulls", fields);
  OpenCursor table(session, "Nulls");
  table.Append();
  TABSVariant empty;
  empty.SetAsString("");
  table.cursor.SetFieldValue(0, empty);
  TABSVariant long_text;
  long_text.SetAsString("abcdefgh");
  table.cursor.SetFieldValue(0, long_text);
  // A value of integer type with nothing assigned is stored as null.
  table.cursor.SetFieldValue(1, TABSVariant(bdtInteger));
  ASSERT_EQ(table.cursor.PostRecord(true), 0);
  ASSERT_EQ(table.First(), TABSReadResult::Found);
  EXPECT_EQ(table.cursor.GetFieldValue(0).GetAsString(), "abcde");
  EXPECT_TRUE(table.cursor.GetFieldValue(1).IsNull());
  // For a null field GetFieldData reports false.
  EXPECT_FALSE(table.cursor.GetFieldData(1, nullptr));
  table.Edit();
  table.cursor.SetFieldValue(0, empty);
  ASSERT_EQ(table.cursor.PostRecord(false), 0);
  ASSERT_EQ(table.First(), TABSReadResult::Found);
  EXPECT_TRUE(table.cursor.GetFieldValue(0).IsNull());
}

// Autoincrement values are assigned at post and written back into the current buffer: the rows
// with 7, 8 and 9 get 1, 2 and 3, which is value minus 6.
TEST_F(LocalCursorTest, AutoincrementValuesAreAssignedOnInsert) {
  TABSFieldDefs fields;
  AddField(fields, "ID", adtAutoIncInteger);
  AddField(fields, "A", adtInteger);
  Create("Counter", fields);
  OpenCursor table(session, "Counter");
  for (int32_t value : {7, 8, 9}) {
    table.Append();
    table.SetInt(1, value);
    ASSERT_EQ(table.cursor.PostRecord(true), 0);
    EXPECT_EQ(table.GetInt(0), value - 6);
    // After the insert the buffer also carries the new row's record id, matching the cursor's own.
    EXPECT_EQ(table.cursor.BufferRecordId(table.current), table.cursor.RecordId());
  }
  EXPECT_EQ(table.cursor.GetLastAutoincValue(0), 3);
  EXPECT_EQ(table.Column(0), (std::vector<int32_t>{1, 2, 3}));
}

// The table has two fields, so only numbers 0 and 1 are valid; each call gets its own native error
// code, and the message names the bad number.
TEST_F(LocalCursorTest, BadFieldNumbersRaiseTheirNativeErrors) {
  TABSFieldDefs fields;
  AddField(fields, "A", adtInteger);
  AddField(fields, "Data", adtBlob);
  Create("BadNumbers", fields);
  OpenCursor table(session, "BadNumbers");
  OpenCursor other(session, "BadNumbers");
  table.Append();
  other.Append();
  int32_t value = 0;
  const std::string text = "Invalid field number - FieldNo = %d, FieldCount = 2 - Native error: ";
  struct Case {
    std::function<void()> call;
    int field_no;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {[&] { table.cursor.GetFieldData(-1, &value); }, -1, 10005},
      {[&] { table.cursor.SetFieldData(2, &value); }, 2, 10006},
      {[&] { table.cursor.GetFieldValue(5); }, 5, 20191},
      {[&] { table.cursor.SetFieldValue(2, TABSVariant()); }, 2, 20192},
      {[&] { table.cursor.CopyFieldValue(3, true, other.cursor, 0); }, 3, 10501},
      {[&] { table.cursor.CopyFieldValue(0, false, other.cursor, 9); }, 9, 10502},
      {[&] { table.cursor.OpenBlob(true, false, false, TABSBlobOpenMode::Write, 7); }, 7, 10110},
      {[&] { table.cursor.OpenBlob(true, false, false, TABSBlobOpenMode::Read, 0); }, 0, 10110},
      {[&] { table.cursor.CloseBlob(-3); }, -3, 10118},
  };
  for (const Case& c : cases) {
    std::string expected = text;
    // The field number replaces the %d placeholder and the code is appended, e.g. FieldNo = -1
    // with code 10005.
    expected.replace(expected.find("%d"), 2, std::to_string(c.field_no));
    EXPECT_ENGINE_ERROR(c.call(), c.code, expected + std::to_string(c.code));
  }
}

// Table-level operations on a missing table, and renames or index additions that clash, each fail
// with their own code and text.
TEST_F(LocalCursorTest, TableLevelOperationsRefuseMissingAndClashingNames) {
  TABSIndexDefs indexes;
  AddIndexDef(indexes, "ByA", {"A"});
  Create("Present", *Integers({"A"}), indexes);
  Create("Other", *Integers({"A"}));
  TABSLocalCursor cursor(session);
  cursor.TableName = "Nowhere";
  EXPECT_ENGINE_TEXT(cursor.DeleteTable(), 20132, "Table 'Nowhere' not found");
  EXPECT_ENGINE_TEXT(cursor.EmptyTable(), 20133, "Table 'Nowhere' not found");
  EXPECT_ENGINE_TEXT(cursor.RenameTable("Elsewhere"), 20134, "Table 'Nowhere' not found");
  EXPECT_ENGINE_TEXT(cursor.OpenTable({}, {}, {}), 10028, "Table not found, table name = Nowhere");
  // A failed open leaves the cursor closed.
  EXPECT_FALSE(cursor.Opened());
  cursor.TableName = "Present";
  // Names are compared without regard to case, so "OTHER" clashes with the existing table "Other".
  EXPECT_ENGINE_TEXT(cursor.RenameTable("OTHER"), 30451, "Table OTHER already exists");
  EXPECT_ENGINE_TEXT(cursor.RenameTable("Present"), 30452,
                     "Cannot rename table 'Present' into itself");
  cursor.OpenTable({}, {}, {});
  TABSIndexDef again;
  // "bya" clashes with the existing index "ByA" because index names are also compared without
  // regard to case.
  again.Name = "bya";
  again.Columns.push_back({"A"});
  EXPECT_ENGINE_TEXT(cursor.AddIndex(again), 20022,
                     "Cannot create index 'bya'. Index already exists");
  EXPECT_ENGINE_TEXT(cursor.DropIndex("ByB"), 20021, "Cannot delete index 'ByB'. Index not found");
  EXPECT_TRUE(cursor.LockTable(TABSLocalCursor::kLockExclusive, 50, 100));
}

// A table with no fields is refused with 10025, and nothing is left behind: the session has no
// such table and opening it fails as not found.
TEST_F(LocalCursorTest, FailedCreateTableLeavesNoTableBehind) {
  TABSLocalCursor cursor(session);
  cursor.TableName = "NoFields";
  EXPECT_ENGINE_CODE(cursor.CreateTable({}, {}, {}), 10025);
  EXPECT_FALSE(session.TableExists("NoFields"));
  EXPECT_ENGINE_CODE(cursor.OpenTable({}, {}, {}), 10028);
}

TEST_F(LocalCursorTest, RenameEmptyAndDeleteTable) {
  TABSIndexDefs indexes;
  AddIndexDef(indexes, "ByA", {"A"});
  Create("Before", *Integers({"A"}), indexes);
  {
    OpenCursor table(session, "Before");
    table.AppendInts({4, 5});
  }
  TABSLocalCursor cursor(session);
  cursor.TableName = "Before";
  // The rename updates the cursor's own table name; the new name is tracked because the fixture
  // only knows "Before".
  cursor.RenameTable("After");
  Track("After");
  EXPECT_EQ(cursor.TableName, "After");
  EXPECT_FALSE(session.TableExists("Before"));
  {
    OpenCursor table(session, "After");
    EXPECT_EQ(table.Column(0), (std::vector<int32_t>{4, 5}));
  }
  // Emptying removes the rows but keeps the index definitions.
  cursor.EmptyTable();
  OpenCursor table(session, "After");
  EXPECT_EQ(table.cursor.GetRecordCount(), 0);
  EXPECT_EQ(table.cursor.GetIndexDefs().Count(), 1);
  // Deleting fails with 20017 while another cursor still has the table open, and succeeds once
  // that cursor is closed.
  EXPECT_ENGINE_CODE(cursor.DeleteTable(), 20017);
  table.cursor.CloseTable();
  cursor.DeleteTable();
  EXPECT_FALSE(session.TableExists("After"));
}

TEST_F(LocalCursorTest, RenameFieldRenamesInTheTableAndItsIndexes) {
  TABSIndexDefs indexes;
  AddIndexDef(indexes, "ByA", {"A"});
  Create("Renamed", *Integers({"A", "B"}), indexes);
  OpenCursor table(session, "Renamed");
  // The old name is looked up without regard to case, and the rename reaches the field list, the
  // full field list and the column of index ByA.
  table.cursor.RenameField("a", "First");
  EXPECT_EQ(table.cursor.FieldDefs().Item(0).Name, "First");
  EXPECT_EQ(table.cursor.AllFieldDefs().Item(0).Name, "First");
  EXPECT_EQ(table.cursor.GetIndexDefs().Item(0).Columns[0].ColumnName, "First");
  EXPECT_ENGINE_TEXT(table.cursor.RenameField("Z", "Y"), 30343, "Field 'Z' not found");
  EXPECT_ENGINE_TEXT(table.cursor.RenameField("First", "b"), 30344,
                     "Cannot rename field 'First'. Field 'b' already exists");
  // The cursor base renames only its own copies.
  table.cursor.TABSCursor::RenameField("First", "Second");
  EXPECT_EQ(table.cursor.FieldDefs().Item(0).Name, "Second");
  EXPECT_ENGINE_TEXT(table.cursor.TABSCursor::RenameField("Z", "Y"), 30345, "Field 'Z' not found");
  EXPECT_ENGINE_TEXT(table.cursor.TABSCursor::RenameField("Second", "B"), 30346,
                     "Cannot rename field 'Second'. Field 'B' already exists");
}

// B is set to 10 minus A, so ordering by B lists A from high to low: 3, 2, 1.
TEST_F(LocalCursorTest, IndexesAddedDroppedAndMadeForFields) {
  auto fields = Integers({"A", "B"});
  Create("Indexed", *fields);
  OpenCursor table(session, "Indexed");
  for (int32_t a : {2, 3, 1}) {
    table.Append();
    table.SetInt(0, a);
    table.SetInt(1, 10 - a);
    ASSERT_EQ(table.cursor.PostRecord(true), 0);
  }
  TABSIndexDef by_b;
  by_b.Name = "ByB";
  by_b.Columns.push_back({"B"});
  table.cursor.AddIndex(by_b);
  // Field names in the lookup are matched without regard to case.
  EXPECT_TRUE(table.cursor.HasIndexForFields({{"b"}}));
  table.cursor.SetIndexName("ByB");
  EXPECT_EQ(table.Column(0), (std::vector<int32_t>{3, 2, 1}));
  // Dropping the index in use leaves the cursor with no index: id -1 and an empty name.
  table.cursor.DropIndex("ByB");
  EXPECT_EQ(table.cursor.IndexID(), -1);
  EXPECT_EQ(table.cursor.IndexName(), "");
  const std::vector<TABSIndexColumn> descending = {{"A", true}};
  EXPECT_FALSE(table.cursor.HasIndexForFields(descending));
  // No descending index on A exists yet, so setting one for these fields makes it and switches to
  // it, which again gives the order 3, 2, 1.
  table.cursor.SetIndexForFields(descending);
  EXPECT_TRUE(table.cursor.HasIndexForFields(descending));
  EXPECT_EQ(table.Column(0), (std::vector<int32_t>{3, 2, 1}));
  table.cursor.DropAllIndexes();
  EXPECT_EQ(table.cursor.GetIndexDefs().Count(), 0);
}

TEST_F(LocalCursorTest, LocateAndFindKeyMoveToTheMatchingRecord) {
  TABSFieldDefs fields;
  AddField(fields, "A", adtInteger);
  AddField(fields, "Name", adtString, 10);
  TABSIndexDefs indexes;
  AddIndexDef(indexes, "ByName", {"Name"});
  Create("Search", fields, indexes);
  OpenCursor table(session, "Search");
  const std::vector<std::string> names = {"alpha", "Beta", "gamma"};
  for (size_t i = 0; i < names.size(); ++i) {
    table.Append();
    table.SetInt(0, static_cast<int32_t>(i + 1));
    table.cursor.SetFieldData(1, names[i].c_str());
    ASSERT_EQ(table.cursor.PostRecord(true), 0);
  }
  TABSVariant beta;
  beta.SetAsString("beta");
  // The stored value is "Beta", so the default options miss "beta" while the options {true, false}
  // find it on the second row.
  EXPECT_FALSE(table.cursor.LocateValue("Name", beta, {}));
  ASSERT_TRUE(table.cursor.LocateValue("Name", beta, {true, false}));
  EXPECT_EQ(table.GetInt(0), 2);
  TABSVariant prefix;
  prefix.SetAsString("gam");
  TABSVariant three;
  three.SetAsInteger(3);
  // With the second option set, "gam" matches "gamma" as a prefix, and together with A = 3 the
  // third row is found, whose record id is {2, 0}.
  ASSERT_TRUE(table.cursor.Locate({"Name", "A"}, {prefix, three}, {false, true}));
  EXPECT_EQ(table.cursor.BufferRecordId(table.current), (TABSRecordId{2, 0}));
  EXPECT_ENGINE_TEXT(table.cursor.Locate({"Nope"}, {three}, {}), 10323, "Cannot find field Nope");
  // Two field names with only one value are refused with 10276.
  EXPECT_ENGINE_CODE(table.cursor.Locate({"A", "Name"}, {three}, {}), 10276);
  table.cursor.SetIndexName("ByName");
  // FindKey takes a full record buffer; only the Name field is filled in, since the current index
  // ByName uses only that field.
  std::vector<uint8_t> key(static_cast<size_t>(table.cursor.RecordBufferSize()));
  table.cursor.InitRecord(key.data(), false);
  table.cursor.TableData()->FieldManager()->SetFieldData(1, "alpha", key.data());
  ASSERT_TRUE(table.cursor.FindKey(key.data()));
  EXPECT_EQ(table.GetInt(0), 1);
}

TEST_F(LocalCursorTest, CopyFieldValueCopiesBytesOrConvertsThroughAValue) {
  TABSFieldDefs source_fields;
  AddField(source_fields, "I", adtInteger);
  AddField(source_fields, "S", adtString, 10);
  TABSFieldDefs target_fields;
  AddField(target_fields, "I", adtInteger);
  AddField(target_fields, "L", adtLargeInt);
  AddField(target_fields, "S", adtString, 3);
  Create("CopySource", source_fields);
  Create("CopyTarget", target_fields);
  OpenCursor source(session, "CopySource");
  OpenCursor target(session, "CopyTarget");
  source.Append();
  source.SetInt(0, -42);
  source.cursor.SetFieldData(1, "abcdef");
  target.Append();
  // The integer goes to an integer field as is, to a large integer field through a value
  // conversion, and the text "abcdef" into a field of 3 as "abc".
  source.cursor.CopyFieldValue(0, true, target.cursor, 0);
  source.cursor.CopyFieldValue(0, false, target.cursor, 1);
  source.cursor.CopyFieldValue(1, true, target.cursor, 2);
  EXPECT_EQ(target.GetInt(0), -42);
  EXPECT_EQ(target.cursor.GetFieldValue(1).GetAsLargeInt(), -42);
  EXPECT_EQ(target.cursor.GetFieldValue(2).GetAsString(), "abc");
}

// With multi-user on, table locks, record locks and nested cursor locks are all granted at once on
// an in-memory table, and the edit and delete that follow still succeed.
TEST_F(LocalCursorTest, InMemoryTablesGrantEveryLockAtOnce) {
  Create("Locks", *Integers({"A"}));
  OpenCursor table(session, "Locks");
  table.AppendInts({1});
  ASSERT_EQ(table.First(), TABSReadResult::Found);
  session.MultiUser = true;
  EXPECT_TRUE(table.cursor.LockTable(TABSLocalCursor::kLockExclusive, 50, 100));
  table.cursor.UnlockTable(TABSLocalCursor::kLockExclusive);
  EXPECT_EQ(table.cursor.LockRecordForEdit(), 0);
  EXPECT_TRUE(table.cursor.RecordLockCheck());
  // Two Lock calls are matched by two Unlock calls.
  table.cursor.Lock();
  table.cursor.Lock();
  table.cursor.Unlock();
  table.cursor.Unlock();
  table.Edit();
  table.SetInt(0, 2);
  EXPECT_EQ(table.cursor.PostRecord(false), 0);
  EXPECT_EQ(table.cursor.DeleteRecord(), 0);
  // Multi-user is turned back off before the test ends.
  session.MultiUser = false;
}

// BeginBatch starts a batch only outside a transaction; inside one it leaves Batch false, and both
// commit and rollback end a batch.
TEST_F(LocalCursorTest, BatchesOnlyStartOutsideTransactions) {
  Create("Batched", *Integers({"A"}));
  OpenCursor table(session, "Batched");
  table.cursor.BeginBatch();
  EXPECT_TRUE(table.cursor.Batch());
  table.cursor.CommitBatch();
  EXPECT_FALSE(table.cursor.Batch());
  session.StartTransaction();
  table.cursor.BeginBatch();
  EXPECT_FALSE(table.cursor.Batch());
  session.Commit(false);
  table.cursor.BeginBatch();
  table.cursor.RollbackBatch();
  EXPECT_FALSE(table.cursor.Batch());
}

// Uses its own session and drops its table itself, since it does not use the fixture.
TEST(LocalCursorTemporary, TemporaryTablesRefuseEditsAndDeletesButSkipChecks) {
  ConnectedSession session("TEMP");
  CreateTable(session, "Scratch", *Integers({"A"}), {}, *NotNull("A"));
  {
    OpenCursor table(session, "Scratch");
    // In temporary mode the NOT NULL check is skipped, so the row with A null is posted, while
    // record locks for edit and deletes are refused with the temporary-mode codes.
    table.cursor.Temporary = true;
    table.Append();
    ASSERT_EQ(table.cursor.PostRecord(true), 0) << table.cursor.ResultText();
    ASSERT_EQ(table.First(), TABSReadResult::Found);
    EXPECT_EQ(table.cursor.LockRecordForEdit(), result_code::kUpdateInTemporaryMode);
    EXPECT_EQ(table.cursor.DeleteRecord(), result_code::kDeleteInTemporaryMode);
    EXPECT_EQ(table.cursor.GetRecordCount(), 1);
  }
  // The inner scope closes the cursor first, since a table still open in another cursor cannot be
  // deleted.
  DeleteTable(session, "Scratch");
}

// Memory taken by rows, blobs up to 2093 bytes (299 times 7), a replaced blob, a cancelled blob
// edit and an index built on demand must all be given back once the cursor is closed and the table
// dropped.
TEST_F(LocalCursorTest, MemoryInUseReturnsToTheStartAfterClosingAndDropping) {
  const int64_t before = MemoryManager().BytesInUse();
  TABSFieldDefs fields;
  AddField(fields, "A", adtInteger);
  AddField(fields, "S", adtString, 40);
  AddField(fields, "Data", adtBlob);
  TABSIndexDefs indexes;
  AddIndexDef(indexes, "ByA", {"A"});
  Create("Transient", fields, indexes);
  {
    OpenCursor table(session, "Transient");
    for (int32_t i = 0; i < 300; ++i) {
      table.Append();
      table.SetInt(0, i % 17);
      table.cursor.SetFieldData(1, "some text");
      table.WriteBlob(2, std::string(static_cast<size_t>(i * 7), 'b'), true);
      ASSERT_EQ(table.cursor.PostRecord(true), 0);
    }
    ASSERT_EQ(table.First(), TABSReadResult::Found);
    table.Edit();
    table.WriteBlob(2, "replaced", false);
    ASSERT_EQ(table.cursor.PostRecord(false), 0);
    ASSERT_EQ(table.Next(), TABSReadResult::Found);
    table.Edit();
    table.WriteBlob(2, "dropped", false);
    // The cancelled edit discards the blob written in it, so nothing from it may stay allocated.
    table.Cancel();
    table.cursor.SetIndexForFields({{"S"}});
    // While the cursor is open, usage must be above the starting amount, so the final equality
    // shows real release and not that nothing was allocated.
    EXPECT_GT(MemoryManager().BytesInUse(), before);
  }
  DeleteTable(session, "Transient");
  EXPECT_EQ(MemoryManager().BytesInUse(), before);
}

}  // namespace
}  // namespace tabshift::testing
