// The converter run as the real program on real files where the run cannot complete: a source
// field of an unsupported type, a corrupted source page after a committed batch, a file-size
// limit standing in for a full disk, and a target whose directory is missing or is a file.
// Every case ends with exit code 1 and one error line, leaves the source as it was (apart from
// the repair the reader makes of a corrupted page), and leaves a target that passes dbdump's
// check and holds exactly the rows of the batches committed before the failure. A second run
// into a target that a first run is still writing is refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SyntheticSet.h"
#include "UdbWriter.h"
#include "UpgradePassword.h"
#include "support/CaseName.h"
#include "support/ProgramRun.h"
#include "support/TempDirectory.h"

namespace tabshift::testing {
namespace {

using namespace tabshift::udbgen;

const std::string kStamp = R"(\[\d\d:\d\d:\d\d\])";
constexpr const char* kSource = "source.udb";
constexpr uint32_t kPageIndexBlockSize = 49152;

// Bytes [begin, end) of the source that a repair by the reader may rewrite.
struct ByteRange {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// What writing a source tells the checks: where the reader may repair it. A source with
// repairable ranges may also grow, since a repair can append a new page index block.
struct WrittenSource {
  std::vector<ByteRange> repairable;
};

std::string Password() {
  return UnscramblePassword(kScrambledPassword);
}

// Rows 0 .. rows-1 keyed by ID, with a name and a BLOB in every `blob_every`-th row.
TableSpec NumberedTable(const std::string& name, int rows, int blob_every) {
  TableSpec table{
      .name = name,
      .key_field_count = 1,
      .fields = {Field("ID", UdbType::Int32), TextField("NAME", 30), Field("DOC", UdbType::Blob)}};
  for (int i = 0; i < rows; ++i) {
    std::string blob;
    if (i % blob_every == 0) blob = std::string(100 + i % 3000, static_cast<char>('a' + i % 26));
    table.rows.push_back({int64_t{i}, name + " row " + std::to_string(i), BlobValue{blob}});
  }
  return table;
}

// Four tables, the first with 10001 rows: two batches, BLOBs of all sizes.
WrittenSource IntactSource(const std::string& path) {
  SyntheticOptions options;
  options.rows = 10001;
  options.tables = 4;
  options.password = Password();
  WriteSyntheticFile(path, options);
  return {};
}

// The third of four tables has a field of type code 9, which no target type matches.
WrittenSource UnsupportedTypeSource(const std::string& path) {
  UdbDescription description;
  description.password = Password();
  TableSpec odd{.name = "ODD",
                .key_field_count = 1,
                .fields = {Field("ID", UdbType::Int32),
                           FieldSpec{.name = "WEIRD", .type = static_cast<UdbType>(9), .size = 4}}};
  TableSpec plain{.name = "PLAIN", .fields = {Field("AMOUNT", UdbType::Double)}};
  for (int i = 0; i < 10; ++i) plain.rows.push_back({i * 0.5});
  description.tables = {NumberedTable("FIRST", 30, 7), plain, odd, NumberedTable("LAST", 5, 1)};
  WriteUdbFile(path, description);
  return {};
}

// The data page that holds row 11000 of table T (12000 rows, after a table A of 60 rows)
// fails its checksum: the first batch of T is committed before the reader meets it.
WrittenSource CorruptedPageSource(const std::string& path) {
  constexpr int kCorruptRow = 11000;
  UdbDescription description;
  description.password = Password();
  description.tables = {NumberedTable("A", 60, 7), NumberedTable("T", 12000, 100)};
  const uint32_t per_page = WriteUdbFile(path, description).tables[1].records_per_page;
  const uint32_t page = kCorruptRow / per_page;
  description.tables[1].damage.data_page = page;
  const TableLayout t = WriteUdbFile(path, description).tables[1];
  // Meeting the page, the reader records the cut in both head copies, links the page before it
  // to the page after it and stores the page index block again without it.
  EXPECT_NE(t.page_index, 0u);
  return {{{t.primary_head, t.primary_head + 512},
           {t.back_head, t.back_head + 512},
           {t.data_pages[page - 1], t.data_pages[page - 1] + t.page_size},
           {t.page_index, t.page_index + kPageIndexBlockSize}}};
}

using TableRows = std::vector<std::pair<std::string, int64_t>>;

// What a failed run leaves at the target's place.
enum class TargetLeft {
  kNothing,   // no file could be created (what was there stays)
  kFragment,  // the file was cut short while it was being made: no database yet
  kDatabase,  // a database that passes dbdump's check
};

struct FailedRun {
  std::string label;
  WrittenSource (*write_source)(const std::string& path);
  std::string target;
  uint64_t file_size_limit = 0;
  std::string error;  // a regular expression for what follows the tag " [ERRX] "
  TargetLeft target_left = TargetLeft::kDatabase;
  // The tables the target holds with their row counts, in catalogue order; none where the
  // point of failure depends on how the engine grows the file.
  std::optional<TableRows> tables{};
};

// The engine names the file and the system's reason when the file cannot grow.
const std::string kFileTooLarge =
    R"(EABSException: Cannot Truncate File 'target\.db' to \d+ bytes\. ErrorCode:27\. )"
    R"(ErrorMessage: File too large - Native error: 30370)";
// While a row is stored, the disk record store turns the same failure into a failed insert,
// which the dataset reports without the reason.
const std::string kFileTooLargeOrRowNotAdded =
    "(" + kFileTooLarge + "|EABSEngineError: Voreruza Zizavu Error # -1 Error adding record)";

const FailedRun kFailedRuns[] = {
    {.label = "unsupported field type after two tables",
     .write_source = UnsupportedTypeSource,
     .target = "target.db",
     .error = R"(EAssertionFailed: TdbUpTo70500\.UDBType2DBType: unsupported field type )"
              R"(\(upto70500, line 286\))",
     .tables = TableRows{{"FIRST", 0}, {"PLAIN", 0}}},
    {.label = "corrupted page after the first batch",
     .write_source = CorruptedPageSource,
     .target = "target.db",
     .error = R"(EUdbError: Page is corrupted, file: source\.udb, table: T)",
     .tables = TableRows{{"A", 60}, {"T", 10000}}},
    {.label = "file size limit while creating the database file",
     .write_source = IntactSource,
     .target = "target.db",
     .file_size_limit = 1024,
     .error = kFileTooLarge,
     .target_left = TargetLeft::kFragment},
    {.label = "file size limit while creating tables",
     .write_source = IntactSource,
     .target = "target.db",
     .file_size_limit = 64 * 1024,
     .error = kFileTooLarge},
    {.label = "file size limit while saving batches",
     .write_source = IntactSource,
     .target = "target.db",
     .file_size_limit = 1024 * 1024,
     .error = kFileTooLargeOrRowNotAdded},
    {.label = "target directory missing",
     .write_source = IntactSource,
     .target = "missing/target.db",
     .error = R"(EABSException: Cannot create file: 'missing/target\.db' .*No such file or )"
              R"(directory - Native error: 30361)",
     .target_left = TargetLeft::kNothing},
    {.label = "target names a directory",
     .write_source = IntactSource,
     .target = "directory",
     .error = R"(EABSException: Cannot create file: 'directory' .*Is a directory - Native error: )"
              R"(30361)",
     .target_left = TargetLeft::kNothing},
    {.label = "target directory is a file",
     .write_source = IntactSource,
     .target = "plain.txt/target.db",
     .error = R"(EABSException: Cannot create file: 'plain\.txt/target\.db' .*Not a directory )"
              R"(- Native error: 30361)",
     .target_left = TargetLeft::kNothing},
};

void PrintTo(const FailedRun& run, std::ostream* out) {
  *out << run.label;
}

std::vector<std::string> Lines(const std::string& text, const std::string& ending) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find(ending, start)) != std::string::npos;
       start = end + ending.size()) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string FirstLines(const std::string& text, size_t count) {
  size_t end = 0;
  for (size_t i = 0; i < count && end != std::string::npos; ++i) {
    end = text.find('\n', end);
    if (end != std::string::npos) ++end;
  }
  return text.substr(0, end);
}

// Where `after` differs from `before` outside the ranges a repair may rewrite; "" when nowhere.
std::string UnexpectedChange(const std::string& before, const std::string& after,
                             const std::vector<ByteRange>& repairable) {
  if (after.size() < before.size() || (after.size() > before.size() && repairable.empty())) {
    return "size " + std::to_string(before.size()) + " became " + std::to_string(after.size());
  }
  for (uint64_t at = 0; at < before.size(); ++at) {
    if (before[at] == after[at]) continue;
    bool allowed = false;
    for (const ByteRange& range : repairable) allowed |= at >= range.begin && at < range.end;
    if (!allowed) return "byte " + std::to_string(at);
  }
  return "";
}

class FailedRunTest : public ::testing::TestWithParam<FailedRun> {
 protected:
  ProgramResult Run(const char* program, const std::vector<std::string>& arguments,
                    const ProgramOptions& options = {}) {
    return RunProgram(program, arguments, directory_.path(), options);
  }

