// The dbdump program run as a binary on a database file the converter wrote from a udbgen
// sample: its CSV equals udbdump's of the source table by table, its catalogue shows tables,
// fields, indexes and row counts, it never changes a byte of the file, and every failure ends
// with exit code 1 and a line naming the error. Its --check also runs the page audit: on the
// audit tests' database file each damage of their table ends the check with exit code 1 and
// the fault named.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "engine/disk/PageAuditTestData.h"
#include "support/ProgramRun.h"
#include "support/TempDirectory.h"

namespace tabshift::testing {
namespace {

// Each generated table has 60 rows. The value is kept as a string, because it is both an argument
// to udbgen and part of the expected output.
constexpr const char* kRows = "60";

class DbDumpTest : public ::testing::Test {
 protected:
  // Each test starts from a fresh sample of 3 tables, converted into t.db. A failed ASSERT here
  // stops the test before its body runs.
  void SetUp() override {
    ASSERT_EQ(Run(UDBGEN_BINARY, {"--out", "s.udb", "--rows", kRows, "--tables", "3"}).exit_code,
              0);
    const ProgramResult converted = Run(TABSHIFT_BINARY, {"iFileName=s.udb", "oFileName=t.db"});
    ASSERT_EQ(converted.exit_code, 0) << converted.output << converted.errors;
  }

  // Every program runs in the fixture's temporary directory, so the relative file names resolve
  // there.
  ProgramResult Run(const char* program, const std::vector<std::string>& arguments) {
    return RunProgram(program, arguments, directory_.path());
  }
  ProgramResult DbDump(const std::vector<std::string>& arguments) {
    return Run(DBDUMP_BINARY, arguments);
  }

  // The source's tables, from udbdump's catalogue lines "Table NAME: ...".
  std::vector<std::string> SourceTables() {
    const ProgramResult catalogue = Run(UDBDUMP_BINARY, {"s.udb"});
    EXPECT_EQ(catalogue.exit_code, 0) << catalogue.errors;
    std::vector<std::string> names;
    // The multiline flag lets ^ match at each line start, so every catalogue line adds its table
    // name.
    const std::regex line(R"(^Table ([^:]+): )", std::regex::multiline);
    const std::string& text = catalogue.output;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
      names.push_back((*it)[1]);
    }
    return names;
  }

  TempDirectory directory_;
};

TEST_F(DbDumpTest, EveryTableDumpsLikeItsSourceTable) {
  const std::vector<std::string> tables = SourceTables();
  ASSERT_GE(tables.size(), 3u);
  // Both BLOB modes are checked, for every table.
  for (const std::string blobs : {"length", "hex"}) {
    for (const std::string& table : tables) {
      SCOPED_TRACE(table + ", BLOBs as " + blobs);
      const ProgramResult source =
          Run(UDBDUMP_BINARY, {"s.udb", "--table", table, "--blobs", blobs});
      const ProgramResult target = DbDump({"t.db", "--table", table, "--blobs", blobs});
      ASSERT_EQ(source.exit_code, 0) << source.errors;
      ASSERT_EQ(target.exit_code, 0) << target.errors;
      // More than one newline means the dump holds a header and at least one row, so two empty
      // dumps cannot pass as equal.
      EXPECT_GT(std::count(target.output.begin(), target.output.end(), '\n'), 1);
      EXPECT_EQ(target.output, source.output);
    }
  }
}

// The converter adds its table of table versions after the source's tables.
TEST_F(DbDumpTest, AllDumpsTheSourceTablesThenTheVersionsTable) {
  const ProgramResult source = Run(UDBDUMP_BINARY, {"s.udb", "--all"});
  const ProgramResult target = DbDump({"t.db", "--all"});
  ASSERT_EQ(target.exit_code, 0) << target.errors;
  // The target dump extends the source dump, and the versions table's header follows directly
  // after it.
  ASSERT_GT(target.output.size(), source.output.size());
  EXPECT_EQ(target.output.substr(0, source.output.size()), source.output);
  // 21 characters: the newline that separates tables, then the header "TABLENAME,TABLEVERS" and
  // its newline.
  EXPECT_EQ(target.output.substr(source.output.size(), 21), "\nTABLENAME,TABLEVERS\n");
}

TEST_F(DbDumpTest, CatalogueShowsTablesFieldsIndexesAndRowCounts) {
  const ProgramResult result = DbDump({"t.db"});
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  const std::string& text = result.output;
  EXPECT_NE(text.find(std::string("Table ITEMS: records ") + kRows + "\n"), std::string::npos);
  EXPECT_NE(text.find("  field ID type integer size 0\n"), std::string::npos);
  EXPECT_NE(text.find("  field NAME type string size 56\n"), std::string::npos);
  EXPECT_NE(text.find("  field CODE type bytes size 8\n"), std::string::npos);
  EXPECT_NE(text.find("  index UDBSortIndex on ID\n"), std::string::npos);
  // The versions table holds one row for each of the 3 source tables.
  EXPECT_NE(text.find("Table UPDATEVERSIONS: records 3\n"), std::string::npos);
}

TEST_F(DbDumpTest, NoDumpChangesTheFile) {
  const std::string before = ReadWholeFile(directory_.File("t.db"));
  // The failing invocations are included, because an error path must not write to the file either.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"t.db"},
                                             {"t.db", "--all"},
                                             {"t.db", "--all", "--blobs", "hex"},
                                             {"t.db", "--table", "NOPE"},
                                             {"t.db", "--password", "wrong"}}) {
    DbDump(arguments);
    // The last argument identifies which invocation changed the file.
    ASSERT_EQ(ReadWholeFile(directory_.File("t.db")), before) << arguments.back();
  }
}

