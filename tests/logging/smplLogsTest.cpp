/*
 * Tests TSimpleLogger in two parts. FormatLine builds "[hh:mm:ss] [TAG] message" lines, with one
 * tag for each level from 0 to 5. Levels 6 and 7 give the bare message. Control characters are
 * escaped, and too few arguments throw EConvertError. The LogFileTest fixture opens a log in a
 * temporary directory, captures stdout, and checks what reaches the console and the file. It also
 * checks truncation, file sharing while the log is open, and what happens when the file cannot be
 * created.
 */
#include <gtest/gtest.h>

#include <regex>

#include "framework/Exception.h"
#include "logging/smplLogs.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "support/CaseName.h"
#include "support/TempDirectory.h"

namespace tabshift {
namespace {

struct LineCase {
  const char* label;
  LogLevel level;
  const char* format;
  std::vector<std::string> arguments;
  // Matched with regex_match, so the pattern must cover the line from its first to its last
  // character.
  const char* expected;  // regular expression for the whole line
};

class FormatLineCases : public ::testing::TestWithParam<LineCase> {};

// Expands the vector into the braced list that FormatLine takes; it covers up to two arguments,
// and a third or later one is dropped.
std::string FormatWith(LogLevel level, const char* format, const std::vector<std::string>& args) {
  switch (args.size()) {
    case 0:
      return TSimpleLogger::FormatLine(level, format, {});
    case 1:
      return TSimpleLogger::FormatLine(level, format, {args[0]});
    default:
      return TSimpleLogger::FormatLine(level, format, {args[0], args[1]});
  }
}

TEST_P(FormatLineCases, BuildsTheLine) {
  const LineCase& c = GetParam();
  const std::string line = FormatWith(c.level, c.format, c.arguments);
  EXPECT_TRUE(std::regex_match(line, std::regex(c.expected))) << line;
}

// The level is given as a plain number; the expected patterns map 0..5 to the tags DEBX, LOGX,
// PRGX, WRNX, ERRX and VERX. The "PercentWithoutArguments" case shows that "%d" stays as written
// when no argument is passed.
INSTANTIATE_TEST_SUITE_P(
    Levels, FormatLineCases,
    ::testing::Values(
        LineCase{"Debug", 0, "m", {}, R"(\[\d\d:\d\d:\d\d\] \[DEBX\] m)"},
        LineCase{"Info", 1, "m", {}, R"(\[\d\d:\d\d:\d\d\] \[LOGX\] m)"},
        LineCase{"Progress", 2, "000", {}, R"(\[\d\d:\d\d:\d\d\] \[PRGX\] 000)"},
        LineCase{"Warning", 3, "m", {}, R"(\[\d\d:\d\d:\d\d\] \[WRNX\] m)"},
        LineCase{"ErrorWithArguments",
                 4,
                 "%s: %s",
                 {"Exception", "boom"},
                 R"(\[\d\d:\d\d:\d\d\] \[ERRX\] Exception: boom)"},
        LineCase{"Version", 5, "0.0.1.1", {}, R"(\[\d\d:\d\d:\d\d\] \[VERX\] 0\.0\.1\.1)"},
        LineCase{"BareAtLevel6", 6, "bare", {}, "bare"},
        LineCase{"BareAtLevel7WithArgument", 7, "bare %s", {"x"}, "bare x"},
        LineCase{"PercentWithoutArguments", 1, "100%d", {}, R"(\[\d\d:\d\d:\d\d\] \[LOGX\] 100%d)"},
        LineCase{"ArgumentWithBlanks",
                 1,
                 "  iFileName = %s",
                 {"a b.udb"},
                 R"(\[\d\d:\d\d:\d\d\] \[LOGX\]   iFileName = a b\.udb)"}),
    testing::ByLabel());

TEST(FormatLineTest, ControlCharactersInTheMessageAreEscaped) {
  EXPECT_TRUE(std::regex_match(
      TSimpleLogger::FormatLine(kLogError, "%s: %s", {"EUdbError", "table: A\x1B[2J\tB\x7F"}),
      std::regex(R"(\[\d\d:\d\d:\d\d\] \[ERRX\] EUdbError: table: A\\x1B\[2J\\x09B\\x7F)")));
  // Even a bare level-7 line escapes control characters, so a newline in the message cannot split
  // one log line into two.
  EXPECT_EQ(TSimpleLogger::FormatLine(7, "a\nb", {}), "a\\x0Ab");
}

TEST(FormatLineTest, TooFewArgumentsRaiseInsteadOfReadingGarbage) {
  // Two "%s" with only one argument must throw rather than format a second value from nowhere.
  EXPECT_THROW(TSimpleLogger::FormatLine(1, "%s %s", {"one"}), EConvertError);
}

class LogFileTest : public ::testing::Test {
 protected:
  testing::TempDirectory directory_;
  // Initialized after directory_ because members are built in declaration order; the path needs
  // the directory to exist first.
  std::string path_ = directory_.File("run.1.log");
};

TEST_F(LogFileTest, LinesReachConsoleAndFileWithCrLf) {
  ::testing::internal::CaptureStdout();
  TSimpleLogger::OpenLog(path_);
  Log(kLogInfo, "line %d", {7});
  // Read while the log is still open, because CloseLog deletes the file, as the "deleted" console
  // line and the FileExists check below show.
  const std::string file_while_open = testing::ReadWholeFile(path_);
  TSimpleLogger::CloseLog();
  const std::string console = ::testing::internal::GetCapturedStdout();

  // The file gets "\r\n" line ends while the console gets "\n"; only the console sees the
  // "deleted" line, since the file is gone by then.
  const std::regex expected_file(
      R"(\[\d\d:\d\d:\d\d\] \[LOGX\] Log file '.*run\.1\.log' opened\.\.\.\r\n)"
      R"(\[\d\d:\d\d:\d\d\] \[LOGX\] line 7\r\n)");
  EXPECT_TRUE(std::regex_match(file_while_open, expected_file)) << file_while_open;
  const std::regex expected_console(
      R"(\[\d\d:\d\d:\d\d\] \[LOGX\] Log file '.*run\.1\.log' opened\.\.\.\n)"
      R"(\[\d\d:\d\d:\d\d\] \[LOGX\] line 7\n)"
      R"(\[\d\d:\d\d:\d\d\] \[LOGX\] Log file '.*run\.1\.log' deleted\n)");
  EXPECT_TRUE(std::regex_match(console, expected_console)) << console;
  EXPECT_FALSE(platform::FileExists(path_));
  EXPECT_EQ(TSimpleLogger::FileName(), "");
}

TEST_F(LogFileTest, OpeningTruncatesAnExistingFile) {
  // The file is pre-filled with 1000 'x' bytes; opening must truncate it rather than append to it
  // or overwrite only its start.
  testing::WriteWholeFile(path_, std::string(1000, 'x'));
  ::testing::internal::CaptureStdout();
  TSimpleLogger::OpenLog(path_);
  const std::string content = testing::ReadWholeFile(path_);
  TSimpleLogger::CloseLog();
  ::testing::internal::GetCapturedStdout();
  // Only the opening line is left; the directory name itself may contain an 'x'.
  EXPECT_EQ(content.front(), '[');
  EXPECT_EQ(content.find("xxxx"), std::string::npos);
}

// The log holds its file so that a second reader opens it but a second writer is refused.
TEST_F(LogFileTest, OtherWritersAreKeptOutReadersLetIn) {
  ::testing::internal::CaptureStdout();
  TSimpleLogger::OpenLog(path_);
  platform::File reader;
  platform::File writer;
  const bool reader_opened =
      reader.Open(path_, platform::FileAccess::Read, platform::FileShare::ReadWrite,
                  platform::FileCreation::OpenExisting);
  const bool writer_opened =
      writer.Open(path_, platform::FileAccess::Write, platform::FileShare::ReadWrite,
                  platform::FileCreation::OpenExisting);
  reader.Close();
  TSimpleLogger::CloseLog();
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(reader_opened);
  EXPECT_FALSE(writer_opened);
}

TEST_F(LogFileTest, UncreatableFileRaisesAndLeavesNoLogOpen) {
  ::testing::internal::CaptureStdout();
  // The parent directory does not exist, so creating the file fails.
  EXPECT_THROW(TSimpleLogger::OpenLog(directory_.File("missing/run.log")), EFCreateError);
  // After the failed open, Log still writes to the console, which shows that no half-open log is
  // left behind.
  Log(kLogInfo, "after");
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("after"), std::string::npos);
}

}  // namespace
}  // namespace tabshift
