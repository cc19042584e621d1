// Failures injected below the disk engine, at the file seam: every write, short write, flush,
// size change and read of a commit (and of the page changes before it) fails in turn. Each must
// end in an engine error carrying the system's code, and the file must reopen either in its
// last committed state, in the new one, or marked as needing repair; never silently wrong.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "engine/disk/DiskTestSupport.h"
#include "support/FaultInjectingEnv.h"

namespace tabshift::testing {
namespace {

constexpr int kPages = 8;
constexpr uint32_t kCommittedSeed = 100;
constexpr uint32_t kNewSeed = 200;

struct FaultKind {
  const char* label;
  FileCall call;
  int error;
  bool short_write;
};

const FaultKind kKinds[] = {
    {"WriteIo", FileCall::Write, EIO, false},
    {"WriteNoSpace", FileCall::Write, ENOSPC, false},
    {"ShortWrite", FileCall::Write, ENOSPC, true},
    {"FlushIo", FileCall::Flush, EIO, false},
    {"SetSizeNoSpace", FileCall::SetSize, ENOSPC, false},
    {"ReadIo", FileCall::Read, EIO, false},
    {"LockRefused", FileCall::Lock, EAGAIN, false},
};

// Errors whose message names no system code: a lock held elsewhere, a page that cannot be read.
bool NamesNoSystemCode(int32_t native_error) {
  return native_error == page_error::kReadFailed || native_error == 20213 ||
         native_error == 20231 || native_error == 20232;
}

// A committed database of kPages pages with seed kCommittedSeed; returns its bytes.
std::string CommittedDatabase(const std::string& path, std::vector<int32_t>& page_nos) {
  auto pages = TABSDiskPageManager::Create(path, {"pw", 0});
  for (int i = 0; i < kPages; ++i) page_nos.push_back(AddFilledPage(*pages, kCommittedSeed));
  pages->CommitSessionPages(kSession);
  pages.reset();
  return ReadWholeFile(path);
}

// Rewrites every page, adds enough pages to grow the file, deletes one, and commits with flush.
// `before_commit` runs between the changes and the commit.
void ChangeAndCommit(TABSDiskPageManager& pages, const std::vector<int32_t>& page_nos,
                     const std::function<void()>& before_commit) {
  pages.SetFlushOnCommit(true);
  pages.File().SetLockRetry(2, 0);
  for (int32_t page_no : page_nos) RewritePage(pages, page_no, kNewSeed);
  for (int i = 0; i < 12; ++i) AddFilledPage(pages, kNewSeed + 1);
  before_commit();
  pages.CommitSessionPages(kSession);
}

// The pages hold one commit's contents throughout, unless the file says it needs repair.
void ExpectOneStateOrRepair(const std::string& path, const std::vector<int32_t>& page_nos,
                            const std::string& where) {
  SCOPED_TRACE(where);
  TABSDiskOpenResult result;
  std::unique_ptr<TABSDiskPageManager> pages;
  ASSERT_EQ(NativeErrorOf([&] { pages = OpenDatabase(path, "pw", &result); }), 0);
  if (result.needs_repair) return;
  std::set<int64_t> seeds;
  for (int32_t page_no : page_nos) {
    ASSERT_EQ(NativeErrorOf([&] { seeds.insert(ReadSeed(*pages, page_no)); }), 0);
    ASSERT_TRUE(pages->FreeSpace().IsPageInUse(page_no));
  }
  ASSERT_EQ(seeds.size(), 1u);
  const int64_t seed = *seeds.begin();
  ASSERT_TRUE(seed == kCommittedSeed || seed == kNewSeed) << seed;
}

class DiskFaultTest : public ::testing::TestWithParam<FaultKind> {};

TEST_P(DiskFaultTest, EveryCallOfTheKindFailsCleanly) {
  TempDirectory dir;
  const std::string path = dir.File("fault.abs");
  std::vector<int32_t> page_nos;
  const std::string committed = CommittedDatabase(path, page_nos);
  const FaultKind kind = GetParam();
  // How many calls of the kind the changes and the commit make when nothing fails.
  int64_t in_changes = 0;
  int64_t in_commit = 0;
  {
    FaultInjectingEnv env;
    auto pages = OpenDatabase(path, "pw", nullptr, {}, env);
    env.ResetCounts();
    ChangeAndCommit(*pages, page_nos, [&] {
      in_changes = env.Count(kind.call);
      env.ResetCounts();
    });
    in_commit = env.Count(kind.call);
  }
  ASSERT_GT(in_changes + in_commit, 0);
  int cases = 0;
  for (const bool during_commit : {false, true}) {
    const int64_t calls = during_commit ? in_commit : in_changes;
    for (int64_t nth = 1; nth <= calls; ++nth) {
      const std::string where =
          std::string(during_commit ? "commit" : "changes") + " call " + std::to_string(nth);
      WriteWholeFile(path, committed);
      FaultInjectingEnv env;
      auto pages = OpenDatabase(path, "pw", nullptr, {}, env);
      const Fault fault{kind.call, nth, -1, kind.error, kind.short_write};
      if (!during_commit) {
        env.ResetCounts();
        env.AddFault(fault);
      }
      try {
        ChangeAndCommit(*pages, page_nos, [&] {
          if (!during_commit) return;
          env.ResetCounts();
          env.AddFault(fault);
        });
        ADD_FAILURE() << where << ": no error";
      } catch (const EABSException& error) {
        if (!NamesNoSystemCode(error.NativeError())) {
          EXPECT_NE(std::string(error.what()).find(std::to_string(kind.error)), std::string::npos)
              << where << ": " << error.what();
        }
      }
      // Whatever the engine still holds is dropped unwritten, as when a process fails.
      pages.reset();
      ExpectOneStateOrRepair(path, page_nos, where);
      ++cases;
    }
  }
  RecordProperty("cases", cases);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DiskFaultTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(DiskFaultTest, FailedReadsOfHeaderAndPagesReportTheirCodes) {
  TempDirectory dir;
  const std::string path = dir.File("read.abs");
  std::vector<int32_t> page_nos;
  CommittedDatabase(path, page_nos);
  struct Case {
    int64_t nth;
    int32_t error;
  };
  // Reads at open: the probe's byte, the header's start, the header, the encryption block, the
  // lock area size.
  for (const Case& c : {Case{2, 10464}, Case{3, 10464}, Case{4, 30439}, Case{5, 30442}}) {
    FaultInjectingEnv env;
    env.AddFault({FileCall::Read, c.nth, -1, EIO, false});
    EXPECT_EQ(NativeErrorOf([&] { OpenDatabase(path, "pw", nullptr, {}, env); }), c.error) << c.nth;
  }
  FaultInjectingEnv env;
  auto pages = OpenDatabase(path, "pw", nullptr, {}, env);
  env.AddFault({FileCall::Read, 1, -1, EIO, false});
  EXPECT_EQ(NativeErrorOf([&] { ReadSeed(*pages, page_nos[0]); }), 20299);
  env.ClearFaults();
  EXPECT_EQ(ReadSeed(*pages, page_nos[0]), kCommittedSeed);
}

// After a failed commit the process reads the stored pages again, and its later commits leave
// the file marked, since the failed one may have stored part of its pages.
TEST(DiskFaultTest, FailedCommitIsNeitherServedFromMemoryNorHiddenByLaterCommits) {
  TempDirectory dir;
  const std::string path = dir.File("after.abs");
  std::vector<int32_t> page_nos;
  CommittedDatabase(path, page_nos);
  FaultInjectingEnv env;
  auto pages = OpenDatabase(path, "pw", nullptr, {}, env);
  for (int32_t page_no : page_nos) RewritePage(*pages, page_no, kNewSeed);
  // The first page write fails for good (and its retry): the commit journal and the header
  // marking the commit went out before it.
  env.AddFault({FileCall::Write, 3, 2, EIO, false});
  env.ResetCounts();
  EXPECT_EQ(NativeErrorOf([&] { pages->CommitSessionPages(kSession); }), 10469);
  env.ClearFaults();
  pages->DiscardSessionPages(kSession);
  EXPECT_EQ(ReadSeed(*pages, page_nos[0]), kCommittedSeed);
  RewritePage(*pages, page_nos[1], kNewSeed + 5);
  pages->CommitSessionPages(kSession);
  EXPECT_EQ(RawHeader(path).FileState, 1);
  pages.reset();
  TABSDiskOpenResult result;
  OpenDatabase(path, "pw", &result);
  EXPECT_TRUE(result.needs_repair);
}

}  // namespace
}  // namespace tabshift::testing
