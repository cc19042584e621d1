// Tables of a database file through the table component: created from field and index
// definitions, filled in committed and rolled back batches, and read back by another process
// after the database was closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/ABSMainDatabase.h"
#include "engine/access/ABSMainTable.h"
#include "engine/access/DataSetTestSupport.h"
#include "support/ChildProcess.h"
#include "support/TempDirectory.h"

namespace tabshift {
namespace {

using testing::BlobOf;
using testing::SetBlob;

// Row i of a test table: every field type the converter maps, and BLOBs of no bytes, of a
// few bytes (a small BLOB page) and of several pages (a large BLOB).
struct Row {
  // Every value is derived from i alone, so HoldsItsRow can rebuild the expected row from the ID
  // field. For i = 13: integer = 102947 % 100003 = 2944, and real = -14.25, which is exact in
  // binary, so comparing with == holds.
  explicit Row(int i)
      : small(static_cast<int16_t>(i % 65536 - 32768)),
        integer((i * 7919) % 100003),
        real(i * 0.25 - 17.5),
        date(36526 + i % 4000),
        text("row " + std::to_string(i)),
        large(int64_t{i} * 1000000007LL - (int64_t{1} << 40)) {
    // bytes already holds 8 elements here, because its default member initialiser runs before the
    // constructor body.
    for (int k = 0; k < 8; ++k) bytes[static_cast<size_t>(k)] = static_cast<uint8_t>(i + k * 7);
    // Sizes by i % 3: 0 gives none, 1 gives 10 + i % 300 (i = 4 gives 14), and 2 gives 9000 + i (i
    // = 5 gives 9005).
    const size_t blob_size = i % 3 == 0 ? 0 : i % 3 == 1 ? 10 + i % 300 : 9000 + i;
    blob.resize(blob_size);
    for (size_t k = 0; k < blob.size(); ++k) blob[k] = static_cast<uint8_t>(k * 31 + i);
  }

  int16_t small;
  int32_t integer;
  double real;
  int32_t date;
  std::string text;
  // The default of 8 bytes matches the length of BY and the indexes 0 to 7 filled in the
  // constructor.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(8);
  std::vector<uint8_t> blob;
  int64_t large;
};

// The field names here must match the ones that AppendRow and HoldsItsRow look up. TXT holds 30
// characters and BY 8 bytes.
void DefineFields(TFieldDefs& defs) {
  defs.Add("ID", ftInteger);
  defs.Add("SI", ftSmallint);
  defs.Add("INT", ftInteger);
  defs.Add("FL", ftFloat);
  defs.Add("DT", ftDate);
  defs.Add("TXT", ftString, 30);
  defs.Add("BY", ftBytes, 8);
  defs.Add("BL", ftBlob);
  defs.Add("LI", ftLargeint);
}

void AppendRow(TABSTable& table, int i) {
  const Row row(i);
  table.Append();
  table.FieldByName("ID").SetAsInteger(i);
  table.FieldByName("SI").SetAsInteger(row.small);
  table.FieldByName("INT").SetAsInteger(row.integer);
  table.FieldByName("FL").SetAsFloat(row.real);
  table.FieldByName("DT").SetAsDateTime(row.date);
  table.FieldByName("TXT").SetAsString(row.text);
  // Copies BY's 8 bytes from row.bytes.
  table.FieldByName("BY").SetData(row.bytes.data());
  SetBlob(table.FieldByName("BL"), row.blob);
  table.FieldByName("LI").SetAsLargeInt(row.large);
  table.Post();
}

// The active record holds row `ID`; returns false at the first difference.
bool HoldsItsRow(TABSTable& table) {
  // The expected values are rebuilt from the stored ID, so a row carrying another row's ID still
  // compares against that ID's values.
  const Row row(table.FieldByName("ID").AsInteger());
  std::vector<uint8_t> bytes(8);
  // The result of GetData is kept, because a failed read also makes the row differ.
  const bool bytes_read = table.FieldByName("BY").GetData(bytes.data());
  return table.FieldByName("SI").AsInteger() == row.small &&
         table.FieldByName("INT").AsInteger() == row.integer &&
         table.FieldByName("FL").AsFloat() == row.real &&
         table.FieldByName("DT").AsDateTime() == row.date &&
         table.FieldByName("TXT").AsString() == row.text && bytes_read && bytes == row.bytes &&
         BlobOf(table.FieldByName("BL")) == row.blob &&
         table.FieldByName("LI").AsLargeInt() == row.large;
}

class DiskTableTest : public ::testing::Test {
 protected:
  // Every connection opens the same file with the same password. Only the database name differs
  // between uses.
  std::unique_ptr<TABSDatabase> Database(const std::string& name) {
    auto database = std::make_unique<TABSDatabase>();
    database->SetDatabaseName(name);
    database->SetDatabaseFileName(file);
    database->SetPassword("secret");
    database->SetSilentMode(true);
    return database;
  }
  std::unique_ptr<TABSTable> Table(const std::string& database, const std::string& name) {
    auto table = std::make_unique<TABSTable>();
    table->SetDatabaseName(database);
    table->SetTableName(name);
    return table;
  }
  // The IDs of the table's rows in the order of the index (none: the stored order), each row
  // checked against its values; -1 marks a row whose values differ.
  static std::vector<int> Ids(TABSTable& table) {
    std::vector<int> ids;
    for (table.First(); !table.Eof(); table.Next()) {
      // A row whose values differ is recorded as -1, so any mismatch makes the ID list differ from
      // the expected one.
      ids.push_back(HoldsItsRow(table) ? table.FieldByName("ID").AsInteger() : -1);
    }
    return ids;
  }

