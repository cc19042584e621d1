// Table and record locks on real database files: the compatibility of the lock kinds between
// two processes and between two sessions of one process, the covering rule with the hand-over
// of covered locks, record locks, and the lock steps of commit and rollback.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "DiskTestSupport.h"
#include "engine/disk/ABSDiskSystemFiles.h"
#include "engine/disk/ABSDiskTableFiles.h"
#include "engine/disk/ABSTableLockManager.h"
#include "platform/System.h"
#include "support/ChildProcess.h"

namespace tabshift::testing {
namespace {

using namespace table_lock;

// Number of sessions per process that the system files, the table lock file and each lock manager
// are sized for. Valid session indices run from 0 to 3, and index 4 raises kTooManySessions in
// BookkeepingErrorsCarryTheirCodes.
constexpr int32_t kConnections = 4;
// kMine is the session under test and kOther the competing one, whether in a child process or as a
// second session of this process.
constexpr int32_t kMine = 0;
constexpr int32_t kOther = 1;
// Two records that differ only in their second part, so a test can tell a lock on one record from
// a lock on its neighbour.
constexpr TABSRecordId kFirstRecord{7, 3};
constexpr TABSRecordId kSecondRecord{7, 4};

// One process's view of the database: its page manager and lock manager.
struct LockingProcess {
  // Declared before locks, so it is destroyed after the lock manager that was built from *pages.
  std::unique_ptr<TABSDiskPageManager> pages;
  std::unique_ptr<TABSDatabaseTableLockManager> locks;

  // Opens the database with multi_user set, as every child does as well. When exclusive is true,
  // ExclusiveDatabaseTakesNoLocks shows that no lock reaches the file.
  LockingProcess(const std::string& path, int32_t connections = kConnections,
                 bool exclusive = false) {
    TABSDiskOpenOptions options;
    options.multi_user = true;
    pages = OpenDatabase(path, "", nullptr, options);
    pages->File().SetLockRetry(3, 1);
    locks = std::make_unique<TABSDatabaseTableLockManager>(*pages, connections, exclusive);
    // Small retry settings keep refused requests short.
    // CommitFailsWhileAnotherSessionReadsTheChangedTable needs the commit retries to run out so
    // that it gets its error.
    locks->SetCommitLockRetry(2, 2);
  }
};

class TableLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("locks.abs");
    // Builds a fresh database for every test: system files and table files for kConnections
    // sessions, committed under kSession before any LockingProcess opens the file.
    auto pages = TABSDiskPageManager::Create(path_, {"", 0});
    TABSDiskSystemFiles::Create(*pages, kConnections);
    TABSDiskTableFiles files(*pages);
    files.Create(kSession, kConnections);
    pages->CommitSessionPages(kSession);
    // The lock file's first page number is the table identifier for every lock call.
    // LockBytesAndRecordIdsLieWhereOtherProcessesLookForThem opens the same file with it.
    table_ = files.LockFile().FirstPageNo();
  }

  // Whether another process's session gets `kind` on the table at once.
  bool ChildGets(uint8_t kind, bool edit_tolerant = true) {
    // The child opens its own LockingProcess and asks with 1 and 0, where the threaded tests pass
    // 200 and 20 to wait. Anything granted goes when the child ends, as
    // LocksOfAProcessThatEndedAreGone shows, so the probe can be repeated.
    return RunInChild([&] {
             LockingProcess other(path_);
             return other.locks->LockTable(kOther, table_, kind, 1, 0, edit_tolerant) ? 1 : 0;
           }) == 1;
  }
  // Runs `body` against a lock manager of another process; its answer is the child's status.
  int InChild(const std::function<int(TABSDatabaseTableLockManager&)>& body) {
    // The body's int becomes the child's status, so tests pack several answers into its bits. The
    // widest mask here, one bit per kind, is at most 127.
    return RunInChild([&] {
      LockingProcess other(path_);
      return body(*other.locks);
    });
  }

  TempDirectory dir_;
  std::string path_;
  int32_t table_ = -1;
};

// The expected compatibility table: row the held kind, column the requested kind.
constexpr const char* kExpected[kKindCount] = {"1111110", "1111010", "1110110", "1100010",
                                               "1010010", "1111110", "0000000"};

