/*
 * Checks that IsSameFile compares file identity rather than path text or content. Spelling
 * variants with "/./" or "//", a hard link and a symbolic link all count as the same file. A
 * second file with equal bytes and missing paths do not.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/FileIdentity.h"
#include "support/TempDirectory.h"

namespace tabshift::platform {
namespace {

using testing::TempDirectory;
using testing::WriteWholeFile;

class FileIdentityTest : public ::testing::Test {
 protected:
  // Builds two files with equal content, a hard link to a.udb, and a relative symlink that
  // resolves against the link's own directory.
  FileIdentityTest() {
    WriteWholeFile(directory.File("a.udb"), "same bytes");
    WriteWholeFile(directory.File("b.udb"), "same bytes");
    EXPECT_EQ(link(directory.File("a.udb").c_str(), directory.File("hard.udb").c_str()), 0);
    EXPECT_EQ(symlink("a.udb", directory.File("soft.udb").c_str()), 0);
  }
  TempDirectory directory;
};

TEST_F(FileIdentityTest, NamesOfOneFileAreTheSameFileWhateverTheirSpelling) {
  const std::string a = directory.File("a.udb");
  EXPECT_TRUE(IsSameFile(a, a));
  EXPECT_TRUE(IsSameFile(a, directory.path() + "/./a.udb"));
  EXPECT_TRUE(IsSameFile(a, directory.path() + "//a.udb"));
  EXPECT_TRUE(IsSameFile(a, directory.File("hard.udb")));
  EXPECT_TRUE(IsSameFile(directory.File("soft.udb"), a));
}

TEST_F(FileIdentityTest, DifferentOrMissingFilesAreNot) {
  const std::string a = directory.File("a.udb");
  EXPECT_FALSE(IsSameFile(a, directory.File("b.udb")));  // equal content is not identity
  EXPECT_FALSE(IsSameFile(a, directory.File("missing.abs")));
  // A missing path is not the same file even as itself, so IsSameFile returns false when a path
  // cannot be resolved.
  EXPECT_FALSE(IsSameFile(directory.File("missing.abs"), directory.File("missing.abs")));
}

}  // namespace
}  // namespace tabshift::platform
