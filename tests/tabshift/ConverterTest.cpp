// The converter end to end in this process: real Udb file sets written by the test writer, the
// real reader, the real table datasets and memory database, and a stand-in for the disk
// database behind the target file name (StandInTarget.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "UdbWriter.h"
#include "engine/access/ABSMainDatabase.h"
#include "engine/access/ABSMainTable.h"
#include "framework/Exception.h"
#include "framework/Field.h"
#include "framework/Stream.h"
#include "platform/FileSystem.h"
#include "support/TempDirectory.h"
#include "tabshift/StandInTarget.h"
#include "tabshift/upto70500.h"
#include "udb/Udb.h"

namespace tabshift {
namespace {

using namespace tabshift::udbgen;
using testing::ReadWholeFile;
using testing::StandInFiles;
using testing::TempDirectory;

// What a conversion printed and how it ended.
struct Outcome {
  // Holds everything the step printed on standard output, including the output of a step that
  // threw.
  std::string console;
  std::string error_class;  // empty after success
  std::string error;
};

// Collects each log line that starts with "[LOGX] Save table ", without its 7-character "[LOGX] "
// prefix. For example, "[LOGX] Save table Rows data (0 / 0)\n" gives "Save table Rows data (0 /
// 0)".
std::vector<std::string> SaveLines(const std::string& console) {
  std::vector<std::string> lines;
  const std::string tag = "[LOGX] Save table ";
  for (size_t at = console.find(tag); at != std::string::npos; at = console.find(tag, at + 1)) {
    lines.push_back(console.substr(at + 7, console.find('\n', at) - at - 7));
  }
  return lines;
}

// Copies a field's saved bytes into a string, so BLOB sizes and bytes can be compared directly.
std::string BlobText(const TField& field) {
  TMemoryStream stream;
  field.SaveToStream(stream);
  return std::string(reinterpret_cast<const char*>(stream.Memory()), stream.Size());
}

class ConverterTest : public ::testing::Test {
 protected:
  ~ConverterTest() override { CloseTarget(); }

  std::string Source() const { return directory.File("source.udb"); }
  std::string Target() const { return directory.File("target.abs"); }

  void WriteSource(UdbDescription description) {
    // When no password is given, the source gets the one the converter opens files with.
    if (description.password.empty()) description.password = TdbUpTo70500::GetPassword();
    // The layout is kept so that tests can work out which page holds a row.
    layout = WriteUdbFile(Source(), description);
  }

  Outcome Convert(bool verify = false) {
    return Capture([&] { TdbUpTo70500::Run(Source(), Target(), verify); });
  }

  template <typename Step>
  static Outcome Capture(const Step& step) {
    Outcome outcome;
    ::testing::internal::CaptureStdout();
    try {
      step();
    } catch (const Exception& error) {
      outcome.error_class = error.ClassName();
      outcome.error = error.Message();
    }
    outcome.console = ::testing::internal::GetCapturedStdout();
    return outcome;
  }

  // A database component on the target file, named "check".
  TABSDatabase& Database() {
    // Created once and named "check", because Table opens its tables through that database name.
    if (!database) {
      database = std::make_unique<TABSDatabase>(nullptr);
      database->SetDatabaseName("check");
      database->SetDatabaseFileName(Target());
      database->SetPassword(TdbUpTo70500::GetPassword());
      database->SetSilentMode(true);
    }
    return *database;
  }
  // The target table, open; the target database stays connected until CloseTarget.
  TABSTable& Table(const std::string& name) {
    // Makes sure the "check" database exists before the table refers to it.
    Database();
    auto table = std::make_unique<TABSTable>(nullptr);
    table->SetDatabaseName("check");
    table->SetTableName(name);
    table->Open();
    // Each call opens a new table object, even for a name opened before. The fixture owns every
    // table, so the returned references stay valid until CloseTarget.
    tables.push_back(std::move(table));
    return *tables.back();
  }
  std::vector<std::string> TableNames() {
    TStringList names;
    Database().GetTableNames(names);
    std::vector<std::string> result;
    for (int i = 0; i < names.Count(); ++i) result.push_back(names.Strings(i));
    return result;
  }
  void CloseTarget() {
    // Tables are cleared before the database they are opened through is reset.
    tables.clear();
    database.reset();
  }
  testing::StandInFile& TargetFile() { return StandInFiles()[Target()]; }