struct KindCase {
  // label becomes the suffix of the test name through the naming lambda of the instantiation.
  const char* label;
  // held is both the kind kMine takes and the row of kExpected to compare against.
  uint8_t held;
};

class LockCompatibilityTest : public TableLockTest,
                              public ::testing::WithParamInterface<KindCase> {};

TEST_P(LockCompatibilityTest, AnotherProcessGetsExactlyTheCompatibleKinds) {
  LockingProcess me(path_);
  ASSERT_TRUE(me.locks->LockTable(kMine, table_, GetParam().held, 1, 0, false));
  const int granted = InChild([&](TABSDatabaseTableLockManager& other) {
    // Bit k is set when kind k was granted. For the row "1100010" the mask is 1 | 2 | 32 = 35.
    int mask = 0;
    for (uint8_t kind = 0; kind < kKindCount; ++kind) {
      if (other.LockTable(kOther, table_, kind, 1, 0, false)) {
        mask |= 1 << kind;
        // Each granted kind is released before the next request, so the row shows compatibility
        // with the held kind only, not with the child's own earlier grants.
        other.UnlockTable(kOther, table_, kind);
      }
    }
    return mask;
  });
  std::string row;
  // Turns bit k back into character k, so the string compares directly with the expected row.
  for (uint8_t kind = 0; kind < kKindCount; ++kind) row += (granted >> kind) & 1 ? '1' : '0';
  EXPECT_EQ(row, kExpected[GetParam().held]);
}

TEST_P(LockCompatibilityTest, AnotherSessionOfTheProcessGetsExactlyTheCompatibleKinds) {
  LockingProcess me(path_);
  ASSERT_TRUE(me.locks->LockTable(kMine, table_, GetParam().held, 1, 0, false));
  std::string row;
  for (uint8_t kind = 0; kind < kKindCount; ++kind) {
    // The same probe from a second session of the same manager must give the same row as another
    // process does.
    const bool granted = me.locks->LockTable(kOther, table_, kind, 1, 0, false);
    row += granted ? '1' : '0';
    if (granted) me.locks->UnlockTable(kOther, table_, kind);
  }
  EXPECT_EQ(row, kExpected[GetParam().held]);
  // Once released, the held kind blocks nothing.
  me.locks->UnlockTable(kMine, table_, GetParam().held);
  // An exclusive grant to another process shows that nothing of kMine's is left in the file.
  EXPECT_TRUE(ChildGets(kExclusive));
}

// One instantiation per lock kind, named by its label.
INSTANTIATE_TEST_SUITE_P(HeldKinds, LockCompatibilityTest,
                         ::testing::Values(KindCase{"Open", kOpen}, KindCase{"Read", kRead},
                                           KindCase{"Edit", kEdit},
                                           KindCase{"TransactionChange", kTransactionChange},
                                           KindCase{"Write", kWrite}, KindCase{"Record", kRecord},
                                           KindCase{"Exclusive", kExclusive}),
                         [](const auto& info) { return std::string(info.param.label); });

// Exclusive must cover every kind and each kind itself. The pairs below each pick one covered and
// one uncovered case.
TEST(LockKindsTest, CoveringFollowsTheCompatibilityTable) {
  for (uint8_t kind = 0; kind < kKindCount; ++kind) {
    EXPECT_TRUE(Covers(kExclusive, kind)) << int{kind};
    EXPECT_TRUE(Covers(kind, kind)) << int{kind};
  }
  EXPECT_TRUE(Covers(kWrite, kRead));
  EXPECT_FALSE(Covers(kRead, kWrite));
  EXPECT_TRUE(Covers(kTransactionChange, kEdit));
  EXPECT_FALSE(Covers(kTransactionChange, kWrite));
  EXPECT_FALSE(Covers(kOpen, kRead));
}

TEST_F(TableLockTest, EditTolerantChangeRequestPassesOthersEditLocks) {
  LockingProcess me(path_);
  ASSERT_TRUE(me.locks->LockTable(kMine, table_, kEdit, 1, 0));
  // kMine's Edit lock refuses a change request from another process only when that request is not
  // edit tolerant.
  EXPECT_TRUE(ChildGets(kTransactionChange, true));
  EXPECT_FALSE(ChildGets(kTransactionChange, false));
}

