// The file seam: the real environment behaves like platform::File, and the fault-injecting one
// fails exactly the chosen calls with the chosen error.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/FileSystemEnv.h"
#include "support/FaultInjectingEnv.h"
#include "support/TempDirectory.h"

namespace tabshift::testing {
namespace {

using platform::FileAccess;
using platform::FileCreation;
using platform::FileShare;

// Uses CreateAlways and drops the error code; callers only check for a null result.
std::unique_ptr<platform::RandomAccessFile> OpenNew(platform::FileSystemEnv& env,
                                                    const std::string& path) {
  int error = 0;
  return env.Open(path, FileAccess::ReadWrite, FileShare::ReadWrite, FileCreation::CreateAlways,
                  error);
}

TEST(FileSystemEnvTest, RealEnvironmentReadsWritesAndLocks) {
  TempDirectory dir;
  auto& env = platform::FileSystemEnv::Default();
  auto file = OpenNew(env, dir.File("a"));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->WriteAt(10, "abc", 3), 3);
  EXPECT_EQ(file->Size(), 13);
  char read[3] = {};
  EXPECT_EQ(file->ReadAt(10, read, 3), 3);
  EXPECT_EQ(std::string(read, 3), "abc");
  // The lock is on the single byte at offset 5; a second handle opened by the same process is
  // refused, so locks hold per handle and not only per process.
  EXPECT_TRUE(file->Lock(5, 1));
  auto other = [&] {
    int error = 0;
    return env.Open(dir.File("a"), FileAccess::ReadWrite, FileShare::ReadWrite,
                    FileCreation::OpenExisting, error);
  }();
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->Lock(5, 1));
  EXPECT_TRUE(file->Unlock(5, 1));
  EXPECT_TRUE(other->Lock(5, 1));
  EXPECT_TRUE(file->SetSize(4));
  EXPECT_EQ(file->Size(), 4);
  EXPECT_TRUE(file->Flush());
  int error = 0;
  // Both handles are released before Delete so the file is no longer open when it is removed.
  file.reset();
  other.reset();
  EXPECT_TRUE(env.Delete(dir.File("a"), error));
  EXPECT_FALSE(env.Exists(dir.File("a")));
}

struct FaultCase {
  const char* label;
  FileCall call;
  // Runs one call of the chosen kind on the file; used three times in a row by the test.
  std::function<bool(platform::RandomAccessFile&)> run;  // true when the call succeeded
};

class FaultInjectionTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultInjectionTest, FailsOnlyTheChosenCallWithTheChosenError) {
  TempDirectory dir;
  FaultInjectingEnv env;
  auto file = OpenNew(env, dir.File("f"));
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->WriteAt(0, "0123456789", 10), 10);
  // Resets the counts so that the setup WriteAt is not counted; otherwise the Write case would
  // count it as its first call.
  env.ResetCounts();
  // The fields are call, nth 2, times 1, EIO and no short write. Only call number 2 matches, since
  // it needs 2 <= number < 3. So the three runs succeed, fail, succeed, and the count ends at 3.
  // In the Lock case the failed Lock skips Unlock, so Unlock is never counted.
  env.AddFault({GetParam().call, 2, 1, EIO, false});
  EXPECT_TRUE(GetParam().run(*file));
  EXPECT_FALSE(GetParam().run(*file));
  EXPECT_EQ(file->LastError(), EIO);
  EXPECT_TRUE(GetParam().run(*file));
  EXPECT_EQ(env.Count(GetParam().call), 3);
}

const FaultCase kFaultCases[] = {
    {"Read", FileCall::Read,
     [](platform::RandomAccessFile& f) {
       char b[4];
       return f.ReadAt(0, b, 4) == 4;
     }},
    {"Write", FileCall::Write,
     [](platform::RandomAccessFile& f) { return f.WriteAt(0, "ab", 2) == 2; }},
    {"Size", FileCall::Size, [](platform::RandomAccessFile& f) { return f.Size() == 10; }},
    {"SetSize", FileCall::SetSize, [](platform::RandomAccessFile& f) { return f.SetSize(10); }},
    {"Flush", FileCall::Flush, [](platform::RandomAccessFile& f) { return f.Flush(); }},
    {"Lock", FileCall::Lock,
     [](platform::RandomAccessFile& f) { return f.Lock(3, 1) && f.Unlock(3, 1); }},
};

// Names each instance after its label, such as "Read" or "SetSize".
INSTANTIATE_TEST_SUITE_P(Calls, FaultInjectionTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(FaultInjectionTest, ShortWriteStoresHalfAndFailsOpensWhenAsked) {
  TempDirectory dir;
  FaultInjectingEnv env;
  // The first Write call stores half the data and reports ENOSPC. With times -1, every Open from
  // the second one on fails with EACCES, while OpenNew below is Open number 1 and passes.
  env.AddFault({FileCall::Write, 1, 1, ENOSPC, true});
  env.AddFault({FileCall::Open, 2, -1, EACCES, false});
  auto file = OpenNew(env, dir.File("f"));
  ASSERT_NE(file, nullptr);
  // A short write of 8 bytes passes length / 2 = 4 to the real file and returns what it wrote.
  EXPECT_EQ(file->WriteAt(0, "01234567", 8), 4);
  EXPECT_EQ(file->LastError(), ENOSPC);
  EXPECT_EQ(file->Size(), 4);
  int error = 0;
  EXPECT_EQ(env.Open(dir.File("f"), FileAccess::Read, FileShare::ReadWrite,
                     FileCreation::OpenExisting, error),
            nullptr);
  EXPECT_EQ(error, EACCES);
}

}  // namespace
}  // namespace tabshift::testing