  TempDirectory directory;
  testing::StandInEngine engine;
  UdbFileLayout layout;
  std::unique_ptr<TABSDatabase> database;
  std::vector<std::unique_ptr<TABSTable>> tables;
};

// Row i holds ID i and NAME "n" followed by i. For example, rows = 3 gives (0, "n0"), (1, "n1"),
// (2, "n2").
TableSpec Numbers(const std::string& name, int rows) {
  TableSpec table{.name = name,
                  .key_field_count = 1,
                  .fields = {Field("ID", UdbType::Int32), TextField("NAME", 12)}};
  for (int i = 0; i < rows; ++i) table.rows.push_back({int64_t{i}, "n" + std::to_string(i)});
  return table;
}

// Every type code and size the mapping distinguishes, in a field order that is not sorted by
// name, keys on two of three leading fields, and values at the edges of each type.
TableSpec EveryType() {
  // An 8-byte header followed by 8 text bytes, 16 bytes in all, which is the size expected in the
  // BLOB check.
  const std::string graphic = std::string("\x01\x00\x00\x01\x08\x00\x00\x00", 8) + "12345678";
  // Row i takes blobs[i % 4], so the BLOB sizes cycle through 0, 70000, 16 and 3.
  const std::vector<std::string> blobs = {"", std::string(70000, '\xA5'), graphic,
                                          std::string("\0\0x", 3)};
  const std::vector<double> doubles = {
      0.0, 0.1, -1.5, -0.0, 1e300, -1e-300, 123456.789, std::numeric_limits<double>::max()};
  TableSpec table{
      .name = "Mixed",
      .key_field_count = 2,
      .fields = {Field("ZK", UdbType::Int32), Field("AK", UdbType::Int16),
                 Field("MK", UdbType::UInt8), Field("DBL", UdbType::Double),
                 Field("DAY", UdbType::Date), TextField("T0", 0), TextField("T40", 40),
                 BytesField("RAW", 5), Field("DOC", UdbType::Blob), Field("BIG", UdbType::Int64)}};
  for (int i = 0; i < 8; ++i) {
    // Keys rise by 1000 from INT32_MIN for rows 0 to 6, and row 7 takes INT32_MAX, so ZK covers
    // both ends of its range.
    const int64_t key = i == 7 ? INT32_MAX : int64_t{i} * 1000 + INT32_MIN;
    // Row i's text is i*5+5 characters long: 5 for row 0, up to 40 for row 7, which fills T40
    // exactly.
    std::string text(static_cast<size_t>(i * 5 + 5), static_cast<char>('a' + i));
    // Row 2 starts with three bytes above 0x7F, to check that non-ASCII text is copied unchanged.
    if (i == 2) text.replace(0, 3, "\xE4\xF6\xFC");
    // AK alternates between the two Int16 limits, MK runs 0 to 252 in steps of 36 within UInt8,
    // and BIG is INT64_MAX-i except in row 4, which holds INT64_MIN.
    table.rows.push_back({key, int64_t{i % 2 == 0 ? -32768 : 32767}, int64_t{i * 36},
                          doubles[static_cast<size_t>(i)], Date{i * 50000}, std::string(), text,
                          std::string("\x00\xFF\x01", 3), BlobValue{blobs[i % blobs.size()]},
                          int64_t{i == 4 ? INT64_MIN : INT64_MAX - i}});
  }
  return table;
}

TEST_F(ConverterTest, EveryTypeArrivesAsTheMappingSaysAndVerifies) {
  WriteSource({.tables = {EveryType()}});
  const Outcome outcome = Convert(true);
  ASSERT_EQ(outcome.error, "") << outcome.console;
  EXPECT_NE(outcome.console.find("[LOGX] Verified table Mixed: 8 rows equal to the source"),
            std::string::npos);
  EXPECT_NE(outcome.console.find("[LOGX] Verified table UPDATEVERSIONS: 1 rows"),
            std::string::npos);

  TABSTable& mixed = Table("Mixed");
  // The mapping the target must show: UInt8 arrives as ftSmallint, and a text field of size 0
  // arrives as a string of size 1.
  const TFieldDefs expected = [] {
    TFieldDefs defs;
    defs.Add("ZK", ftInteger);
    defs.Add("AK", ftSmallint);
    defs.Add("MK", ftSmallint);
    defs.Add("DBL", ftFloat);
    defs.Add("DAY", ftDate);
    defs.Add("T0", ftString, 1);
    defs.Add("T40", ftString, 40);
    defs.Add("RAW", ftBytes, 5);
    defs.Add("DOC", ftBlob);
    defs.Add("BIG", ftLargeint);
    return defs;
  }();
  ASSERT_EQ(mixed.FieldDefs().Count(), expected.Count());
  for (int i = 0; i < expected.Count(); ++i) {
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(mixed.FieldDefs()[i].Name, expected[i].Name);
    EXPECT_EQ(mixed.FieldDefs()[i].DataType, expected[i].DataType);
    EXPECT_EQ(mixed.FieldDefs()[i].Size, expected[i].Size);
  }
  ASSERT_EQ(mixed.IndexDefs().size(), 1u);
  EXPECT_EQ(mixed.IndexDefs()[0].Name, "UDBSortIndex");
  // Only the key_field_count = 2 leading fields are indexed; MK is not.
  EXPECT_EQ(mixed.IndexDefs()[0].Fields,
            "ZK;AK");  // the key fields ZK,AK, as the engine lists them
  EXPECT_EQ(mixed.IndexDefs()[0].Options, 0);

  // BLOBs of 0, 70000 bytes and one that starts with a graphic header arrive byte for byte.
  std::vector<size_t> sizes;
  for (mixed.First(); !mixed.Eof(); mixed.Next()) {
    sizes.push_back(BlobText(mixed.FieldByName("DOC")).size());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{0, 70000, 16, 3, 0, 70000, 16, 3}));
  // Moves to row index 2, where 2 % 4 selects the graphic BLOB.
  mixed.First();
  mixed.Next();
  mixed.Next();
  EXPECT_EQ(BlobText(mixed.FieldByName("DOC")).substr(0, 4), std::string("\x01\x00\x00\x01", 4));
}

struct BatchCase {
  const char* label;
  int rows;
  std::vector<std::string> lines;
};

class BatchTest : public ConverterTest, public ::testing::WithParamInterface<BatchCase> {};

// The cases suggest batches of 10000 rows. Every batch prints one save line and makes one commit,
// and true in commits marks a commit that was flushed.
TEST_P(BatchTest, OneLineAndOneFlushedCommitPerBatch) {
  const BatchCase& c = GetParam();
  WriteSource({.tables = {Numbers("Rows", c.rows)}});
  const Outcome outcome = Convert(true);
  ASSERT_EQ(outcome.error, "") << outcome.console;
  EXPECT_EQ(SaveLines(outcome.console), c.lines);
  EXPECT_EQ(TargetFile().commits, std::vector<bool>(c.lines.size(), true));
  EXPECT_EQ(TargetFile().rollbacks, 0);
  EXPECT_EQ(Table("Rows").RecordCount(), c.rows);
}

// An empty table still prints one line. Exactly 10000 rows print a second line with the same
// count, and 25000 rows give 10000, 20000 and 25000.
INSTANTIATE_TEST_SUITE_P(Converter, BatchTest,
                         ::testing::Values(BatchCase{"NoRows", 0, {"Save table Rows data (0 / 0)"}},
                                           BatchCase{"ExactlyOneBatch",
                                                     10000,
                                                     {"Save table Rows data (10000 / 10000)",
                                                      "Save table Rows data (10000 / 10000)"}},
                                           BatchCase{"TwoBatchesAndAHalf",
                                                     25000,
                                                     {"Save table Rows data (10000 / 25000)",
                                                      "Save table Rows data (20000 / 25000)",
                                                      "Save table Rows data (25000 / 25000)"}}),
                         [](const ::testing::TestParamInfo<BatchCase>& info) {
                           return std::string(info.param.label);
                         });

// A table with no key fields gets no index, while an empty table with a key still gets one. The
// versions table holds each table's version in source order.
TEST_F(ConverterTest, KeylessTablesGetNoIndexAndVersionsHoldOneRowPerTable) {
  TableSpec keyless = Numbers("Keyless", 3);
  keyless.key_field_count = 0;
  keyless.version = 17;
  TableSpec empty = Numbers("EmptyOne", 0);
  empty.version = 4;
  WriteSource({.tables = {keyless, empty}});
  const Outcome outcome = Convert();
  ASSERT_EQ(outcome.error, "") << outcome.console;
  EXPECT_TRUE(Table("Keyless").IndexDefs().empty());
  EXPECT_EQ(Table("EmptyOne").IndexDefs().size(), 1u);

  // The table is opened by a lower-case name, though TableNames lists it as UPDATEVERSIONS.
  TABSTable& versions = Table("updateversions");
  ASSERT_EQ(versions.FieldDefs().Count(), 2);
  EXPECT_EQ(versions.FieldDefs()[0].DataType, ftString);
  EXPECT_EQ(versions.FieldDefs()[0].Size, 40);
  EXPECT_EQ(versions.FieldDefs()[1].DataType, ftInteger);
  ASSERT_EQ(versions.IndexDefs().size(), 1u);
  EXPECT_EQ(versions.IndexDefs()[0].Name, "IndexName");
  std::vector<std::string> rows;
  for (versions.First(); !versions.Eof(); versions.Next()) {
    rows.push_back(versions.FieldByName("TABLENAME").AsString() + "=" +
                   versions.FieldByName("TABLEVERS").AsString());
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"Keyless=17", "EmptyOne=4"}));
}