  // Declared before file, which is initialised from directory.File.
  testing::TempDirectory directory;
  std::string file = directory.File("tables.abs");
};

// The IDs sorted by the index INT (then ID, which the rows' INT values never tie on).
std::vector<int> ByInt(std::vector<int> ids) {
  std::sort(ids.begin(), ids.end(), [](int a, int b) { return Row(a).integer < Row(b).integer; });
  return ids;
}

// Half-open: Range(0, 300) gives 0 to 299.
std::vector<int> Range(int from, int to) {
  std::vector<int> ids;
  for (int i = from; i < to; ++i) ids.push_back(i);
  return ids;
}

TEST_F(DiskTableTest, ATableOfAFileKeepsItsRowsAcrossProcesses) {
  auto database = Database("Disk");
  database->CreateDatabase();
  database->Open();
  {
    auto table = Table("Disk", "ROWS");
    DefineFields(table->FieldDefs());
    // BYINT orders the rows by INT.
    table->IndexDefs().push_back({"BYINT", "INT", "", "", 0});
    table->CreateTable();
    table->Open();
    for (int i = 0; i < 300; ++i) AppendRow(*table, i);
    EXPECT_EQ(table->RecordCount(), 300);
    EXPECT_EQ(Ids(*table), Range(0, 300));
    table->SetIndexName("BYINT");
    EXPECT_EQ(Ids(*table), ByInt(Range(0, 300)));
    table->Close();
    // BYTEXT is added after the table is closed, so it is checked only in the child.
    table->AddIndex("BYTEXT", "TXT");
  }
  database->Close();

  // Each failed check returns its own nonzero code, so the status shows which one failed.
  const int status = testing::RunInChild([&] {
    auto reopened = Database("Again");
    reopened->Open();
    // Opened as "rows" although it was created as "ROWS", so this only works if table names match
    // regardless of case.
    auto table = Table("Again", "rows");
    table->Open();
    if (table->RecordCount() != 300) return 1;
    if (Ids(*table) != Range(0, 300)) return 2;
    table->SetIndexName("BYINT");
    if (Ids(*table) != ByInt(Range(0, 300))) return 3;
    table->SetIndexName("BYTEXT");
    // Only the row count is checked through BYTEXT.
    if (Ids(*table).size() != 300) return 4;
    table->Close();
    // The table is emptied while closed, then reopened to confirm that it is empty.
    table->EmptyTable();
    table->Open();
    if (table->RecordCount() != 0 || !table->Eof()) return 5;
    AppendRow(*table, 7);
    return Ids(*table) == std::vector<int>{7} ? 0 : 6;
  });
  EXPECT_EQ(status, 0);
  // The parent reopens after the child has finished and must see the child's change: only row 7
  // remains.
  database->Open();
  auto table = Table("Disk", "ROWS");
  table->Open();
  EXPECT_EQ(Ids(*table), std::vector<int>{7});
}

// Batches 1 and 4 are rolled back, so each table keeps IDs 0–149, 300–599 and 750–899: 600 rows.
TEST_F(DiskTableTest, CommittedBatchesStayAndRolledBackBatchesLeaveNoTrace) {
  auto database = Database("Disk");
  database->CreateDatabase();
  database->Open();
  std::map<std::string, std::vector<int>> expected;
  for (const char* name : {"FIRST", "SECOND", "THIRD"}) {
    auto table = Table("Disk", name);
    DefineFields(table->FieldDefs());
    table->IndexDefs().push_back({"BYINT", "INT", "", "", 0});
    table->CreateTable();
    table->Open();
    int next = 0;
    for (int batch = 0; batch < 6; ++batch) {
      database->StartTransaction();
      for (int i = 0; i < 150; ++i) AppendRow(*table, next + i);
      if (batch % 3 == 1) {
        database->Rollback();
      } else {
        database->Commit(true);
        for (int i = 0; i < 150; ++i) expected[name].push_back(next + i);
      }
      // next advances after a rollback as well, so rolled-back IDs are never reused. A row that
      // survived a rollback would show up as an unexpected ID.
      next += 150;
    }
    EXPECT_EQ(table->RecordCount(), static_cast<int>(expected[name].size()));
  }
  database->Close();

  const int status = testing::RunInChild([&] {
    auto reopened = Database("Again");
    reopened->Open();
    // The map iterates FIRST, SECOND, THIRD in that order, so the codes are 11–13, 21–23 and
    // 31–33.
    int failure = 10;
    for (const auto& [name, ids] : expected) {
      auto table = Table("Again", name);
      table->Open();
      if (table->RecordCount() != static_cast<int>(ids.size())) return failure + 1;
      if (Ids(*table) != ids) return failure + 2;
      table->SetIndexName("BYINT");
      if (Ids(*table) != ByInt(ids)) return failure + 3;
      failure += 10;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// Editing replaces a row's BLOB and frees the old one, deleting frees the row's BLOBs: doing
// both many times over leaves the file no larger than the first round made it.
TEST_F(DiskTableTest, EditsAndDeletesFreeWhatTheyReplaceAndSurviveRenameAndReopen) {
  auto database = Database("Disk");
  database->CreateDatabase();
  database->Open();
  auto table = Table("Disk", "CHURN");
  DefineFields(table->FieldDefs());
  table->IndexDefs().push_back({"BYINT", "INT", "", "", 0});
  table->CreateTable();
  table->Open();
  int64_t size_after_first_round = 0;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 60; ++i) AppendRow(*table, i);
    // Give every row the BLOB of row i + 1: small ones become large and the other way round.
    for (table->First(); !table->Eof(); table->Next()) {
      const int id = table->FieldByName("ID").AsInteger();
      table->Edit();
      // Row 0 (no BLOB) gets Row(1)'s 11 bytes. Row 1 (11 bytes) gets Row(2)'s 9002 bytes. Row 2
      // (9002 bytes) gets none.
      SetBlob(table->FieldByName("BL"), Row(id + 1).blob);
      table->Post();
    }
    int checked = 0;
    for (table->First(); !table->Eof(); table->Next(), ++checked) {
      const int id = table->FieldByName("ID").AsInteger();
      EXPECT_EQ(BlobOf(table->FieldByName("BL")), Row(id + 1).blob) << id;
    }
    EXPECT_EQ(checked, 60);
    // Deletes from the front until the table is empty, so every row's BLOB is freed.
    while (!table->IsEmpty()) {
      table->First();
      table->Delete();
    }
    EXPECT_EQ(table->RecordCount(), 0);
    const auto size = static_cast<int64_t>(std::filesystem::file_size(file));
    // Round 0 sets the baseline, and the later rounds must not grow the file beyond it.
    if (round == 0) size_after_first_round = size;
    EXPECT_LE(size, size_after_first_round) << "round " << round;
  }
  for (int i = 0; i < 5; ++i) AppendRow(*table, i);
  table->Close();
  table->RenameTable("RENAMED");
  database->Close();
  const int status = testing::RunInChild([&] {
    auto reopened = Database("Again");
    reopened->Open();
    auto renamed = Table("Again", "RENAMED");
    renamed->Open();
    if (Ids(*renamed) != Range(0, 5)) return 1;
    renamed->Close();
    // After the only table is deleted, the database must list no table names.
    renamed->DeleteTable();
    TStringList names;
    reopened->GetTableNames(names);
    return names.Count() == 0 ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(DiskTableTest, ATableThatCannotBeCreatedLeavesNoTableBehind) {
  auto database = Database("Disk");
  database->CreateDatabase();
  database->Open();
  auto table = Table("Disk", "WIDE");
  table->FieldDefs().Add("ID", ftInteger);
  // A 4090-character string makes the record larger than a page, so CreateTable is expected to
  // throw.
  table->FieldDefs().Add("TXT", ftString, 4090);
  try {
    table->CreateTable();
    ADD_FAILURE() << "a record larger than a page was accepted";
  } catch (const Exception& error) {
    // Checked by substring, so text after "Record size" may vary.
    EXPECT_NE(error.Message().find("Cannot create table WIDE. Record size"), std::string::npos)
        << error.Message();
  }
  // The failed create must leave no table behind. The same component is then reused with valid
  // fields.
  EXPECT_FALSE(table->Exists());
  table->FieldDefs().Clear();
  DefineFields(table->FieldDefs());
  table->CreateTable();
  table->Open();
  AppendRow(*table, 3);
  EXPECT_EQ(Ids(*table), std::vector<int>{3});
}

TEST_F(DiskTableTest, AWrongPasswordDoesNotOpenTheFile) {
  // This temporary creates the file and is destroyed at the end of the statement.
  Database("Disk")->CreateDatabase();
  auto database = Database("Wrong");
  database->SetPassword("other");
  try {
    database->Open();
    ADD_FAILURE() << "opened with the wrong password";
  } catch (const Exception& error) {
    EXPECT_NE(error.Message().find("Cannot open database - incorrect password"), std::string::npos)
        << error.Message();
  }
  // After the failed open, the component must not be left connected. The correct password then
  // opens it.
  EXPECT_FALSE(database->Connected());
  database->SetPassword("secret");
  database->Open();
  EXPECT_TRUE(database->Connected());
}

}  // namespace
}  // namespace tabshift