TEST_F(TableLockTest, CoveredLockLivesInMemoryAndGetsItsByteWhenTheCoverGoes) {
  LockingProcess me(path_);
  ASSERT_TRUE(me.locks->LockTable(kMine, table_, kExclusive, 1, 0));
  // Open taken under Exclusive is covered and kept in memory. The child is refused because of the
  // exclusive lock.
  ASSERT_TRUE(me.locks->LockTable(kMine, table_, kOpen, 1, 0));
  EXPECT_FALSE(ChildGets(kOpen));
  // Dropping the cover hands the open lock its own byte in the file.
  me.locks->UnlockTable(kMine, table_, kExclusive);
  // The open lock now holds its own byte: others may read but not open exclusively.
  EXPECT_TRUE(ChildGets(kRead));
  EXPECT_FALSE(ChildGets(kExclusive));
  me.locks->UnlockTable(kMine, table_, kOpen);
  EXPECT_TRUE(ChildGets(kExclusive));
}

TEST_F(TableLockTest, CountedLocksStayUntilTheLastUnlockAndEditLocksDoNotNest) {
  LockingProcess me(path_);
  // Read locks are counted: two grants need two unlocks before another process may write.
  ASSERT_TRUE(me.locks->LockTable(kMine, table_, kRead, 1, 0));
  ASSERT_TRUE(me.locks->LockTable(kMine, table_, kRead, 1, 0));
  me.locks->UnlockTable(kMine, table_, kRead);
  EXPECT_FALSE(ChildGets(kWrite));
  me.locks->UnlockTable(kMine, table_, kRead);
  EXPECT_TRUE(ChildGets(kWrite));

  ASSERT_TRUE(me.locks->LockTable(kMine, table_, kEdit, 1, 0));
  // Edit does not nest. A second request by the same session is refused rather than counted.
  EXPECT_FALSE(me.locks->LockTable(kMine, table_, kEdit, 1, 0));
  me.locks->UnlockTable(kMine, table_, kEdit);
  // CheckNoLocks raises kLocksRemain if anything is left, so passing it shows the one unlock
  // removed the Edit lock entirely.
  me.locks->CheckNoLocks(kMine);
}

TEST_F(TableLockTest, BookkeepingErrorsCarryTheirCodes) {
  LockingProcess me(path_);
  // Unlocking a lock that was never taken raises kLockNotFound. NativeErrorOf yields the code of
  // the error the call raised.
  EXPECT_EQ(NativeErrorOf([&] { me.locks->UnlockTable(kMine, table_, kRead); }),
            table_lock_error::kLockNotFound);
  // With the last two arguments false and true, the same unlock returns true instead of raising.
  EXPECT_TRUE(me.locks->UnlockTable(kMine, table_, kRead, false, true));
  // Session index kConnections is one past the highest valid index.
  EXPECT_EQ(NativeErrorOf([&] { me.locks->LockTable(kConnections, table_, kRead, 1, 0); }),
            table_lock_error::kTooManySessions);
  ASSERT_TRUE(me.locks->LockTable(kMine, table_, kOpen, 1, 0));
  EXPECT_EQ(NativeErrorOf([&] { me.locks->CheckNoLocks(kMine); }), table_lock_error::kLocksRemain);
}

TEST_F(TableLockTest, ALockFileOfAnotherSizeIsRejected) {
  // The manager is told five sessions while SetUp sized the lock file for four. The mismatch
  // surfaces at the first lock request, with the code checked below.
  LockingProcess me(path_, kConnections + 1);
  EXPECT_EQ(NativeErrorOf([&] { me.locks->LockTable(kMine, table_, kRead, 1, 0); }),
            internal_file_error::kDecompression);
}