TEST_F(ConverterTest, ACatalogueWithoutTablesGivesOnlyTheVersionTable) {
  // A source with no tables at all gives a version table with no rows.
  WriteSource({});
  const Outcome outcome = Convert(true);
  ASSERT_EQ(outcome.error, "") << outcome.console;
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"UPDATEVERSIONS"}));
  EXPECT_EQ(Table("UPDATEVERSIONS").RecordCount(), 0);
}

TEST_F(ConverterTest, AnUnsupportedTypeCodeStopsTheRunAndEarlierTablesRemain) {
  // Type code 9 is outside the mapping, so Before is written, Odd fails, and After is never
  // reached.
  TableSpec odd{.name = "Odd", .fields = {Field("A", UdbType::Int32), {"X", UdbType(9), 4}}};
  WriteSource({.tables = {Numbers("Before", 2), odd, Numbers("After", 2)}});
  const Outcome outcome = Convert();
  EXPECT_EQ(outcome.error_class, "EAssertionFailed");
  EXPECT_EQ(outcome.error,
            "TdbUpTo70500.UDBType2DBType: unsupported field type (upto70500, line 286)");
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"Before"}));
  // Code 8 is mapped, so the failure comes from code 9 alone.
  EXPECT_EQ(TdbUpTo70500::UDBType2DBType(8), ftLargeint);
}