  // The tables of the target and their row counts from dbdump's catalogue.
  TableRows TargetTables(const std::string& target) {
    const ProgramResult catalogue = Run(DBDUMP_BINARY, {target});
    EXPECT_EQ(catalogue.exit_code, 0) << catalogue.errors;
    TableRows tables;
    const std::regex line(R"(^Table ([^:]+): records (\d+)$)", std::regex::multiline);
    const std::string& text = catalogue.output;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
      tables.emplace_back((*it)[1], std::stoll((*it)[2]));
    }
    return tables;
  }

  // The committed rows of every table are the first rows of the source table, value for value.
  void ExpectCommittedRows(const std::string& target, const TableRows& tables) {
    for (const auto& [table, rows] : tables) {
      SCOPED_TRACE(table);
      const ProgramResult source = Run(UDBDUMP_BINARY, {kSource, "--table", table});
      const ProgramResult copied = Run(DBDUMP_BINARY, {target, "--table", table});
      ASSERT_EQ(source.exit_code, 0) << source.errors;
      ASSERT_EQ(copied.exit_code, 0) << copied.errors;
      EXPECT_EQ(std::count(copied.output.begin(), copied.output.end(), '\n'), rows + 1);
      EXPECT_EQ(copied.output, FirstLines(source.output, static_cast<size_t>(rows) + 1));
    }
  }