TEST_F(TableLockTest, AWaitingSessionLetsTheHolderOfTheProcessUnlock) {
  LockingProcess me(path_);
  ASSERT_TRUE(me.locks->LockTable(kMine, table_, kWrite, 1, 0));
  bool reader_got_it = false;
  // Passes 200 and 20 instead of 1 and 0, so the request keeps waiting while kMine's write lock
  // blocks the read.
  std::thread reader([&] { reader_got_it = me.locks->LockTable(kOther, table_, kRead, 200, 20); });
  // Lets the reader start waiting before the write lock goes. The unlock must get through from the
  // main thread of the same process while the reader waits.
  platform::SleepMilliseconds(100);
  me.locks->UnlockTable(kMine, table_, kWrite);
  reader.join();
  EXPECT_TRUE(reader_got_it);
}

TEST_F(TableLockTest, SecondTransactionChangingATableWaitsForTheFirstToCommit) {
  LockingProcess me(path_);
  ASSERT_TRUE(me.locks->LockTable(kMine, table_, kTransactionChange, 1, 0));
  // A second transaction's change lock in the same process is refused while the first one holds
  // its own.
  EXPECT_FALSE(me.locks->LockTable(kOther, table_, kTransactionChange, 1, 0));
  bool second_got_it = false;
  std::thread second(
      [&] { second_got_it = me.locks->LockTable(kOther, table_, kTransactionChange, 200, 20); });
  platform::SleepMilliseconds(100);
  // Commit runs in two steps: LockTablesForCommit, then ReleaseTransactionLocks, which drops the
  // change lock and lets the waiting session in.
  me.locks->LockTablesForCommit(kMine);
  ASSERT_TRUE(me.locks->ReleaseTransactionLocks(kMine));
  second.join();
  EXPECT_TRUE(second_got_it);
  me.locks->CheckNoLocks(kMine);
}

TEST_F(TableLockTest, ExclusiveDatabaseTakesNoLocks) {
  LockingProcess me(path_, kConnections, true);
  // With exclusive set, requests succeed but reach neither the file nor the bookkeeping. The child
  // still gets kExclusive, and CheckNoLocks passes without any unlocks.
  EXPECT_TRUE(me.locks->LockTable(kMine, table_, kExclusive, 1, 0));
  EXPECT_TRUE(me.locks->LockRecord(kMine, table_, kFirstRecord));
  EXPECT_TRUE(ChildGets(kExclusive));
  me.locks->CheckNoLocks(kMine);
}

TEST_F(TableLockTest, RecordLockKeepsOnlyThatRecordFromOtherProcesses) {
  LockingProcess me(path_);
  ASSERT_TRUE(me.locks->LockRecord(kMine, table_, kFirstRecord));
  // The same session cannot lock a second record of the table while it holds the first.
  EXPECT_FALSE(me.locks->LockRecord(kMine, table_, kSecondRecord));
  const int seen = InChild([&](TABSDatabaseTableLockManager& other) {
    // Bit 1 means the first record is seen locked, 2 the second record is seen locked, 4 the first
    // is granted and 8 the second is granted. The expected 1 | 8 means only the first record is
    // kept from the child.
    return (other.IsRecordLockedByOther(kOther, table_, kFirstRecord) ? 1 : 0) |
           (other.IsRecordLockedByOther(kOther, table_, kSecondRecord) ? 2 : 0) |
           (other.LockRecord(kOther, table_, kFirstRecord, 1, 2) ? 4 : 0) |
           (other.LockRecord(kOther, table_, kSecondRecord, 1, 2) ? 8 : 0);
  });
  EXPECT_EQ(seen, 1 | 8);
  // IsRecordLockedByOther ignores the asking session's own lock but reports it to another session
  // of the same process.
  EXPECT_FALSE(me.locks->IsRecordLockedByOther(kMine, table_, kFirstRecord));
  EXPECT_TRUE(me.locks->IsRecordLockedByOther(kOther, table_, kFirstRecord));
  // UnlockRecord names no record; it frees the session's record lock on the table.
  me.locks->UnlockRecord(kMine, table_);
  EXPECT_EQ(InChild([&](TABSDatabaseTableLockManager& other) {
              return other.LockRecord(kOther, table_, kFirstRecord, 1, 1) ? 1 : 0;
            }),
            1);
  me.locks->CheckNoLocks(kMine);
}

