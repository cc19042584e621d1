// Crash consistency of table writes: a child process appends batches of rows to a table, one
// transaction per batch, and is killed (SIGKILL) at its n-th write, flush or size change, for
// every n its batches make. The database it leaves must open with the rows of the last batch
// it committed (or of the batch it was committing): the commit journal undoes an interrupted
// commit; should the file still need repair, the repair must give those rows back.
// TABSHIFT_CRASH_POINTS limits how many kill points run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "engine/access/DiskTableTestSupport.h"
#include "platform/FileSystemEnv.h"
#include "support/FaultInjectingEnv.h"
#include "support/TempDirectory.h"

namespace tabshift::testing {
namespace {

constexpr int kBatches = 4;
constexpr int kRowsPerBatch = 12;
// FileState is byte 42 of the file header; 1 while a commit is being written.
constexpr int kFileStateOffset = 42;
constexpr uint8_t kStateCommitting = 1;

int CrashPointLimit() {
  const char* text = std::getenv("TABSHIFT_CRASH_POINTS");
  const int points = text == nullptr ? 0 : std::atoi(text);
  return points > 0 ? points : 1000;
}

// Row i of batch b: BLOBs of no bytes, a few bytes, both sides of the small BLOB limit and
// several pages.
ModelRow BatchRow(int batch, int i) {
  static constexpr size_t kBlobSizes[] = {0, 17, 4031, 4032, 9000, 1};
  ModelRow row;
  row.value = batch * 1000 + i;
  row.text = "batch " + std::to_string(batch) + " row " + std::to_string(i);
  row.blob.resize(kBlobSizes[static_cast<size_t>(i) % std::size(kBlobSizes)] +
                  static_cast<size_t>(batch));
  for (size_t k = 0; k < row.blob.size(); ++k) {
    row.blob[k] = static_cast<uint8_t>(k * 7 + static_cast<size_t>(batch * 31 + i));
  }
  return row;
}

int32_t BatchKey(int batch, int i) {
  return batch * 100 + i;
}

TableModel RowsAfter(int batches) {
  TableModel model;
  for (int batch = 1; batch <= batches; ++batch) {
    for (int i = 0; i < kRowsPerBatch; ++i) model[BatchKey(batch, i)] = BatchRow(batch, i);
  }
  return model;
}

// Appends the batches, writing the number of each committed one to `report`; the file system
// kills the process at its `kill_at`th changing call after the table was opened (0: never).
// Returns the number of changing calls made.
int64_t AppendBatches(const std::string& file, int64_t kill_at, int report) {
  FaultInjectingEnv env;
  env.SetSkipFlush(true);
  bool armed = false;
  int64_t changing_calls = 0;
  env.SetHook([&](FileCall call, int64_t) {
    if (!armed) return;
    if (call != FileCall::Write && call != FileCall::Flush && call != FileCall::SetSize) return;
    if (++changing_calls == kill_at) raise(SIGKILL);
  });
  platform::FileSystemEnv::ReplaceDefault(&env);
  {
    auto database = ModelDatabase("Writer", file);
    database->Open();
    auto table = ModelTableOf("Writer");
    table->Open();
    armed = true;
    for (int batch = 1; batch <= kBatches; ++batch) {
      database->StartTransaction();
      for (int i = 0; i < kRowsPerBatch; ++i) {
        InsertModelRow(*table, BatchKey(batch, i), BatchRow(batch, i));
      }
      database->Commit(true);
      if (report >= 0 && write(report, &batch, sizeof batch) != sizeof batch) _exit(3);
    }
    armed = false;
  }
  platform::FileSystemEnv::ReplaceDefault(nullptr);
  return changing_calls;
}

// Restores the database file from `initial` and runs the batches in a child killed at the
// `kill_at`th changing call; returns the last batch it committed, -1 when it was not killed.
int KilledRun(const std::string& initial, const std::string& file, int64_t kill_at) {
  std::filesystem::copy_file(initial, file, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove(file + "-journal");
  int report[2];
  if (pipe(report) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(report[0]);
    try {
      AppendBatches(file, kill_at, report[1]);
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  close(report[1]);
  int status = 0;
  waitpid(child, &status, 0);
  int last = 0;
  int batch = 0;
  while (read(report[0], &batch, sizeof batch) == sizeof batch) last = batch;
  close(report[0]);
  return WIFSIGNALED(status) ? last : -1;
}

struct CrashOutcome {
  bool asked_to_repair = false;
  std::string difference;  // empty when the rows are those of a committed state
};

// Opens the database as an application would, repairing when it is told to, and compares the
// table with the rows of `last` and of `last` + 1 batches.
CrashOutcome CheckAfterCrash(const std::string& file, int last) {
  CrashOutcome outcome;
  auto database = ModelDatabase("Reader", file);
  database->SetSilentMode(false);
  database->OnNeedRepair = [&](TABSDatabase&) {
    outcome.asked_to_repair = true;
    return true;
  };
  try {
    database->Open();
    auto table = ModelTableOf("Reader");
    table->Open();
    outcome.difference = DifferenceFromModel(*table, RowsAfter(last));
    if (!outcome.difference.empty() && last < kBatches &&
        DifferenceFromModel(*table, RowsAfter(last + 1)).empty()) {
      outcome.difference.clear();
    }
  } catch (const Exception& error) {
    outcome.difference = std::string("error: ") + error.Message();
  }
  return outcome;
}

class DiskTableCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateModelDatabase(initial);
    std::filesystem::copy_file(initial, file);
    total_calls = AppendBatches(file, 0, -1);
    ASSERT_GT(total_calls, 0);
    EXPECT_EQ(CheckAfterCrash(file, kBatches).difference, "");
  }

  TempDirectory directory;
  std::string file = directory.File("crash.abs");
  std::string initial = directory.File("initial.abs");
  int64_t total_calls = 0;
};

TEST_F(DiskTableCrashTest, AKilledCommitLeavesTheRowsOfTheLastCommittedBatch) {
  const int64_t step = std::max<int64_t>(1, total_calls / CrashPointLimit());
  int repaired = 0;
  int kills = 0;
  for (int64_t kill_at = 1; kill_at <= total_calls; kill_at += step, ++kills) {
    const int last = KilledRun(initial, file, kill_at);
    SCOPED_TRACE("killed at changing call " + std::to_string(kill_at) + " of " +
                 std::to_string(total_calls) + " after batch " + std::to_string(last));
    ASSERT_GE(last, 0) << "the child was not killed";
    const CrashOutcome outcome = CheckAfterCrash(file, last);
    EXPECT_EQ(outcome.difference, "") << (outcome.asked_to_repair ? "after repair" : "");
    if (outcome.asked_to_repair) ++repaired;
    if (::testing::Test::HasFailure()) return;
  }
  std::cout << "[ crash    ] " << kills << " kill points, " << repaired << " repaired\n";
}

// Without its journal, a file left in the middle of a commit cannot be brought back to a
// committed state by itself: the open says it needs repair.
TEST_F(DiskTableCrashTest, AnInterruptedCommitWithoutItsJournalAsksForRepair) {
  int64_t kill_at = total_calls;
  for (; kill_at > 0; --kill_at) {
    ASSERT_GE(KilledRun(initial, file, kill_at), 0);
    uint8_t state = 0;
    std::ifstream stream(file, std::ios::binary);
    stream.seekg(kFileStateOffset);
    stream.read(reinterpret_cast<char*>(&state), 1);
    if (state == kStateCommitting) break;
  }
  ASSERT_GT(kill_at, 0) << "no kill point leaves the file marked as being written";
  std::filesystem::remove(file + "-journal");
  auto database = ModelDatabase("Reader", file);
  database->SetSilentMode(false);
  bool asked = false;
  database->OnNeedRepair = [&](TABSDatabase&) {
    asked = true;
    return false;
  };
  database->Open();
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace tabshift::testing