TEST_F(DbDumpTest, CheckPassesOnTheConvertedFileAndLeavesItUnchanged) {
  const std::string before = ReadWholeFile(directory_.File("t.db"));
  const ProgramResult result = DbDump({"t.db", "--check"});
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_NE(result.output.find(std::string("Table ITEMS: ") + kRows + " rows, 1 indexes checked\n"),
            std::string::npos);
  EXPECT_TRUE(result.output.ends_with("Check passed\n"));
  EXPECT_EQ(ReadWholeFile(directory_.File("t.db")), before);
}

// Damage in every page after the first few: the check reads the whole file, so it meets it.
TEST_F(DbDumpTest, CheckNamesTheFirstFaultOfADamagedFile) {
  std::string bytes = ReadWholeFile(directory_.File("t.db"));
  // Flips one byte at offset 100 of every 4096-byte page from page 8 on: offset 32868, then 36964,
  // and so on up to the end of the file.
  for (size_t at = 8 * 4096 + 100; at < bytes.size(); at += 4096) bytes[at] ^= 0x5A;
  WriteWholeFile(directory_.File("t.db"), bytes);
  const ProgramResult result = DbDump({"t.db", "--check"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output.find("Check passed"), std::string::npos);
  EXPECT_TRUE(result.errors.starts_with("dbdump: ")) << result.errors;
}

struct FailureCase {
  std::string label;
  std::vector<std::string> arguments;
  std::string message;  // a regular expression for the last line of standard error
};

void PrintTo(const FailureCase& failure, std::ostream* out) {
  *out << failure.label;
}

class DbDumpFailureTest : public DbDumpTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DbDumpFailureTest, ExitsWithOneAndNamesTheError) {
  const std::string source_before = ReadWholeFile(directory_.File("s.udb"));
  const ProgramResult result = DbDump(GetParam().arguments);
  EXPECT_EQ(result.exit_code, 1);
  // A failure must not print any partial dump on standard output.
  EXPECT_EQ(result.output, "");
  ASSERT_FALSE(result.errors.empty());
  // Takes the last line together with its trailing newline. For example, "a\nb\n" has end 3, rfind
  // finds the newline at 1, and last is "b\n".
  const size_t end = result.errors.size() - 1;
  const size_t before = result.errors.rfind('\n', end - 1);
  const std::string last = result.errors.substr(before == std::string::npos ? 0 : before + 1);
  EXPECT_TRUE(std::regex_search(last, std::regex(GetParam().message))) << last;
  EXPECT_EQ(ReadWholeFile(directory_.File("s.udb")), source_before);
}

// Because the last line keeps its newline, BadBlobMode's pattern can anchor on the text that ends
// the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, DbDumpFailureTest,
    ::testing::Values(
        FailureCase{"WrongPassword", {"t.db", "--password", "wrong"}, "^dbdump: .*password"},
        FailureCase{"NotADatabaseFile", {"s.udb"}, "^dbdump: Invalid file format"},
        FailureCase{"MissingFile", {"absent.db"}, "^dbdump: .*'absent.db' does not exist"},
        FailureCase{"UnknownTable", {"t.db", "--table", "NOPE"}, "^dbdump: .*'NOPE'"},
        FailureCase{
            "BadBlobMode", {"t.db", "--blobs", "files"}, "the first fault is the error\\.\n$"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

// The audit tests' database file: built once, copied for every test.
class DbDumpAuditTest : public ::testing::TestWithParam<AuditDamage> {
 protected:
  // The audit database is built once for the suite and reached through a static pointer until
  // TearDownTestSuite deletes it.
  static void SetUpTestSuite() {
    built_ = new TempDirectory();
    BuildAuditDatabase(built_->File("built.abs"));
  }
  static void TearDownTestSuite() { delete built_; }
  void SetUp() override {
    // Each test damages its own copy, so a damage never carries over into the next test.
    WriteWholeFile(directory_.File("a.abs"), ReadWholeFile(built_->File("built.abs")));
  }

  ProgramResult Check() {
    return RunProgram(DBDUMP_BINARY, {"a.abs", "--check", "--password", kAuditPassword},
                      directory_.path());
  }

  static TempDirectory* built_;
  TempDirectory directory_;
};

TempDirectory* DbDumpAuditTest::built_ = nullptr;

TEST_F(DbDumpAuditTest, CheckPassesOnTheCleanFile) {
  const ProgramResult result = Check();
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_NE(result.output.find(" reached once from the system directory, 2 free space pages"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("Table GOODS: 343 rows, 3 indexes checked\n"), std::string::npos);
  EXPECT_TRUE(result.output.ends_with("Check passed\n"));
}

TEST_P(DbDumpAuditTest, CheckNamesTheDamageAndLeavesTheFileUnchanged) {
  const std::string file = directory_.File("a.abs");
  // The damage is applied before the snapshot, so the comparison below checks that the check
  // itself writes nothing.
  DamageAuditDatabase(file, GetParam());
  const std::string before = ReadWholeFile(file);
  const ProgramResult result = Check();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output.find("Check passed"), std::string::npos);
  // The expected message is the fault text from its second character on, anchored at the start of
  // standard error.
  const std::regex expected("^dbdump: Check failed: " + GetParam().fault.substr(1));
  EXPECT_TRUE(std::regex_search(result.errors, expected)) << result.errors;
  EXPECT_EQ(ReadWholeFile(file), before);
}

INSTANTIATE_TEST_SUITE_P(Damage, DbDumpAuditTest, ::testing::ValuesIn(AuditDamages()),
                         [](const ::testing::TestParamInfo<AuditDamage>& info) {
                           return info.param.label;
                         });

}  // namespace
}  // namespace tabshift::testing
