// Connection slots of real database files: the slot each session gets, what another process
// sees of them, and the single-user hold that keeps multi-user processes out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DiskTestSupport.h"
#include "engine/disk/ABSDiskSessionSlots.h"
#include "engine/disk/ABSDiskSystemFiles.h"
#include "support/ChildProcess.h"

namespace tabshift::testing {
namespace {

// Tests the connection slots kept in a database's session list, with child processes standing in
// for other users of the same file. Each test creates a database with five slots and opens it
// through OpenedDatabase, as one process would. It connects sessions through TABSDiskSessionSlots
// and checks which ids come back. ChildConnects repeats the connects in a separate process to show
// what a second process is given.
constexpr int32_t kConnections = 5;

// One process's view of a database: its page manager, system files and slots.
struct OpenedDatabase {
  std::unique_ptr<TABSDiskPageManager> pages;
  std::unique_ptr<TABSDiskSystemFiles> files;
  std::unique_ptr<TABSDiskSessionSlots> slots;

  OpenedDatabase(const std::string& path, bool multi_user) {
    TABSDiskOpenOptions options;
    options.multi_user = multi_user;
    // Each view opens its own page manager on the file, so a child's view is independent of the
    // parent's.
    pages = OpenDatabase(path, "", nullptr, options);
    pages->File().SetLockRetry(3, 1);
    files = TABSDiskSystemFiles::Open(*pages);
    // The slots work over the session list found by the system files and are told whether this
    // process connects multi-user.
    slots = std::make_unique<TABSDiskSessionSlots>(pages->File(), files->SessionList(), multi_user);
  }
};

class SessionSlotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("slots.abs");
    // The page manager made here is closed again when SetUp returns, leaving each test to open the
    // file in the mode it needs.
    auto pages = TABSDiskPageManager::Create(path_, {"", 0});
    TABSDiskSystemFiles::Create(*pages, kConnections);
  }

  // Connects `count` multi-user sessions in a child process and answers its first session id,
  // or 100 + the error when a connect fails.
  int ChildConnects(int count) {
    return RunInChild([&] {
      try {
        OpenedDatabase other(path_, true);
        int first = -1;
        for (int i = 0; i < count; ++i) {
          const int id = other.slots->Connect(true).session_id;
          if (first < 0) first = id;
        }
        return first;
      } catch (const EABSException& error) {
        // Any error other than a full set of slots answers 101, so it cannot pass for the refusal
        // the tests expect.
        return error.NativeError() == session_slot_error::kNoFreeSlot ? 100 : 101;
      }
    });
  }

  TempDirectory dir_;
  std::string path_;
};

TEST_F(SessionSlotsTest, SessionsOfOneProcessTakeTheLowestFreeSlots) {
  OpenedDatabase db(path_, true);
  EXPECT_EQ(db.slots->Connect(true).session_id, 0);
  EXPECT_EQ(db.slots->Connect(true).session_id, 1);
  EXPECT_EQ(db.slots->Connect(true).session_id, 2);
  // Disconnecting slot 1 frees it, and the next connect takes it back before slot 3.
  db.slots->Disconnect(1);
  EXPECT_EQ(db.slots->Connect(true).session_id, 1);
  EXPECT_EQ(db.slots->ConnectedSessions(), 3);
}

TEST_F(SessionSlotsTest, AnotherProcessGetsAnotherSlotAndTheFreedOneAfterDisconnect) {
  OpenedDatabase db(path_, true);
  const int32_t mine = db.slots->Connect(true).session_id;
  const int32_t second = db.slots->Connect(true).session_id;
  // Slots 0 and 1 belong to this process, so the child gets 2; once slot 0 is freed the next child
  // gets 0, even though 3 and 4 are free too.
  EXPECT_EQ(ChildConnects(1), 2);
  db.slots->Disconnect(mine);
  EXPECT_EQ(ChildConnects(1), mine);
  db.slots->Disconnect(second);
}

TEST_F(SessionSlotsTest, TooManyConnectionsFailWithTheMaximumMessage) {
  OpenedDatabase db(path_, true);
  for (int i = 0; i < kConnections; ++i) db.slots->Connect(true);
  EXPECT_EQ(NativeErrorOf([&] { db.slots->Connect(true); }), session_slot_error::kNoFreeSlot);
  // A child process is turned away the same way and returns 100.
  EXPECT_EQ(ChildConnects(1), 100);
}

TEST(SessionSlotsDefaultTest, TheConnectionAfterTheDefaultFiveHundredFails) {
  TempDirectory dir;
  const std::string path = dir.File("default.abs");
  {
    auto pages = TABSDiskPageManager::Create(path, {"", 0});
    // Created without a connection count, the database gets kDefaultMaxConnections slots, which
    // ids 0 upward fill in order.
    TABSDiskSystemFiles::Create(*pages);
  }
  OpenedDatabase db(path, true);
  for (int i = 0; i < TABSDiskSystemFiles::kDefaultMaxConnections; ++i) {
    ASSERT_EQ(db.slots->Connect(true).session_id, i);
  }
  EXPECT_EQ(NativeErrorOf([&] { db.slots->Connect(true); }), session_slot_error::kNoFreeSlot);
}

TEST_F(SessionSlotsTest, SlotsOfAProcessThatEndedAreFreeAgain) {
  // The child connects every slot and ends without disconnecting.
  EXPECT_EQ(ChildConnects(kConnections), 0);
  OpenedDatabase db(path_, true);
  for (int i = 0; i < kConnections; ++i) EXPECT_EQ(db.slots->Connect(true).session_id, i);
}

TEST_F(SessionSlotsTest, AProcessAskingForBothModesFails) {
  OpenedDatabase db(path_, true);
  db.slots->Connect(true);
  // Once this process has a multi-user session, asking for a single-user one raises kModeMismatch.
  EXPECT_EQ(NativeErrorOf([&] { db.slots->Connect(false); }), session_slot_error::kModeMismatch);
}

TEST_F(SessionSlotsTest, SingleUserHoldKeepsMultiUserProcessesOutUntilTheLastSessionLeaves) {
  OpenedDatabase db(path_, false);
  const TABSSessionConnection first = db.slots->Connect(false);
  const TABSSessionConnection second = db.slots->Connect(false);
  EXPECT_EQ(first.session_id, 0);
  // Single-user sessions share id 0, and the hold lasts until each of them has disconnected, so
  // one Disconnect still leaves the child refused.
  EXPECT_EQ(second.session_id, 0);
  EXPECT_FALSE(first.read_only);
  EXPECT_TRUE(db.slots->HoldsSingleUser());
  EXPECT_EQ(ChildConnects(1), 100);
  db.slots->Disconnect(0);
  EXPECT_EQ(ChildConnects(1), 100);
  db.slots->Disconnect(0);
  EXPECT_FALSE(db.slots->HoldsSingleUser());
  EXPECT_EQ(ChildConnects(1), 0);
}

TEST_F(SessionSlotsTest, SingleUserOpenerFindingAConnectedSessionGetsTheDatabaseReadOnly) {
  OpenedDatabase db(path_, true);
  db.slots->Connect(true);
  // The child asks for single-user while the parent has a multi-user session connected; it gets a
  // connection marked read-only and takes no hold.
  const int read_only = RunInChild([&] {
    OpenedDatabase other(path_, false);
    const TABSSessionConnection connection = other.slots->Connect(false);
    return connection.read_only && !other.slots->HoldsSingleUser() ? 1 : 0;
  });
  EXPECT_EQ(read_only, 1);
}

}  // namespace
}  // namespace tabshift::testing
