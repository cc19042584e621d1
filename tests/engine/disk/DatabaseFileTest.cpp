// TABSDatabaseFile: state checks, modes, errors with the caller's code, the retry after a
// failed call, lost connections and byte locks between processes.
#include <gtest/gtest.h>

#include <cerrno>

#include "engine/disk/ABSDatabaseFile.h"
#include "engine/disk/DiskTestSupport.h"
#include "support/ChildProcess.h"
#include "support/FaultInjectingEnv.h"

namespace tabshift::testing {
namespace {

struct StateCase {
  const char* label;
  bool open_first;
  std::function<void(TABSDatabaseFile&)> run;
  int32_t error;
};

class DatabaseFileStateTest : public ::testing::TestWithParam<StateCase> {};

// Names a file in a fresh directory, creates it only when `open_first` is set, and expects the
// case's call to end in exactly the case's native error code, as NativeErrorOf reports it.
TEST_P(DatabaseFileStateTest, RefusesOperationsInTheWrongState) {
  TempDirectory dir;
  TABSDatabaseFile file;
  file.SetFileName(dir.File("f"));
  if (GetParam().open_first) file.Create();
  EXPECT_EQ(NativeErrorOf([&] { GetParam().run(file); }), GetParam().error);
}

// Every call on a file never opened gives 30376, and creating or opening one already open gives
// 30377; in ReadPastEnd the fourth argument of ReadBuffer is the caller's own code, and a 1-byte
// read at offset 10 of the empty file returns it as the error.
const StateCase kStateCases[] = {
    {"ReadClosed", false,
     [](TABSDatabaseFile& f) {
       char b;
       f.ReadBuffer(0, &b, 1, 1);
     },
     30376},
    {"WriteClosed", false, [](TABSDatabaseFile& f) { f.WriteBuffer(0, "a", 1, 1); }, 30376},
    {"SizeClosed", false, [](TABSDatabaseFile& f) { f.GetSize(); }, 30376},
    {"FlushClosed", false, [](TABSDatabaseFile& f) { f.Flush(); }, 30376},
    {"LockClosed", false, [](TABSDatabaseFile& f) { f.LockByte(0); }, 30376},
    {"CloseClosed", false, [](TABSDatabaseFile& f) { f.Close(); }, 30376},
    {"CreateOpened", true, [](TABSDatabaseFile& f) { f.Create(); }, 30377},
    {"OpenOpened", true, [](TABSDatabaseFile& f) { f.Open(); }, 30377},
    {"UnknownAccess", false,
     [](TABSDatabaseFile& f) {
       f.SetAccessMode(7);
       f.Open();
     },
     30366},
    {"UnknownShare", false,
     [](TABSDatabaseFile& f) {
       f.SetShareMode(3);
       f.Open();
     },
     30367},
    {"BlankName", false,
     [](TABSDatabaseFile& f) {
       f.SetFileName("");
       f.Create();
     },
     30374},
    {"OpenMissing", false, [](TABSDatabaseFile& f) { f.Open(); }, 30364},
    {"ReadPastEnd", true,
     [](TABSDatabaseFile& f) {
       char b;
       f.ReadBuffer(10, &b, 1, 10474);
     },
     10474},
};

INSTANTIATE_TEST_SUITE_P(Cases, DatabaseFileStateTest, ::testing::ValuesIn(kStateCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Which file call fails, the errno it fails with, the operation that makes that call, and the
// native error the engine must report.
struct FailureCase {
  const char* label;
  FileCall call;
  int error;
  std::function<void(TABSDatabaseFile&)> run;
  int32_t native_error;
};

class DatabaseFileFailureTest : public ::testing::TestWithParam<FailureCase> {};

// A call that fails twice fails for good: the retry does not hide it, and the message carries
// the system's code and text.
TEST_P(DatabaseFileFailureTest, ReportsTheCallersCodeAfterTheRetry) {
  // Ten bytes are written before any fault, so the 4-byte read at offset 0 fails only through the
  // injected fault.
  TempDirectory dir;
  FaultInjectingEnv env;
  TABSDatabaseFile file(env);
  file.SetFileName(dir.File("f"));
  file.Create();
  file.WriteBuffer(0, "0123456789", 10, 1);
  // The fault hits the first two calls of its kind, so the one retry fails as well.
  env.AddFault({GetParam().call, 1, 2, GetParam().error, false});
  // Counts are reset after the setup calls, so the check below sees only the failed call and its
  // retry: 2.
  env.ResetCounts();
  try {
    GetParam().run(file);
    FAIL() << "no error";
  } catch (const EABSException& error) {
    EXPECT_EQ(error.NativeError(), GetParam().native_error);
    EXPECT_NE(std::string(error.what()).find(std::to_string(GetParam().error)), std::string::npos)
        << error.what();
  }
  EXPECT_EQ(env.Count(GetParam().call), 2);
}

// Read and write carry the caller's code (10464, 10469); Flush and SetSize take none and report
// their own (30379, 30370).
const FailureCase kFailureCases[] = {
    {"ReadIo", FileCall::Read, EIO,
     [](TABSDatabaseFile& f) {
       char b[4];
       f.ReadBuffer(0, b, 4, 10464);
     },
     10464},
    {"WriteNoSpace", FileCall::Write, ENOSPC,
     [](TABSDatabaseFile& f) { f.WriteBuffer(0, "ab", 2, 10469); }, 10469},
    {"FlushIo", FileCall::Flush, EIO, [](TABSDatabaseFile& f) { f.Flush(); }, 30379},
    {"SetSizeNoSpace", FileCall::SetSize, ENOSPC, [](TABSDatabaseFile& f) { f.SetSize(1 << 20); },
     30370},
};

INSTANTIATE_TEST_SUITE_P(Cases, DatabaseFileFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Three stages, each after cleared faults and counts: a plain retry, a retry after one reopen, and
// reopens that all fail.
TEST(DatabaseFileTest, FailedCallIsRetriedOnceAndReopensAnUnusableHandle) {
  TempDirectory dir;
  FaultInjectingEnv env;
  TABSDatabaseFile file(env);
  // A zero pause keeps the reopen attempts from waiting.
  file.SetReopenPause(0);
  file.SetFileName(dir.File("f"));
  file.Create();
  file.WriteBuffer(0, "0123456789", 10, 1);
  env.ResetCounts();
  // One failed write is hidden by the retry on the same handle.
  env.AddFault({FileCall::Write, 1, 1, EIO, false});
  file.WriteBuffer(0, "ab", 2, 1);
  EXPECT_EQ(env.Count(FileCall::Open), 0);
  // A write whose handle cannot even tell its size reopens the file before the retry.
  env.ClearFaults();
  env.ResetCounts();
  env.AddFault({FileCall::Write, 1, 1, EIO, false});
  // EBADF from the size query marks the handle unusable, so exactly one Open runs before the
  // retried write.
  env.AddFault({FileCall::Size, 1, 1, EBADF, false});
  file.WriteBuffer(2, "cd", 2, 1);
  EXPECT_EQ(env.Count(FileCall::Open), 1);
  char back[4];
  // Reading back "abcd" shows the first retried write and the one after the reopen both reached
  // the file.
  file.ReadBuffer(0, back, 4, 1);
  EXPECT_EQ(std::string(back, 4), "abcd");
  // Three failed reopens leave the file closed.
  env.ClearFaults();
  env.ResetCounts();
  env.AddFault({FileCall::Read, 1, 1, EIO, false});
  env.AddFault({FileCall::Size, 1, 1, EBADF, false});
  // Every Open fails, so after three attempts TryReadBuffer returns false instead of throwing and
  // the file is left closed.
  env.AddFault({FileCall::Open, 1, -1, ENOENT, false});
  EXPECT_FALSE(file.TryReadBuffer(0, back, 4));
  EXPECT_EQ(env.Count(FileCall::Open), 3);
  EXPECT_FALSE(file.IsOpen());
}

// The file is closed and reopened with read-write sharing so that the child process can open it
// too.
TEST(DatabaseFileTest, LocksAreExclusiveBetweenProcesses) {
  TempDirectory dir;
  TABSDatabaseFile file;
  file.SetFileName(dir.File("f"));
  file.Create();
  file.Close();
  file.SetShareMode(TABSDatabaseFile::kShareReadWrite);
  file.Open();
  ASSERT_TRUE(file.LockByte(100));
  const int seen = RunInChild([&] {
    TABSDatabaseFile other;
    other.SetFileName(dir.File("f"));
    other.SetShareMode(TABSDatabaseFile::kShareReadWrite);
    other.Open();
    // The child packs its three results into bits: 1 if it got byte 100, 2 if it sees byte 100
    // locked, 4 if it got byte 101; the expected 6 means only the parent's byte is refused.
    return (other.LockByte(100) ? 1 : 0) + (other.IsByteLocked(100) ? 2 : 0) +
           (other.LockByte(101) ? 4 : 0);
  });
  EXPECT_EQ(seen, 2 + 4);
  EXPECT_TRUE(file.UnlockByte(100));
  // Unlocking a byte this handle no longer holds returns false.
  EXPECT_FALSE(file.UnlockByte(100));
  EXPECT_FALSE(file.IsByteLocked(100));
}

struct LockErrorCase {
  const char* label;
  int error;
  bool connection_lost;
};

class LockErrorTest : public ::testing::TestWithParam<LockErrorCase> {};

// Every lock call fails with the case's errno; EIO, EBADF and ENETDOWN count as a lost connection,
// so LockByte reports the byte as locked and ConnectionLost is set, while EAGAIN and EINVAL give
// false for both.
TEST_P(LockErrorTest, LostConnectionErrorsCountAsLocked) {
  TempDirectory dir;
  FaultInjectingEnv env;
  TABSDatabaseFile file(env);
  file.SetFileName(dir.File("f"));
  file.Create();
  env.AddFault({FileCall::Lock, 1, -1, GetParam().error, false});
  EXPECT_EQ(file.LockByte(5), GetParam().connection_lost);
  EXPECT_EQ(file.ConnectionLost(), GetParam().connection_lost);
}

INSTANTIATE_TEST_SUITE_P(Errors, LockErrorTest,
                         ::testing::Values(LockErrorCase{"HeldElsewhere", EAGAIN, false},
                                           LockErrorCase{"IoError", EIO, true},
                                           LockErrorCase{"BadHandle", EBADF, true},
                                           LockErrorCase{"NetworkDown", ENETDOWN, true},
                                           LockErrorCase{"Invalid", EINVAL, false}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tabshift::testing
