/*
 * Runs the tabshift program as a child process in a fresh temporary directory and checks its
 * console output, its log file and the files it leaves behind. Each ProgramTest owns a
 * TempDirectory. Run starts the binary with that directory as its working directory, so relative
 * names in the arguments and the log named after the child's pid all land there. Console lines end
 * in \n and log lines in \r\n. Lines splits either kind, and Matches together with kStamp and
 * Escaped compares one line against a pattern whose fixed text is taken literally. RefusedRunTest
 * drives refused runs from a table of cases, and the last test reads a converted file back through
 * the disk engine.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "UdbWriter.h"
#include "engine/access/ABSMainDatabase.h"
#include "engine/access/ABSMainTable.h"
#include "framework/Stream.h"
#include "platform/FileSystem.h"
#include "support/ProgramRun.h"
#include "support/TempDirectory.h"
#include "tabshift/upto70500.h"

namespace tabshift {
namespace {

using testing::ProgramResult;
using testing::ReadWholeFile;
using testing::RunProgram;
using testing::TempDirectory;

// Regex text for the bracketed clock time that opens each line checked here, such as [09:05:31].
// It is kept as text so it can be prefixed to a longer pattern.
const std::string kStamp = R"(\[\d\d:\d\d:\d\d\])";
// The usage message expected after "Exception: ". It must go through Escaped before it is put into
// a pattern, because its dots are regex metacharacters.
const std::string kUsage = "Usage: tabshift.exe iFileName=\"tillo.udb\" oFileName=\"tillo.abs\"";

// Splits text at each occurrence of ending and drops the ending. The text must end with ending;
// otherwise a non-fatal failure is recorded and the trailing piece is lost. For example,
// "a\r\nb\r\n" with "\r\n" gives {"a", "b"} and start ends at 6, the size; "a\nb" gives {"a"} and
// fails the check.
std::vector<std::string> Lines(const std::string& text, const std::string& ending) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find(ending, start)) != std::string::npos;
       start = end + ending.size()) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "unterminated last line";
  return lines;
}

// This is a whole-line match: regex_match fails if any character before or after the pattern is
// left over, so each pattern must cover the entire line.
bool Matches(const std::string& line, const std::string& pattern) {
  return std::regex_match(line, std::regex(pattern));
}

// Puts a backslash before every regex metacharacter ($& is the matched character), so literal text
// such as a file name can be embedded in a pattern. For example, "a.udb" becomes "a\.udb".
std::string Escaped(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

class ProgramTest : public ::testing::Test {
 protected:
  ProgramResult Run(const std::vector<std::string>& arguments) {
    // The temporary directory is the child's working directory, so relative names in the arguments
    // and the log file resolve inside it.
    return RunProgram(TABSHIFT_BINARY, arguments, directory_.path());
  }
  std::string LogName(const ProgramResult& result) const {
    // The program names its log after its own process id, which RunProgram reports as result.pid.
    return "tabshift." + std::to_string(result.pid) + ".log";
  }
  std::string LogFile(const ProgramResult& result) const {
    return ReadWholeFile(directory_.File(LogName(result)));
  }

  TempDirectory directory_;
};

TEST_F(ProgramTest, NoParametersIsAUsageErrorAndTheLogStays) {
  const ProgramResult result = Run({});
  EXPECT_EQ(result.exit_code, 1);
  const auto console = Lines(result.output, "\n");
  // Expected lines: the version, the log-opened line, then the usage error.
  ASSERT_EQ(console.size(), 3u) << result.output;
  EXPECT_TRUE(Matches(console[0], kStamp + R"( \[VERX\] 0\.0\.1\.1)"));
  EXPECT_TRUE(Matches(console[1], kStamp + " \\[LOGX\\] Log file '" + Escaped(LogName(result)) +
                                      "' opened\\.\\.\\."));
  EXPECT_TRUE(Matches(console[2], kStamp + " \\[ERRX\\] Exception: " + Escaped(kUsage)));

  const auto log = Lines(LogFile(result), "\r\n");
  ASSERT_EQ(log.size(), 2u);  // never the version line
  // The log repeats the console lines character for character, timestamps included, and differs
  // only in its \r\n endings.
  EXPECT_EQ(log[0], console[1]);
  EXPECT_EQ(log[1], console[2]);
}

TEST_F(ProgramTest, EitherKeyMissingOrEmptyIsAUsageError) {
  // Each case lacks a usable value for one key. The value is missing, empty or only blanks, or the
  // key is written with ':' instead of '=' and so is not recognised.
  const std::vector<std::vector<std::string>> cases = {{"iFileName=a.udb"},
                                                       {"oFileName=b.abs"},
                                                       {"iFileName=a.udb", "oFileName="},
                                                       {"iFileName=   ", "oFileName=b.abs"},
                                                       {"iFileName:a.udb", "oFileName=b.abs"}};
  for (const auto& arguments : cases) {
    const ProgramResult result = Run(arguments);
    EXPECT_EQ(result.exit_code, 1);
    // arguments[0] identifies the failing case in the failure message.
    EXPECT_NE(result.output.find("[ERRX] Exception: " + kUsage), std::string::npos) << arguments[0];
    // The log file is left behind even though the run ends in a usage error.
    EXPECT_TRUE(platform::FileExists(directory_.File(LogName(result))));
  }
}

TEST_F(ProgramTest, ParametersAreLoggedAndAMissingSourceFails) {
  // This shows that keys match regardless of case and of a leading '/' or '-', and that the value
  // loses its quotes and surrounding blanks. A later iFileName does not replace the first one, and
  // neither -aqtime nor a word without '=' is listed as a parameter.
  const ProgramResult result = Run({"-aqtime", "/IFILENAME=\" my source.udb \"",
                                    "-ofilename=target.abs", "iFileName=ignored.udb", "stray"});
  EXPECT_EQ(result.exit_code, 1);
  const auto log = Lines(LogFile(result), "\r\n");
  // The log lines are: log opened, "Parameters:", the two values, progress 000, then the open
  // error.
  ASSERT_EQ(log.size(), 6u) << LogFile(result);
  EXPECT_TRUE(Matches(log[1], kStamp + R"( \[LOGX\] Parameters:)"));
  EXPECT_TRUE(Matches(log[2], kStamp + R"( \[LOGX\]   iFileName = my source\.udb)"));
  EXPECT_TRUE(Matches(log[3], kStamp + R"( \[LOGX\]   oFileName = target\.abs)"));
  EXPECT_TRUE(Matches(log[4], kStamp + R"( \[PRGX\] 000)"));
  EXPECT_TRUE(
      Matches(log[5], kStamp + R"( \[ERRX\] EUdbError: Can not open file: my source\.udb)"));
  // No completion progress line appears, because the run stops at the source.
  EXPECT_EQ(result.output.find("[PRGX] 100"), std::string::npos);
  const auto console = Lines(result.output, "\n");
  // The console holds the version line followed by the six log lines, which are compared one by
  // one below.
  ASSERT_EQ(console.size(), 7u);
  for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(console[i + 1], log[i]);
}

TEST_F(ProgramTest, KeyWithoutSeparatorYieldsTheKeyItself) {
  const ProgramResult result = Run({"iFileName", "oFileName=t.abs"});
  // A bare key with no '=' takes its own name as its value.
  EXPECT_NE(LogFile(result).find("  iFileName = iFileName\r\n"), std::string::npos);
}

TEST_F(ProgramTest, UncreatableLogFileIsReportedOnTheConsole) {
  const std::string gone = directory_.File("gone");
  ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
  // The child is forked by hand rather than through RunProgram, because it must change into the
  // directory and remove it before exec.
  const pid_t child = fork();
  if (child == 0) {
    // Run from a directory that no longer exists, where nothing can be created.
    if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0) _exit(126);
    const char* argv[] = {TABSHIFT_BINARY, "iFileName=a", "oFileName=b", nullptr};
    const std::string output = directory_.File("console.txt");
    // stdout goes to a file named by absolute path in the still-existing temporary directory, so
    // the console output can be read after the child exits.
    if (!freopen(output.c_str(), "w", stdout)) _exit(126);
    execv(TABSHIFT_BINARY, const_cast<char**>(argv));
    // Exit codes 126 and 127 mark a failed setup or a failed exec, so neither can be mistaken for
    // the program's own exit code 1.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const auto console = Lines(ReadWholeFile(directory_.File("console.txt")), "\n");
  // Only the version line and the error remain; there is no log-opened line.
  ASSERT_EQ(console.size(), 2u);
  // The .+ stands for the name of the file the program tried to create.
  EXPECT_TRUE(Matches(console[1], kStamp + R"( \[ERRX\] EFCreateError: Cannot create file .+)"));
}

// A small source file set in the working directory, written with `password`.
std::string WriteSource(const TempDirectory& directory, const std::string& password) {
  using namespace tabshift::udbgen;
  UdbDescription description;
  description.password = password;
  description.tables.push_back(TableSpec{.name = "T",
                                         .key_field_count = 1,
                                         .fields = {Field("ID", UdbType::Int32)},
                                         .rows = {{int64_t{1}}, {int64_t{2}}}});
  WriteUdbFile(directory.File("source.udb"), description);
  // The returned bytes let the caller check afterwards that the run left the source byte for byte
  // as it was.
  return ReadWholeFile(directory.File("source.udb"));
}

// One refused invocation. label becomes the test name, and password is the one the source is
// written with.
struct RefusedRun {
  const char* label;
  std::vector<std::string> arguments;
  std::string password;
  std::string error;  // the message after the class name of the last line
};

class RefusedRunTest : public ProgramTest, public ::testing::WithParamInterface<RefusedRun> {};

// Every failure visible before the target is written ends with exit code 1, one clear error
// line, no target file and the source byte for byte as it was; -verify changes none of it.
TEST_P(RefusedRunTest, FailsWithOneLineAndLeavesTheSourceAsItWas) {
  const RefusedRun& c = GetParam();
  const std::string before = WriteSource(directory_, c.password);
  // link.abs (a symbolic link, whose relative target resolves inside the directory) and hard.abs
  // (a hard link) both reach source.udb. Both are made for every case, so any case can name them.
  ASSERT_EQ(symlink("source.udb", directory_.File("link.abs").c_str()), 0);
  ASSERT_EQ(link(directory_.File("source.udb").c_str(), directory_.File("hard.abs").c_str()), 0);
  const ProgramResult result = Run(c.arguments);
  EXPECT_EQ(result.exit_code, 1);
  const auto console = Lines(result.output, "\n");
  ASSERT_FALSE(console.empty());
  // Only the last console line is checked, since the lines before it differ from case to case.
  EXPECT_TRUE(Matches(console.back(), kStamp + " \\[ERRX\\] " + Escaped(c.error)))
      << console.back();
  EXPECT_EQ(ReadWholeFile(directory_.File("source.udb")), before);
  EXPECT_FALSE(platform::FileExists(directory_.File("target.abs")));
}

// SameName, SymbolicLink and HardLink reach one file through a ./ prefix, a symbolic link and a
// hard link. HardLink names the link as the source and the original as the target, so any write
// would land on source.udb.
INSTANTIATE_TEST_SUITE_P(
    Program, RefusedRunTest,
    ::testing::Values(
        RefusedRun{"WrongPassword",
                   {"iFileName=source.udb", "oFileName=target.abs", "-verify"},
                   "not the converter's",
                   "EUdbError: Wrong password, file: source.udb"},
        RefusedRun{"MissingSource",
                   {"-verify", "iFileName=missing.udb", "oFileName=target.abs"},
                   TdbUpTo70500::GetPassword(),
                   "EUdbError: Can not open file: missing.udb"},
        RefusedRun{"SameName",
                   {"iFileName=source.udb", "oFileName=./source.udb"},
                   TdbUpTo70500::GetPassword(),
                   "Exception: iFileName and oFileName name the same file: 'source.udb' and "
                   "'./source.udb'"},
        RefusedRun{"SymbolicLink",
                   {"iFileName=source.udb", "oFileName=link.abs"},
                   TdbUpTo70500::GetPassword(),
                   "Exception: iFileName and oFileName name the same file: 'source.udb' and "
                   "'link.abs'"},
        RefusedRun{"HardLink",
                   {"/verify", "iFileName=hard.abs", "oFileName=source.udb"},
                   TdbUpTo70500::GetPassword(),
                   "Exception: iFileName and oFileName name the same file: 'hard.abs' and "
                   "'source.udb'"}),
    [](const ::testing::TestParamInfo<RefusedRun>& info) { return std::string(info.param.label); });

// A complete run writes a database file that this process opens with the disk engine: every
// row in the order of the source's key, BLOBs and the version table.
TEST_F(ProgramTest, ACompleteRunLeavesADatabaseFileWithEveryRow) {
  using namespace tabshift::udbgen;
  constexpr int kRows = 12345;
  TableSpec items{.name = "Items",
                  .key_field_count = 1,
                  .fields = {Field("CODE", UdbType::Int32), TextField("NAME", 20),
                             Field("DOC", UdbType::Blob)}};
  for (int i = 0; i < kRows; ++i) {
    // Codes are scattered so that the source's row order differs from key order. For example, i=1
    // gives 7919, and i=127 gives 1005713 - 1000003 = 5710.
    const int64_t code = (int64_t{i} * 7919) % 1000003;
    // Only rows whose i is a multiple of 1000 carry a BLOB, 9000 to 9006 bytes long and filled
    // with char(i).
    std::string blob = i % 1000 == 0 ? std::string(9000 + i % 7, static_cast<char>(i)) : "";
    std::string name = "n";
    // The name "n" followed by i lets the check below recover i from a row.
    name += std::to_string(i);
    items.rows.push_back({code, name, BlobValue{blob}});
  }
  UdbDescription description;
  description.password = TdbUpTo70500::GetPassword();
  description.tables = {items};
  WriteUdbFile(directory_.File("source.udb"), description);
  const ProgramResult result = Run({"iFileName=source.udb", "oFileName=target.abs"});
  ASSERT_EQ(result.exit_code, 0) << result.output;

  // The database and the table are joined by the name "check", which is set on both objects.
  TABSDatabase database(nullptr);
  database.SetDatabaseName("check");
  database.SetDatabaseFileName(directory_.File("target.abs"));
  database.SetPassword(TdbUpTo70500::GetPassword());
  database.SetSilentMode(true);
  TABSTable table(nullptr);
  table.SetDatabaseName("check");
  table.SetTableName("Items");
  // Rows come back in this index's order, which is why the codes must rise strictly.
  table.SetIndexName("UDBSortIndex");
  table.Open();
  EXPECT_EQ(table.RecordCount(), kRows);
  int64_t previous = -1;
  int rows = 0;
  int blobs = 0;
  for (table.First(); !table.Eof(); table.Next(), ++rows) {
    const int64_t code = table.FieldByName("CODE").AsInteger();
    EXPECT_GT(code, previous);
    previous = code;
    TMemoryStream stream;
    table.FieldByName("DOC").SaveToStream(stream);
    if (stream.Size() > 0) {
      ++blobs;
      // Recovers i from NAME to know the BLOB's expected length and fill byte.
      const int i = std::stoi(table.FieldByName("NAME").AsString().substr(1));
      EXPECT_EQ(stream.Size(), static_cast<int64_t>(9000 + i % 7));
      EXPECT_EQ(static_cast<char>(stream.Memory()[0]), static_cast<char>(i));
    }
  }
  EXPECT_EQ(rows, kRows);
  // (12345 + 999) / 1000 = 13, the number of multiples of 1000 from 0 to 12000.
  EXPECT_EQ(blobs, (kRows + 999) / 1000);
  TABSTable versions(nullptr);
  versions.SetDatabaseName("check");
  versions.SetTableName("UPDATEVERSIONS");
  versions.Open();
  // The version table holds exactly one row.
  EXPECT_EQ(versions.RecordCount(), 1);
}

}  // namespace
}  // namespace tabshift
