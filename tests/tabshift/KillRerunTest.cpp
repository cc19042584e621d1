// A conversion killed with SIGKILL at moments spread over a whole run, then run again to the
// end: every second run leaves the target an uninterrupted run leaves, table by table and BLOB
// by BLOB, and that target passes dbdump's check. The source is intact, so the reader never
// repairs it, and it stays byte for byte as it was through every killed run. The kill moments
// are spread over a whole run: each is a random moment in one of equal stretches of an
// uninterrupted run, and with enough kill points every stretch between two console lines (the
// start, opening the target, each saved batch, the version table) gets one of its own. A moment
// is taken relative to the console line before it, so the kills follow the run's progress
// however the load of the machine stretches it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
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

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
  return count;
}

int SavedBatches(const std::string& console) {
  return Occurrences(console, "] Save table ");
}

// The first line where two dumps part, shortened; "" when they are equal. (A dump holds
// megabytes of hex, too much to print whole.)
std::string FirstDifference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return "";
  const auto parted = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  const size_t at = static_cast<size_t>(parted.first - expected.begin());
  const size_t line_start = expected.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = line_start == std::string::npos ? 0 : line_start + 1;
  const auto line =
      std::count(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(from), '\n');
  return "line " + std::to_string(line + 1) + ": expected \"" + expected.substr(from, 120) +
         "\", found \"" + actual.substr(from, 120) + "\"";
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr auto kPoll = std::chrono::microseconds(200);
// How long a run may take before the test stops waiting for its next console line.
constexpr double kPatience = 120;