// The pairing checks of the row copy, each with its text and line.
TEST_F(ConverterTest, FieldListAndTypeDifferencesAreAssertionFailures) {
  WriteSource({.tables = {Numbers("Rows", 2)}});
  const std::unique_ptr<udb::TUdbFile> file(
      TdbUpTo70500::OpenSource(Source(), TdbUpTo70500::GetPassword()));
  const std::unique_ptr<udb::TUdbTable> source(udb::OpenUdbTable(file->Alias(), "Rows", true));
  // Builds a MEMORY table whose first field has the given name and type, followed by ID. Only
  // ftString gets a size, 12, matching the source's NAME.
  const auto memory_table = [](const std::string& name, TFieldType name_type) {
    auto table = std::make_unique<TABSTable>(nullptr);
    table->SetDatabaseName("MEMORY");
    table->SetTableName("PAIRING_" + name);
    table->FieldDefs().Add(name, name_type, name_type == ftString ? 12 : 0);
    table->FieldDefs().Add("ID", ftInteger);
    table->CreateTable();
    table->Open();
    return table;
  };
  // Returns the assertion text, or "no assertion failure" when the step completes without one.
  const auto message = [](const auto& step) {
    try {
      step();
    } catch (const EAssertionFailed& error) {
      return error.Message();
    }
    return std::string("no assertion failure");
  };
  TdbUpTo70500::FieldLists lists;
  TMemoryStream scratch;
  // An empty source record with one slot for each paired source field.
  const auto EmptyRecord = [](const TdbUpTo70500::FieldLists& paired) {
    return SourceRecord(static_cast<size_t>(paired.source.Count()));
  };

  // TITLE does not pair with the source's NAME, so building the lists already fails.
  auto renamed = memory_table("TITLE", ftString);
  EXPECT_EQ(message([&] { TdbUpTo70500::BuildFieldLists(*source, *renamed, lists); }),
            "TdbUpTo70500.copyTableIntoMEM: fields list diff (upto70500, line 349)");

  // The names pair (in another field order); the type must still be the mapped one.
  auto retyped = memory_table("NAME", ftInteger);
  TdbUpTo70500::BuildFieldLists(*source, *retyped, lists);
  // The copy runs with a new record appended. Cancel later drops that record before the table is
  // deleted.
  retyped->Append();
  EXPECT_EQ(message([&] { TdbUpTo70500::copyDBFieldsData(lists, EmptyRecord(lists), scratch); }),
            "TdbUpTo70500.copyDBFieldsData: fields type diff (upto70500, line 312)");

  // Once the memory field list text no longer matches the source, the list check is reported
  // instead of the type check.
  lists.memory_text += ",EXTRA";
  EXPECT_EQ(message([&] { TdbUpTo70500::copyDBFieldsData(lists, EmptyRecord(lists), scratch); }),
            "TdbUpTo70500.copyDBFieldsData: fields list diff (upto70500, line 304)");
  retyped->Cancel();
  retyped->DeleteTable();
  renamed->DeleteTable();
}

