/*
 * Tests the platform helpers. They cover path splitting and extension changes, FindFiles and
 * DeleteFile, and process facts such as the executable name, the process id, memory, disk and
 * clock. Random32 must give different values in a forked child than in its parent, and NewGuidText
 * must give a braced version-4 text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

#include "platform/FileSystem.h"
#include "platform/System.h"
#include "support/TempDirectory.h"

namespace tabshift::platform {
namespace {

// A name with no extension gets the new one appended, and a dot in a directory name is not taken
// for an extension.
TEST(FileNameTest, PathPartsAndExtensions) {
  EXPECT_EQ(ExtractFileName("/usr/bin/tabshift"), "tabshift");
  EXPECT_EQ(ExtractFilePath("/usr/bin/tabshift"), "/usr/bin/");
  EXPECT_EQ(ExtractFilePath("tabshift"), "");
  EXPECT_EQ(ChangeFileExt("tabshift.exe", ".4711.log"), "tabshift.4711.log");
  EXPECT_EQ(ChangeFileExt("tabshift", ".4711.log"), "tabshift.4711.log");
  EXPECT_EQ(ChangeFileExt("/a.b/tabshift", ".x"), "/a.b/tabshift.x");
}

// The directory "dir.tape" matches the pattern but is left out, and "notanumber.tape" is kept
// because the pattern only looks at the suffix.
TEST(FileSystemTest, FindFilesMatchesPlainFilesOnly) {
  tabshift::testing::TempDirectory directory;
  tabshift::testing::WriteWholeFile(directory.File("00000007.tape"), "");
  tabshift::testing::WriteWholeFile(directory.File("notanumber.tape"), "");
  tabshift::testing::WriteWholeFile(directory.File("other.txt"), "");
  ASSERT_EQ(mkdir(directory.File("dir.tape").c_str(), 0755), 0);
  EXPECT_EQ(FindFiles(directory.path(), "*.tape"),
            (std::vector<std::string>{"00000007.tape", "notanumber.tape"}));
  // A missing directory gives an empty list rather than an error.
  EXPECT_TRUE(FindFiles(directory.File("missing"), "*").empty());
}

TEST(FileSystemTest, DeleteReportsMissingFiles) {
  tabshift::testing::TempDirectory directory;
  const std::string path = directory.File("x");
  tabshift::testing::WriteWholeFile(path, "1");
  EXPECT_TRUE(DeleteFile(path));
  int error = 0;
  // The optional out parameter receives errno when deleting fails; here the file is already gone,
  // so it gets ENOENT.
  EXPECT_FALSE(DeleteFile(path, &error));
  EXPECT_EQ(error, ENOENT);
}

TEST(SystemTest, ProcessFacts) {
  // The name of the test binary this test is built into.
  EXPECT_EQ(ExtractFileName(ExecutablePath()), "platform_tests");
  EXPECT_EQ(ProcessId(), static_cast<uint32_t>(getpid()));
  const MemoryStatus memory = QueryMemoryStatus();
  EXPECT_GT(memory.available_physical, 0u);
  EXPECT_LE(memory.available_physical, memory.total_physical);
  EXPECT_GT(DiskFreeBytes("/"), 0);
  const LocalTime now = CurrentLocalTime();
  EXPECT_GE(now.year, 2020);
  EXPECT_LT(now.hour, 24);
  const uint64_t before = TickCount();
  SleepMilliseconds(5);
  // The check allows one unit less than the sleep.
  EXPECT_GE(TickCount(), before + 4);
  // A generator that returned a fixed value c would give c^c == 0 on both sides, and the test
  // would fail.
  EXPECT_NE(Random32() ^ Random32(), Random32() ^ Random32());  // not constant
}

// Processes forked from one another draw different numbers, or two of them backing off from a
// lock would keep colliding.
TEST(SystemTest, AForkedChildDrawsOtherRandomNumbersThanItsParent) {
  // Draws once before forking so that the generator's state already exists in the parent and is
  // copied into the child.
  Random32();
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::array<uint32_t, 4> drawn{};
    for (uint32_t& value : drawn) value = Random32();
    const bool sent = write(channel[1], drawn.data(), sizeof drawn) == sizeof drawn;
    // _exit leaves the child without running exit handlers or flushing stdio buffers copied from
    // the parent, so gtest output is not written twice.
    _exit(sent ? 0 : 1);
  }
  // The parent closes its copy of the write end; only the child writes to the pipe.
  close(channel[1]);
  std::array<uint32_t, 4> from_child{};
  ASSERT_EQ(read(channel[0], from_child.data(), sizeof from_child), ssize_t{sizeof from_child});
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  std::array<uint32_t, 4> from_parent{};
  for (uint32_t& value : from_parent) value = Random32();
  EXPECT_NE(from_child, from_parent);
}

TEST(System, GuidTextIsBracedUpperCaseVersion4AndNew) {
  const std::string guid = NewGuidText();
  // 38 characters: 32 hex digits, 4 dashes and 2 braces.
  ASSERT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(guid.back(), '}');
  for (size_t i : {9u, 14u, 19u, 24u}) EXPECT_EQ(guid[i], '-') << i;
  // Index 15 is the first hex digit after the second dash. Index 20, after the third dash, must be
  // 8, 9, A or B.
  EXPECT_EQ(guid[15], '4');                                          // version 4
  EXPECT_NE(std::string("89AB").find(guid[20]), std::string::npos);  // the variant bits
  EXPECT_EQ(guid.find_first_not_of("{}-0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(NewGuidText(), guid);
}

}  // namespace
}  // namespace tabshift::platform