  TempDirectory directory_;
};

TEST_P(FailedRunTest, EndsWithOneErrorLineAndLeavesAConsistentTarget) {
  const FailedRun& c = GetParam();
  const WrittenSource source = c.write_source(directory_.File(kSource));
  const std::string before = ReadWholeFile(directory_.File(kSource));
  WriteWholeFile(directory_.File("plain.txt"), "a file, not a directory");
  ASSERT_EQ(mkdir(directory_.File("directory").c_str(), 0755), 0);
  WriteWholeFile(directory_.File("directory/inside.txt"), "a file in a directory");

  const ProgramResult result =
      Run(TABSHIFT_BINARY, {std::string("iFileName=") + kSource, "oFileName=" + c.target},
          ProgramOptions{.file_size_limit = c.file_size_limit});

  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_code, 1) << result.output << result.errors;
  // The program itself writes nothing there; a sanitizer's report ends with the same exit code.
  EXPECT_EQ(result.errors, "");
  const std::vector<std::string> console = Lines(result.output, "\n");
  ASSERT_FALSE(console.empty());
  EXPECT_TRUE(std::regex_match(console.back(), std::regex(kStamp + " \\[ERRX\\] " + c.error)))
      << console.back();
  const std::string log_name = "tabshift." + std::to_string(result.pid) + ".log";
  const std::vector<std::string> log = Lines(ReadWholeFile(directory_.File(log_name)), "\r\n");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), console.back());

  const std::string after = ReadWholeFile(directory_.File(kSource));
  EXPECT_EQ(UnexpectedChange(before, after, source.repairable), "");
  EXPECT_EQ(ReadWholeFile(directory_.File("plain.txt")), "a file, not a directory");
  EXPECT_EQ(ReadWholeFile(directory_.File("directory/inside.txt")), "a file in a directory");

  struct stat status {};
  if (c.target_left == TargetLeft::kNothing) {
    const bool found = stat(directory_.File(c.target).c_str(), &status) == 0;
    EXPECT_FALSE(found && S_ISREG(status.st_mode));
    return;
  }
  ASSERT_EQ(stat(directory_.File(c.target).c_str(), &status), 0);
  if (c.target_left == TargetLeft::kFragment) return;
  const ProgramResult check = Run(DBDUMP_BINARY, {c.target, "--check"});
  EXPECT_EQ(check.exit_code, 0) << check.output << check.errors;
  if (!c.tables) return;
  ASSERT_EQ(TargetTables(c.target), *c.tables);
  ExpectCommittedRows(c.target, *c.tables);
}