TEST_F(ConverterTest, ACorruptedSourcePageStopsTheRunAfterTheCommittedBatches) {
  TableSpec table = Numbers("Broken", 25000);
  // With the page index off, the reader meets the damaged data page while reading the rows in
  // order.
  table.page_index = PageIndexMode::Never;
  WriteSource({.tables = {table}});
  // The page that holds row 15000.
  const uint32_t page = 15000 / layout.tables[0].records_per_page;
  table.damage.data_page = page;
  WriteSource({.tables = {table}});
  const Outcome outcome = Convert();
  EXPECT_EQ(outcome.error_class, "EUdbError") << outcome.console;
  EXPECT_NE(outcome.error.find("Page is corrupted"), std::string::npos) << outcome.error;
  EXPECT_EQ(SaveLines(outcome.console),
            (std::vector<std::string>{"Save table Broken data (10000 / 25000)"}));
  // Rows 0 to 9999 were committed. The second batch, which holds row 15000, is never committed,
  // and no later table is created.
  EXPECT_EQ(TargetFile().commits, (std::vector<bool>{true}));
  EXPECT_EQ(Table("Broken").RecordCount(), 10000);
  EXPECT_EQ(TableNames(), (std::vector<std::string>{"Broken"}));
}

TEST_F(ConverterTest, AFailedCommitRollsItsBatchBackAndStopsTheRun) {
  WriteSource({.tables = {Numbers("Rows", 25000)}});
  // The steps run one by one, so the failure can be set up after the target exists and before any
  // data is copied.
  const Outcome outcome = Capture([&] {
    const std::unique_ptr<udb::TUdbFile> source(
        TdbUpTo70500::OpenSource(Source(), TdbUpTo70500::GetPassword()));
    const std::unique_ptr<TABSDatabase> target(
        TdbUpTo70500::CreateTarget(Target(), TdbUpTo70500::GetPassword()));
    // fail_commit = 2 makes the second commit fail. Two save lines and two commits are recorded,
    // and exactly one rollback follows.
    StandInFiles()[Target()].fail_commit = 2;
    TdbUpTo70500::CreateTables(TdbUpTo70500::kTargetDatabase);
    TdbUpTo70500::CopyAllData();
  });
  EXPECT_EQ(outcome.error_class, "EABSException");
  EXPECT_EQ(SaveLines(outcome.console).size(), 2u);
  EXPECT_EQ(TargetFile().commits.size(), 2u);
  EXPECT_EQ(TargetFile().rollbacks, 1);
}