TEST_F(TableLockTest, RecordLockUnderAPlainChangeLockReachesTheFileWhenTheChangeLockGoes) {
  LockingProcess me(path_);
  // The change lock is not edit tolerant. The record lock taken under it must show in the file
  // once the change lock is released, so the child sees the record locked.
  ASSERT_TRUE(me.locks->LockTable(kMine, table_, kTransactionChange, 1, 0, false));
  ASSERT_TRUE(me.locks->LockRecord(kMine, table_, kFirstRecord));
  me.locks->UnlockTable(kMine, table_, kTransactionChange);
  EXPECT_EQ(InChild([&](TABSDatabaseTableLockManager& other) {
              return other.IsRecordLockedByOther(kOther, table_, kFirstRecord) ? 1 : 0;
            }),
            1);
}

TEST_F(TableLockTest, CommitWritesChangedTablesAndKeepsEditedRecordsByEditLocks) {
  LockingProcess me(path_);
  ASSERT_TRUE(me.locks->LockTable(kMine, table_, kTransactionChange, 1, 0));
  ASSERT_TRUE(me.locks->LockRecord(kMine, table_, kFirstRecord));
  // LockTablesForCommit turns the change lock into a Write lock, which keeps even readers of
  // another process out.
  me.locks->LockTablesForCommit(kMine);
  EXPECT_TRUE(me.locks->HoldsLock(kMine, table_, kWrite));
  EXPECT_FALSE(ChildGets(kRead));

  // Releasing the transaction locks drops Write and the change lock but leaves an Edit lock for
  // the still locked record. That lock admits readers but refuses a plain change request.
  ASSERT_TRUE(me.locks->ReleaseTransactionLocks(kMine));
  EXPECT_FALSE(me.locks->HoldsLock(kMine, table_, kWrite));
  EXPECT_FALSE(me.locks->HoldsLock(kMine, table_, kTransactionChange));
  EXPECT_TRUE(me.locks->HoldsLock(kMine, table_, kEdit));
  EXPECT_TRUE(ChildGets(kRead));
  EXPECT_FALSE(ChildGets(kTransactionChange, false));
  // The record lock and the Edit lock are released separately; afterwards the table is free again.
  me.locks->UnlockRecord(kMine, table_);
  me.locks->UnlockTable(kMine, table_, kEdit);
  me.locks->CheckNoLocks(kMine);
  EXPECT_TRUE(ChildGets(kExclusive));
}

TEST_F(TableLockTest, CommitWithoutChangedTablesTakesNoWriteLock) {
  LockingProcess me(path_);
  ASSERT_TRUE(me.locks->LockTable(kMine, table_, kOpen, 1, 0));
  // With only an Open lock there is no changed table, so no Write lock is taken and the Open lock
  // outlives the release.
  me.locks->LockTablesForCommit(kMine);
  EXPECT_FALSE(me.locks->HoldsLock(kMine, table_, kWrite));
  EXPECT_TRUE(me.locks->ReleaseTransactionLocks(kMine));
  EXPECT_TRUE(me.locks->HoldsLock(kMine, table_, kOpen));
}

TEST_F(TableLockTest, CommitFailsWhileAnotherSessionReadsTheChangedTable) {
  LockingProcess me(path_);
  ASSERT_TRUE(me.locks->LockTable(kMine, table_, kTransactionChange, 1, 0));
  ASSERT_TRUE(me.locks->LockTable(kOther, table_, kRead, 1, 0));
  // The read lock of another session blocks the Write lock that commit needs. Once the retries run
  // out, commit raises kCommitLocksFailed and holds no Write lock.
  EXPECT_EQ(NativeErrorOf([&] { me.locks->LockTablesForCommit(kMine); }),
            table_lock_error::kCommitLocksFailed);
  EXPECT_FALSE(me.locks->HoldsLock(kMine, table_, kWrite));
  me.locks->UnlockTable(kOther, table_, kRead);
  // With the reader gone, the same commit step succeeds.
  me.locks->LockTablesForCommit(kMine);
  EXPECT_TRUE(me.locks->HoldsLock(kMine, table_, kWrite));
}