// A second conversion into the target a first one is still writing: creating the target would
// delete the file from under the first run, which would then report a target that is gone.
TEST(TargetInUseTest, ASecondRunIsRefusedAndTheFirstCompletesItsTarget) {
  TempDirectory directory;
  IntactSource(directory.File("first.udb"));
  UdbDescription second_description;
  second_description.password = Password();
  second_description.tables = {NumberedTable("OTHER", 20, 3)};
  WriteUdbFile(directory.File("second.udb"), second_description);
  const std::string second_before = ReadWholeFile(directory.File("second.udb"));
  StartedProgram first(TABSHIFT_BINARY, {"iFileName=first.udb", "oFileName=target.db"},
                       directory.path());
  // Held still in its first batch's save, with the target open.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (first.OutputSoFar().find("] Save table ") == std::string::npos) {
    ASSERT_EQ(first.OutputSoFar().find("[ERRX]"), std::string::npos) << first.OutputSoFar();
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << first.OutputSoFar();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  first.Signal(SIGSTOP);
  const ProgramResult second = RunProgram(
      TABSHIFT_BINARY, {"iFileName=second.udb", "oFileName=target.db"}, directory.path());
  first.Signal(SIGCONT);

  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.errors, "");
  const std::vector<std::string> console = Lines(second.output, "\n");
  ASSERT_FALSE(console.empty());
  EXPECT_TRUE(std::regex_match(
      console.back(), std::regex(kStamp + R"( \[ERRX\] Exception: oFileName names a file in use )"
                                          R"(by another process: 'target\.db')")))
      << console.back();
  EXPECT_EQ(ReadWholeFile(directory.File("second.udb")), second_before);

  const ProgramResult completed = first.Wait();
  ASSERT_EQ(completed.exit_code, 0) << completed.output << completed.errors;
  const ProgramResult check = RunProgram(DBDUMP_BINARY, {"target.db", "--check"}, directory.path());
  EXPECT_EQ(check.exit_code, 0) << check.output << check.errors;
  const ProgramResult source = RunProgram(UDBDUMP_BINARY, {"first.udb", "--all"}, directory.path());
  const ProgramResult target = RunProgram(DBDUMP_BINARY, {"target.db", "--all"}, directory.path());
  ASSERT_GT(target.output.size(), source.output.size());
  EXPECT_TRUE(target.output.starts_with(source.output));
}

INSTANTIATE_TEST_SUITE_P(Conversion, FailedRunTest, ::testing::ValuesIn(kFailedRuns), ByLabel());

}  // namespace
}  // namespace tabshift::testing