TEST_F(ConverterTest, VerificationNamesTableRowAndFieldOfADifference) {
  WriteSource({.tables = {Numbers("Rows", 5)}});
  ASSERT_EQ(Convert().error, "");
  TABSTable& rows = Table("Rows");
  // Moves to row index 2. The verification reports it as row 3, so its row numbers start at 1.
  rows.First();
  rows.Next();
  rows.Next();
  rows.Edit();
  rows.FieldByName("NAME").SetAsString("changed");
  rows.Post();
  // The edited target is closed before the verification opens it under the name the converter's
  // steps use.
  CloseTarget();
  const Outcome outcome = Capture([&] {
    const std::unique_ptr<udb::TUdbFile> source(
        TdbUpTo70500::OpenSource(Source(), TdbUpTo70500::GetPassword()));
    TABSDatabase target(nullptr);
    target.SetDatabaseName(TdbUpTo70500::kTargetDatabase);
    target.SetDatabaseFileName(Target());
    target.SetPassword(TdbUpTo70500::GetPassword());
    TdbUpTo70500::VerifyAllTables();
  });
  EXPECT_EQ(outcome.error,
            "Verification failed: table Rows, row 3, field NAME differs from the source");
}

TEST_F(ConverterTest, AWrongPasswordFailsBeforeTheTargetAndLeavesTheSourceAsItWas) {
  // The source is written with a password the converter does not use, so opening it must fail.
  WriteSource({.password = "another one", .tables = {Numbers("Rows", 3)}});
  const std::string before = ReadWholeFile(Source());
  const Outcome outcome = Convert();
  EXPECT_EQ(outcome.error_class, "EUdbError");
  EXPECT_EQ(outcome.error, "Wrong password, file: " + Source());
  // The failure happens before the target is created, so no target file exists.
  EXPECT_FALSE(platform::FileExists(Target()));
  EXPECT_EQ(ReadWholeFile(Source()), before);
  // Nothing stays registered: the next run in this process opens its source again.
  WriteSource({.tables = {Numbers("Rows", 3)}});
  EXPECT_EQ(Convert().error, "");
}

TEST_F(ConverterTest, SourceAndTargetNamingOneFileAreRefusedBeforeAnythingIsWritten) {
  WriteSource({.tables = {Numbers("Rows", 3)}});
  const std::string before = ReadWholeFile(Source());
  // A hard link makes the two names refer to one file, so the check cannot rely on comparing the
  // names.
  ASSERT_EQ(link(Source().c_str(), Target().c_str()), 0);
  const Outcome outcome = Convert();
  EXPECT_EQ(outcome.error_class, "Exception");
  // rfind from position 0 tests that the message starts with this text.
  EXPECT_EQ(outcome.error.rfind("iFileName and oFileName name the same file", 0), 0u);
  EXPECT_EQ(ReadWholeFile(Source()), before);
  EXPECT_TRUE(StandInFiles().empty());
}

TEST_F(ConverterTest, AConvertedSourceStaysByteForByteAsItWas) {
  // Two tables, one with every type and one of 12000 rows, so the conversion runs more than one
  // batch and the verification reads the source again.
  WriteSource({.tables = {EveryType(), Numbers("Rows", 12000)}});
  const std::string before = ReadWholeFile(Source());
  ASSERT_EQ(Convert(true).error, "");
  EXPECT_EQ(ReadWholeFile(Source()), before);
}

}  // namespace
}  // namespace tabshift