// A kill `delay` seconds after the run's console showed `lines` lines (0: after its start).
struct KillPlan {
  int lines = 0;
  double delay = 0;
};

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

  // One run to the end, timed for the report.
  ProgramResult Convert() {
    const Clock::time_point start = Clock::now();
    ProgramResult result = Run(TABSHIFT_BINARY, arguments_);
    durations_.push_back(SecondsSince(start));
    EXPECT_EQ(result.exit_code, 0) << result.output << result.errors;
    return result;
  }

  double MedianDuration() const {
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

  // An uninterrupted run gives the reference every run after a kill is compared with.
  // The moment each console line appeared is kept: line_times_[k] is when k lines were shown.
  void MakeReference() {
    const Clock::time_point start = Clock::now();
    StartedProgram program(TABSHIFT_BINARY, arguments_, directory_.path());
    line_times_ = {0.0};
    std::string output;
    while (!output.ends_with("' deleted\n") && SecondsSince(start) < kPatience) {
      std::this_thread::sleep_for(kPoll);
      output = program.OutputSoFar();
      for (int k = static_cast<int>(line_times_.size()); k <= Occurrences(output, "\n"); ++k) {
        line_times_.push_back(SecondsSince(start));
      }
    }
    const ProgramResult run = program.Wait();
    durations_.push_back(SecondsSince(start));
    ASSERT_EQ(run.exit_code, 0) << run.output << run.errors;
    ASSERT_EQ(static_cast<int>(line_times_.size()), Occurrences(run.output, "\n") + 1);
    batches_ = SavedBatches(run.output);
    ASSERT_EQ(batches_, 5);  // ITEMS twice, then one batch for each of the other three tables
    reference_ = DumpTarget();
    const std::string catalogue = TargetCatalogue();
    const size_t last_table = catalogue.find("Table TOTALS: ");
    ASSERT_NE(last_table, std::string::npos) << catalogue;
    last_table_ = catalogue.substr(last_table, catalogue.find('\n', last_table) - last_table);
    ASSERT_NE(reference_.find("\nTABLENAME,TABLEVERS\n"), std::string::npos);
    ExpectTargetPassesCheck();
  }

  // Starts a run on a fresh target, so that whatever target is found after the kill is the
  // killed run's own, and kills it `plan.delay` seconds after its console showed `plan.lines`
  // lines, unless it ended first.
  ProgramResult Kill(const KillPlan& plan) {
    std::remove(directory_.File(kTarget).c_str());
    const Clock::time_point start = Clock::now();
    StartedProgram program(TABSHIFT_BINARY, arguments_, directory_.path());
    Clock::time_point shown = start;
    while (plan.lines > 0 && Occurrences(program.OutputSoFar(), "\n") < plan.lines &&
           SecondsSince(start) < kPatience) {
      std::this_thread::sleep_for(kPoll);
      shown = Clock::now();
    }
    std::this_thread::sleep_until(shown + std::chrono::duration<double>(plan.delay));
    program.Signal(SIGKILL);
    ProgramResult killed = program.Wait();
    std::remove(directory_.File("tabshift." + std::to_string(killed.pid) + ".log").c_str());
    return killed;
  }

  // The plan for a moment `at` seconds into an uninterrupted run: after the console line
  // shown last by then.
  KillPlan PlanAt(double at) const {
    int lines = 0;
    while (lines + 1 < static_cast<int>(line_times_.size()) && line_times_[lines + 1] <= at) {
      ++lines;
    }
    return KillPlan{lines, at - line_times_[lines]};
  }

  // `points` moments: one at random in each stretch between two console lines up to the last
  // saved batch's line (the lines after it come when the work is done) when there are at least
  // twice as many points as stretches; the others (or all) at random, one in each of equal
  // parts of the whole run.
  std::vector<KillPlan> Plans(int points, std::mt19937& random) const {
    std::uniform_real_distribution<double> within(0.0, 1.0);
    std::vector<KillPlan> plans;
    const int stretches = static_cast<int>(line_times_.size()) - 2;
    if (points >= 2 * stretches) {
      for (int lines = 0; lines < stretches; ++lines) {
        const double gap = line_times_[lines + 1] - line_times_[lines];
        plans.push_back(KillPlan{lines, gap * within(random)});
      }
    }
    const int spread = points - static_cast<int>(plans.size());
    const double whole = line_times_.back();
    for (int part = 0; part < spread; ++part) {
      plans.push_back(PlanAt(whole * (part + within(random)) / spread));
    }
    return plans;
  }

  // Counts a kill by where it landed; false when the run ended before it.
  bool Tally(const ProgramResult& killed) {
    if (killed.signal != SIGKILL) {
      EXPECT_EQ(killed.exit_code, 0) << killed.output << killed.errors;
      ++ended_first_;
      return false;
    }
    ++phases_[PhaseOf(killed)];
    return true;
  }

  // The copy begins once every table exists in the target and ends when the last table's rows
  // are committed; the console tells which batches were begun.
  Phase PhaseOf(const ProgramResult& killed) {
    const std::string catalogue = TargetCatalogue();
    if (!catalogue.empty()) ++readable_targets_;
    const int begun = SavedBatches(killed.output);
    if (begun > 0 && begun < batches_) return kDuringCopy;
    if (begun == 0) {
      return catalogue.find("Table TOTALS: ") != std::string::npos ? kDuringCopy : kBeforeCopy;
    }
    return catalogue.find(last_table_) != std::string::npos ? kAfterCopy : kDuringCopy;
  }

  // dbdump's catalogue of the target; "" when it cannot be read. Whatever a killed run left,
  // dbdump reads it or names the fault in one line.
  std::string TargetCatalogue() {
    const ProgramResult catalogue = Run(DBDUMP_BINARY, {kTarget});
    if (catalogue.exit_code == 0) return catalogue.output;
    EXPECT_EQ(catalogue.exit_code, 1) << catalogue.errors;
    EXPECT_TRUE(catalogue.errors.starts_with("dbdump: ")) << catalogue.errors;
    return "";
  }

  // The run to the end after a kill.
  void RerunAndCompare() {
    ASSERT_TRUE(SourceUnchanged()) << "after the killed run";
    ASSERT_EQ(Convert().exit_code, 0);
    EXPECT_EQ(FirstDifference(reference_, DumpTarget()), "");
    ExpectTargetPassesCheck();
    EXPECT_TRUE(SourceUnchanged()) << "after the run to the end";
  }

  bool SourceUnchanged() { return ReadWholeFile(directory_.File(kSource)) == source_; }

  int Kills() const { return phases_[kBeforeCopy] + phases_[kDuringCopy] + phases_[kAfterCopy]; }

  const std::vector<std::string> arguments_ = {std::string("iFileName=") + kSource,
                                               std::string("oFileName=") + kTarget};
  TempDirectory directory_;
  std::string source_;
  std::string reference_;
  std::string last_table_;  // the catalogue line of the last table with all its rows
  std::vector<double> line_times_;
  int batches_ = 0;
  std::vector<double> durations_;
  int phases_[kPhaseCount] = {};
  int ended_first_ = 0;
  int readable_targets_ = 0;
};

TEST_F(KillRerunTest, ARunAfterAKillLeavesTheTargetOfAnUninterruptedRun) {
  MakeReference();
  std::mt19937 random(std::random_device{}());
  std::uniform_real_distribution<double> within(0.0, 1.0);
  const std::vector<KillPlan> plans = Plans(KillPoints(), random);
  for (KillPlan plan : plans) {
    SCOPED_TRACE("rerun after a kill " + std::to_string(plan.delay) + " s after console line " +
                 std::to_string(plan.lines));
    // A run that ends before its kill (runs vary with the load of the machine) is tried again
    // at a random moment before the one it outlived.
    for (int attempt = 0; attempt < 5 && !Tally(Kill(plan)); ++attempt) {
      plan.delay *= within(random);
    }
    RerunAndCompare();
    if (HasFailure()) break;
  }
  std::cout << "[ kill points ] " << Kills() << " kills: " << phases_[kBeforeCopy]
            << " before the data copy, " << phases_[kDuringCopy] << " during it, "
            << phases_[kAfterCopy] << " after it; " << readable_targets_
            << " killed targets readable by dbdump; " << ended_first_
            << " runs ended before their kill; a whole run takes " << MedianDuration()
            << " s (median)" << std::endl;
  EXPECT_EQ(Kills(), KillPoints());
}

}  // namespace
}  // namespace tabshift::testing
