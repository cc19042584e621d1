// Crash consistency: a child process commits in a loop and is killed (SIGKILL) at a chosen
// write, flush or size change, or after a random short time. The file it leaves must open in
// the last commit the child completed or the one it was writing, or be marked as needing
// repair; never with an unreadable header, never with a page whose check fails while the file
// claims to be consistent. TABSHIFT_CRASH_POINTS sets how many kills to run (default 200).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <set>

#include "engine/disk/DiskTestSupport.h"
#include "platform/System.h"
#include "support/FaultInjectingEnv.h"

namespace tabshift::testing {
namespace {

constexpr int kPages = 10;
constexpr int kGenerations = 6;

int CrashPoints() {
  const char* text = std::getenv("TABSHIFT_CRASH_POINTS");
  const int points = text == nullptr ? 0 : std::atoi(text);
  return points > 0 ? points : 200;
}

// One generation: every page gets the generation as its seed, a page is added and the one
// added before is deleted, so the free space pages change too; the commit is flushed.
void CommitGeneration(TABSDiskPageManager& pages, const std::vector<int32_t>& page_nos,
                      uint32_t generation, int32_t& extra) {
  for (int32_t page_no : page_nos) RewritePage(pages, page_no, generation);
  if (extra >= 0) pages.DeletePage(kSession, extra);
  extra = AddFilledPage(pages, generation);
  pages.CommitSessionPages(kSession);
}

// Runs the generations in a child that reports each completed one through `report` and is
// killed at the `kill_at`th changing call (0: never).
void RunChild(const std::string& path, const std::vector<int32_t>& page_nos, int64_t kill_at,
              int report, bool endless) {
  FaultInjectingEnv env;
  env.SetSkipFlush(true);
  int64_t changing_calls = 0;
  env.SetHook([&](FileCall call, int64_t) {
    if (call != FileCall::Write && call != FileCall::Flush && call != FileCall::SetSize) return;
    if (++changing_calls == kill_at) raise(SIGKILL);
  });
  try {
    auto pages = OpenDatabase(path, "pw", nullptr, {}, env);
    pages->SetFlushOnCommit(!endless);
    int32_t extra = -1;
    for (uint32_t generation = 1; endless || generation <= kGenerations; ++generation) {
      CommitGeneration(*pages, page_nos, generation, extra);
      if (write(report, &generation, sizeof generation) != sizeof generation) _exit(3);
    }
  } catch (...) {
    _exit(2);
  }
  _exit(0);
}

struct Outcome {
  bool needs_repair = false;
  uint32_t generation = 0;
};

void CheckFile(const std::string& path, const std::vector<int32_t>& page_nos,
               uint32_t last_reported, Outcome& outcome) {
  TABSDiskOpenResult result;
  std::unique_ptr<TABSDiskPageManager> pages;
  ASSERT_EQ(NativeErrorOf([&] { pages = OpenDatabase(path, "pw", &result); }), 0);
  outcome.needs_repair = result.needs_repair;
  if (result.needs_repair) return;
  std::set<int64_t> seeds;
  for (int32_t page_no : page_nos) {
    ASSERT_EQ(NativeErrorOf([&] { seeds.insert(ReadSeed(*pages, page_no)); }), 0);
  }
  ASSERT_EQ(seeds.size(), 1u);
  const int64_t seed = *seeds.begin();
  ASSERT_TRUE(seed == last_reported || seed == last_reported + 1)
      << "seed " << seed << " after generation " << last_reported;
  outcome.generation = static_cast<uint32_t>(seed);
}

TEST(DiskCrashTest, KilledCommitLeavesACommittedStateOrNeedsRepair) {
  TempDirectory dir;
  const std::string path = dir.File("crash.abs");
  std::vector<int32_t> page_nos;
  {
    auto pages = TABSDiskPageManager::Create(path, {"pw", 0});
    for (int i = 0; i < kPages; ++i) page_nos.push_back(AddFilledPage(*pages, 0));
    pages->CommitSessionPages(kSession);
  }
  const std::string initial = ReadWholeFile(path);
  // How many changing calls the generations make without a kill.
  int64_t total_calls = 0;
  {
    FaultInjectingEnv env;
    env.SetSkipFlush(true);
    auto pages = OpenDatabase(path, "pw", nullptr, {}, env);
    pages->SetFlushOnCommit(true);
    int32_t extra = -1;
    for (uint32_t generation = 1; generation <= kGenerations; ++generation) {
      CommitGeneration(*pages, page_nos, generation, extra);
    }
    total_calls =
        env.Count(FileCall::Write) + env.Count(FileCall::Flush) + env.Count(FileCall::SetSize);
  }
  const int points = CrashPoints();
  std::mt19937 random(platform::Random32());
  int repaired = 0;
  for (int point = 0; point < points; ++point) {
    // Most kills hit a chosen call in turn; every fourth one hits a random moment.
    const bool timed = point % 4 == 3;
    const int64_t kill_at = timed ? 0 : 1 + (point * 3 / 4) % total_calls;
    WriteWholeFile(path, initial);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      RunChild(path, page_nos, kill_at, report[1], timed);
    }
    close(report[1]);
    if (timed) {
      platform::SleepMilliseconds(1 + random() % 20);
      kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    uint32_t last = 0;
    uint32_t generation = 0;
    while (read(report[0], &generation, sizeof generation) == sizeof generation) last = generation;
    close(report[0]);
    Outcome outcome;
    const std::string where = "kill point " + std::to_string(point) +
                              (timed ? " (timed)" : " at call " + std::to_string(kill_at));
    SCOPED_TRACE(where);
    if (!timed && kill_at <= total_calls) {
      ASSERT_TRUE(WIFSIGNALED(status)) << "the child was not killed";
    }
    CheckFile(path, page_nos, last, outcome);
    if (HasFatalFailure()) return;
    if (outcome.needs_repair) ++repaired;
  }
  RecordProperty("kill_points", points);
  RecordProperty("needs_repair", repaired);
  std::cout << "[ crash    ] " << points << " kill points, " << repaired
            << " left the file needing repair\n";
}

}  // namespace
}  // namespace tabshift::testing