TEST_F(TableLockTest, LockBytesAndRecordIdsLieWhereOtherProcessesLookForThem) {
  // With four sessions, the arithmetic below for session 2 gives byte 3 * 4 + 2 = 14, byte 5 * 4 +
  // 2 = 22 and the record id slot at 6 * 4 + 6 * 2 = 36.
  constexpr int32_t kSessionTwo = 2;
  LockingProcess me(path_);
  ASSERT_TRUE(me.locks->LockTable(kSessionTwo, table_, kTransactionChange, 1, 0));
  ASSERT_TRUE(me.locks->LockRecord(kSessionTwo, table_, {0x01020304, 0x0506}));
  const int seen = RunInChild([&] {
    TABSDiskOpenOptions options;
    options.multi_user = true;
    auto pages = OpenDatabase(path_, "", nullptr, options);
    // Reads the table lock file directly, without a lock manager, to check what lies on disk.
    TABSInternalDBDirectAccessFile file(*pages, page_type::kTableLocks);
    file.Open(table_);
    uint8_t id[6] = {};
    // Record ids take six bytes per session, after a first area of 6 * kConnections bytes.
    file.Read(6 * kConnections + 6 * kSessionTwo, 6, id);
    // The id {0x01020304, 0x0506} is stored low byte first: 04 03 02 01 for the first part, then
    // 06 05.
    const bool id_ok =
        id[0] == 4 && id[1] == 3 && id[2] == 2 && id[3] == 1 && id[4] == 6 && id[5] == 5;
    // The expected 1 | 2 | 8 means bytes 14 and 22 are locked, IsRegionLocked(0, 14) finds no
    // lock, and the stored id matches.
    return (file.IsByteLocked(3 * kConnections + kSessionTwo) ? 1 : 0) |
           (file.IsByteLocked(5 * kConnections + kSessionTwo) ? 2 : 0) |
           (file.IsRegionLocked(0, 3 * kConnections + kSessionTwo) ? 4 : 0) | (id_ok ? 8 : 0);
  });
  EXPECT_EQ(seen, 1 | 2 | 8);
}

TEST_F(TableLockTest, LocksOfAProcessThatEndedAreGone) {
  EXPECT_EQ(InChild([&](TABSDatabaseTableLockManager& other) {
              // The child takes a Write lock and a record lock and ends without releasing either.
              return other.LockTable(kOther, table_, kWrite, 1, 0) &&
                             other.LockRecord(kOther, table_, kFirstRecord)
                         ? 1
                         : 0;
            }),
            1);
  LockingProcess me(path_);
  // The child's end released both locks: kMine gets kExclusive and then the same record.
  EXPECT_TRUE(me.locks->LockTable(kMine, table_, kExclusive, 1, 0));
  me.locks->UnlockTable(kMine, table_, kExclusive);
  EXPECT_TRUE(me.locks->LockRecord(kMine, table_, kFirstRecord));
}

TEST_F(TableLockTest, ASessionThatLeavesGivesBackEveryLockItStillHolds) {
  LockingProcess me(path_);
  // Builds a mix of locks: Open, a change lock granted twice, a record lock, Write and Read.
  ASSERT_TRUE(me.locks->LockTable(kMine, table_, kOpen, 1, 0));
  ASSERT_TRUE(me.locks->LockTable(kMine, table_, kTransactionChange, 1, 0));
  ASSERT_TRUE(me.locks->LockTable(kMine, table_, kTransactionChange, 1, 0));
  ASSERT_TRUE(me.locks->LockRecord(kMine, table_, kFirstRecord));
  ASSERT_TRUE(me.locks->LockTable(kMine, table_, kWrite, 1, 0));
  ASSERT_TRUE(me.locks->LockTable(kMine, table_, kRead, 1, 0));
  // ReleaseAllLocks frees every one of them, repeated grants included. CheckNoLocks passes, and
  // another process then gets kExclusive and the record.
  me.locks->ReleaseAllLocks(kMine);
  me.locks->CheckNoLocks(kMine);
  EXPECT_TRUE(ChildGets(kExclusive));
  EXPECT_EQ(InChild([&](TABSDatabaseTableLockManager& other) {
              return other.LockRecord(kOther, table_, kFirstRecord, 1, 1) ? 1 : 0;
            }),
            1);
}

}  // namespace
}  // namespace tabshift::testing
