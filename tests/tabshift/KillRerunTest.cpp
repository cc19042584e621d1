// A conversion killed with SIGKILL at moments spread over a whole run, then run again to the
// end: every second run leaves the target an uninterrupted run leaves, table by table and BLOB
// by BLOB, and that target passes dbdump's check. The source is intact, so the reader never
// repairs it, and it stays byte for byte as it was through every killed run.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SyntheticSet.h"
#include "UpgradePassword.h"
#include "support/ProgramRun.h"
#include "support/TempDirectory.h"

namespace tabshift::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSource = "source.udb";
constexpr const char* kTarget = "target.db";

// KILL_POINTS from the build (fewer under the sanitizers), unless the environment variable
// TABSHIFT_KILL_POINTS names another count.
int KillPoints() {
  const char* configured = std::getenv("TABSHIFT_KILL_POINTS");
  if (configured != nullptr && *configured != '\0') return std::atoi(configured);
  return KILL_POINTS;
}

int SavedBatches(const std::string& console) {
  int count = 0;
  for (size_t at = 0; (at = console.find("] Save table ", at)) != std::string::npos; ++at) ++count;
  return count;
}

// The first line where two dumps part, shortened; "" when they are equal. (A dump holds
// megabytes of hex, too much to print whole.)
std::string FirstDifference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return "";
  const auto [e, a] = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  const size_t at = static_cast<size_t>(e - expected.begin());
  const size_t line_start = expected.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = line_start == std::string::npos ? 0 : line_start + 1;
  const auto line = std::count(expected.begin(), expected.begin() + static_cast<long>(from), '\n');
  return "line " + std::to_string(line + 1) + ": expected \"" + expected.substr(from, 120) +
         "\", found \"" + actual.substr(from, 120) + "\"";
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Where in the run a kill landed.
enum Phase { kBeforeCopy, kDuringCopy, kAfterCopy, kPhaseCount };

class KillRerunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Four tables, the first of 10001 rows (two batches), BLOBs from 0 bytes to 500 KB.
    udbgen::SyntheticOptions options;
    options.rows = 10001;
    options.tables = 4;
    options.password = UnscramblePassword(kScrambledPassword);
    udbgen::WriteSyntheticFile(directory_.File(kSource), options);
    source_ = ReadWholeFile(directory_.File(kSource));
  }

  ProgramResult Run(const char* program, const std::vector<std::string>& arguments) {
    return RunProgram(program, arguments, directory_.path());
  }

  const std::vector<std::string> arguments_ = {std::string("iFileName=") + kSource,
                                               std::string("oFileName=") + kTarget};

  // One run to the end; its duration joins those the kill moments are drawn from.
  ProgramResult Convert() {
    const Clock::time_point start = Clock::now();
    ProgramResult result = Run(TABSHIFT_BINARY, arguments_);
    durations_.push_back(SecondsSince(start));
    EXPECT_EQ(result.exit_code, 0) << result.output << result.errors;
    return result;
  }

  double MedianDuration() {
    std::vector<double> sorted = durations_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }

  // Every table as CSV with the BLOBs in hex.
  std::string DumpTarget() {
    const ProgramResult dump = Run(DBDUMP_BINARY, {kTarget, "--all", "--blobs", "hex"});
    EXPECT_EQ(dump.exit_code, 0) << dump.errors;
    return dump.output;
  }

  void ExpectTargetPassesCheck() {
    const ProgramResult check = Run(DBDUMP_BINARY, {kTarget, "--check"});
    EXPECT_EQ(check.exit_code, 0) << check.output << check.errors;
  }

  // A run started on a fresh target and killed `delay` seconds later, unless it ended first.
  ProgramResult KillAfter(double delay) {
    // Whatever target is found after the kill is the killed run's own.
    std::remove(directory_.File(kTarget).c_str());
    const Clock::time_point start = Clock::now();
    StartedProgram program(TABSHIFT_BINARY, arguments_, directory_.path());
    std::this_thread::sleep_until(start + std::chrono::duration<double>(delay));
    program.Signal(SIGKILL);
    ProgramResult killed = program.Wait();
    std::remove(directory_.File("tabshift." + std::to_string(killed.pid) + ".log").c_str());
    return killed;
  }

  // Without a saved batch, the copy has begun once every table exists in the target.
  Phase PhaseOf(const ProgramResult& killed, int batches) {
    const int saved = SavedBatches(killed.output);
    if (saved == batches) return kAfterCopy;
    if (saved > 0) return kDuringCopy;
    const ProgramResult catalogue = Run(DBDUMP_BINARY, {kTarget});
    const bool all_created =
        catalogue.exit_code == 0 && catalogue.output.find("Table TOTALS: ") != std::string::npos;
    return all_created ? kDuringCopy : kBeforeCopy;
  }

  TempDirectory directory_;
  std::string source_;
  std::vector<double> durations_;
};

TEST_F(KillRerunTest, ARunAfterAKillLeavesTheTargetOfAnUninterruptedRun) {
  const ProgramResult reference_run = Convert();
  ASSERT_EQ(reference_run.exit_code, 0);
  const int batches = SavedBatches(reference_run.output);
  ASSERT_EQ(batches, 5);  // ITEMS twice, then one batch for each of the other three tables
  const std::string reference = DumpTarget();
  ASSERT_NE(reference.find("\nTABLENAME,TABLEVERS\n"), std::string::npos);
  ExpectTargetPassesCheck();

  const int points = KillPoints();
  std::mt19937 random(std::random_device{}());
  std::uniform_real_distribution<double> within(0.0, 1.0);
  int phases[kPhaseCount] = {};
  int kills = 0;
  int ended_first = 0;
  // The run is cut into `points` equal stretches and each kill lands at a random moment of its
  // own stretch. A run that ends before its kill (runs vary with the load of the machine) is
  // tried again at a random moment before the one it outlived.
  for (int point = 0; point < points && !HasFailure(); ++point) {
    double delay = MedianDuration() * (point + within(random)) / points;
    for (int attempt = 0; attempt < 5; ++attempt, delay *= within(random)) {
      const ProgramResult killed = KillAfter(delay);
      if (killed.signal == SIGKILL) {
        ++kills;
        ++phases[PhaseOf(killed, batches)];
        break;
      }
      ASSERT_EQ(killed.exit_code, 0) << killed.output << killed.errors;
      ++ended_first;
    }
    SCOPED_TRACE("rerun after kill point " + std::to_string(point));
    ASSERT_EQ(ReadWholeFile(directory_.File(kSource)), source_);
    ASSERT_EQ(Convert().exit_code, 0);
    EXPECT_EQ(FirstDifference(reference, DumpTarget()), "");
    ExpectTargetPassesCheck();
    EXPECT_EQ(ReadWholeFile(directory_.File(kSource)), source_);
  }
  std::cout << "[ kill points ] " << kills << " kills: " << phases[kBeforeCopy]
            << " before the data copy, " << phases[kDuringCopy] << " during it, "
            << phases[kAfterCopy] << " after it; " << ended_first
            << " runs ended before their kill; a whole run takes " << MedianDuration()
            << " s (median)" << std::endl;
  EXPECT_EQ(kills, points);
}

}  // namespace
}  // namespace tabshift::testing
