/*
 * Tests the share modes of platform::File. Each ShareCase opens a file with one access and share
 * mode, then tries a second open with another pair. The second open is tried once in the same
 * process and once in a forked child. The FileTest fixture covers the rest: refused opens that
 * leave data intact, Close releasing the claim, positional I/O, read-only handles, and the errno
 * values of each creation disposition.
 */
#include <gtest/gtest.h>

#include "platform/File.h"
#include "support/CaseName.h"
#include "support/ChildProcess.h"
#include "support/TempDirectory.h"

namespace tabshift::platform {
namespace {

using tabshift::testing::RunInChild;
using tabshift::testing::TempDirectory;

// second_opens is the expected result of the second open, given the first opener's access and
// share.
struct ShareCase {
  const char* name;
  FileAccess first_access;
  FileShare first_share;
  FileAccess second_access;
  FileShare second_share;
  bool second_opens;
};

class FileShareTest : public ::testing::TestWithParam<ShareCase> {
 protected:
  TempDirectory directory_;
  std::string path_ = directory_.File("shared.dat");
};

TEST_P(FileShareTest, SecondOpenerRespectsTheFirst) {
  const ShareCase& c = GetParam();
  File first;
  // OpenAlways creates the file when it is missing, so each case starts without any setup.
  ASSERT_TRUE(first.Open(path_, c.first_access, c.first_share, FileCreation::OpenAlways));
  File second;
  EXPECT_EQ(second.Open(path_, c.second_access, c.second_share, FileCreation::OpenExisting),
            c.second_opens);
  if (!c.second_opens) {
    // A refused open must report kSharingViolation through LastError, not a generic failure.
    EXPECT_EQ(second.LastError(), kSharingViolation);
  }
}

// The child returns 1 or 0 as its exit status; RunInChild gives -1 for an abnormal exit, which
// fails both expectations.
TEST_P(FileShareTest, AnotherProcessRespectsTheFirstToo) {
  const ShareCase& c = GetParam();
  File first;
  ASSERT_TRUE(first.Open(path_, c.first_access, c.first_share, FileCreation::OpenAlways));
  const int opened = RunInChild([&] {
    File second;
    return second.Open(path_, c.second_access, c.second_share, FileCreation::OpenExisting) ? 1 : 0;
  });
  EXPECT_EQ(opened, c.second_opens ? 1 : 0);
}

// Short aliases to keep the table rows on one line each.
constexpr auto R = FileAccess::Read;
constexpr auto W = FileAccess::Write;
constexpr auto RW = FileAccess::ReadWrite;

// In every row, the second open fails when its access is not allowed by the first's share, or when
// the first's access is not allowed by the second's share. For example, in
// WriterBlocksDenyWriteOpener the first opener writes while the second wants to deny writes, so it
// is refused. The LogFileStyle rows use write access with read sharing, as the log file does.
INSTANTIATE_TEST_SUITE_P(
    Modes, FileShareTest,
    ::testing::Values(
        ShareCase{"ShareAllThenShareAll", RW, FileShare::ReadWrite, RW, FileShare::ReadWrite, true},
        ShareCase{"ExclusiveKeepsReadersOut", RW, FileShare::None, R, FileShare::ReadWrite, false},
        ShareCase{"DenyWriteLetsReadersIn", RW, FileShare::Read, R, FileShare::ReadWrite, true},
        ShareCase{"DenyWriteKeepsWritersOut", RW, FileShare::Read, RW, FileShare::ReadWrite, false},
        ShareCase{"WriterBlocksDenyWriteOpener", RW, FileShare::ReadWrite, R, FileShare::Read,
                  false},
        ShareCase{"ReaderBlocksExclusiveOpener", R, FileShare::ReadWrite, RW, FileShare::None,
                  false},
        ShareCase{"ReadersMayDenyWriteTogether", R, FileShare::Read, R, FileShare::Read, true},
        ShareCase{"LogFileStyleLetsReaderIn", W, FileShare::Read, R, FileShare::ReadWrite, true},
        ShareCase{"LogFileStyleKeepsWriterOut", W, FileShare::Read, W, FileShare::ReadWrite,
                  false}),
    testing::ByMember<&ShareCase::name>());

class FileTest : public ::testing::Test {
 protected:
  TempDirectory directory_;
  std::string path_ = directory_.File("data.dat");
};

// The second open uses CreateAlways but is refused for sharing; the file must still hold 3 bytes,
// so the check happens before any truncation.
TEST_F(FileTest, RefusedOpenDoesNotTruncate) {
  File first;
  ASSERT_TRUE(first.Open(path_, RW, FileShare::None, FileCreation::CreateAlways));
  ASSERT_EQ(first.WriteAt(0, "abc", 3), 3);
  File second;
  EXPECT_FALSE(second.Open(path_, RW, FileShare::ReadWrite, FileCreation::CreateAlways));
  EXPECT_EQ(first.Size(), 3);
}

TEST_F(FileTest, ClosingReleasesTheSharingClaim) {
  File first;
  ASSERT_TRUE(first.Open(path_, RW, FileShare::None, FileCreation::CreateAlways));
  first.Close();
  File second;
  EXPECT_TRUE(second.Open(path_, RW, FileShare::None, FileCreation::OpenExisting));
}

// Writing 5 bytes at offset 10 of an empty file gives size 15. Reading 8 bytes at offset 12
// returns only the 3 that exist.
TEST_F(FileTest, PositionalReadWriteSizeAndTruncate) {
  File file;
  ASSERT_TRUE(file.Open(path_, RW, FileShare::ReadWrite, FileCreation::CreateNew));
  ASSERT_EQ(file.WriteAt(10, "hello", 5), 5);
  EXPECT_EQ(file.Size(), 15);
  char buffer[8] = {};
  EXPECT_EQ(file.ReadAt(12, buffer, sizeof buffer), 3);  // short read at the end
  EXPECT_EQ(std::string(buffer, 3), "llo");
  EXPECT_EQ(file.ReadAt(0, buffer, 2), 2);
  EXPECT_EQ(buffer[0], 0);  // the gap reads as zeros
  ASSERT_TRUE(file.SetSize(4));
  EXPECT_EQ(file.Size(), 4);
  EXPECT_TRUE(file.Flush());
}

TEST_F(FileTest, ReadOnlyHandleRefusesWrites) {
  {
    File create;
    ASSERT_TRUE(create.Open(path_, RW, FileShare::ReadWrite, FileCreation::CreateNew));
  }
  File file;
  ASSERT_TRUE(file.Open(path_, R, FileShare::ReadWrite, FileCreation::OpenExisting));
  // WriteAt reports failure as -1 rather than 0, and SetSize is refused on a read-only handle too.
  EXPECT_EQ(file.WriteAt(0, "x", 1), -1);
  EXPECT_FALSE(file.SetSize(10));
}

// Walks through the dispositions on one File object. OpenExisting fails with ENOENT on a missing
// file, and CreateNew fails with EEXIST on an existing one. OpenAlways keeps the content, and
// TruncateExisting empties it.
TEST_F(FileTest, CreationDispositions) {
  File file;
  EXPECT_FALSE(file.Open(path_, RW, FileShare::ReadWrite, FileCreation::OpenExisting));
  EXPECT_EQ(file.LastError(), ENOENT);
  ASSERT_TRUE(file.Open(path_, RW, FileShare::ReadWrite, FileCreation::CreateNew));
  ASSERT_EQ(file.WriteAt(0, "data", 4), 4);
  file.Close();
  EXPECT_FALSE(file.Open(path_, RW, FileShare::ReadWrite, FileCreation::CreateNew));
  EXPECT_EQ(file.LastError(), EEXIST);
  ASSERT_TRUE(file.Open(path_, RW, FileShare::ReadWrite, FileCreation::OpenAlways));
  EXPECT_EQ(file.Size(), 4);
  ASSERT_TRUE(file.Open(path_, RW, FileShare::ReadWrite, FileCreation::TruncateExisting));
  EXPECT_EQ(file.Size(), 0);
  // Opening a directory as a file fails with EISDIR.
  EXPECT_FALSE(file.Open(directory_.path(), RW, FileShare::ReadWrite, FileCreation::OpenExisting));
  EXPECT_EQ(file.LastError(), EISDIR);
}

}  // namespace
}  // namespace tabshift::platform
