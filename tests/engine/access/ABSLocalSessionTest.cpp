/*
 * Exercises the session that binds one connection to a database data object, either the
 * process-wide MEMORY or TEMP object or a disk file's object kept in the database data list. Each
 * test sets name, file name and password fields, calls SetConnected, and then reads DatabaseData,
 * SessionID and the list's Find and FindDisk to see which object is shared and when it is
 * released. The disk tests run against a fake disk engine in a temporary directory. A separate
 * session creates the file first, because creating leaves no object in the list. Named values,
 * relaxed page checks, transactions and creation each get a test of their own.
 */
#include "engine/access/ABSLocalSession.h"

#include <gtest/gtest.h>

#include <mutex>

#include "engine/access/SessionTestSupport.h"
#include "engine/core/ABSPageManager.h"
#include "engine/core/EngineErrorMatchers.h"
#include "engine/core/MemoryTableFixture.h"
#include "support/CaseName.h"

namespace tabshift {
namespace {

using testing::FakeDiskEngine;
using testing::FakeDiskFiles;
using testing::TempDirectory;

// Pairs a database name with a function that returns the object the session must reach; the
// function is called only inside the test body.
struct NamedDatabase {
  const char* name;
  TABSDatabaseData& (*expected)();
};

class InProcessDatabaseTest : public ::testing::TestWithParam<NamedDatabase> {};

// An in-process object outlives its sessions: after disconnecting, DatabaseData is null and
// SessionID is -1, yet the list still finds the same object.
TEST_P(InProcessDatabaseTest, ConnectsToTheProcessWideObjectAndKeepsItAfterDisconnecting) {
  TABSLocalSession session;
  session.DatabaseName = GetParam().name;
  session.SetConnected(true);
  EXPECT_TRUE(session.IsConnected());
  EXPECT_EQ(session.DatabaseData, &GetParam().expected());
  EXPECT_EQ(session.SessionID, 0);
  session.SetConnected(false);
  EXPECT_EQ(session.DatabaseData, nullptr);
  EXPECT_EQ(session.SessionID, -1);
  EXPECT_EQ(DatabaseDataList().Find(GetParam().name), &GetParam().expected());
}

// ByMember names each case after its name field.
INSTANTIATE_TEST_SUITE_P(MemoryAndTemp, InProcessDatabaseTest,
                         ::testing::Values(NamedDatabase{"MEMORY", MemoryDatabaseData},
                                           NamedDatabase{"TEMP", TemporaryDatabaseData}),
                         testing::ByMember<&NamedDatabase::name>());

class OtherSpellingTest : public ::testing::TestWithParam<const char*> {};

// Only the exact uppercase MEMORY and TEMP pick an in-process object; lowercase, mixed case, a
// trailing blank or any other name makes a disk database. The missing file then fails with 30364
// and OS error 2, and the failed attempt adds nothing to the list.
TEST_P(OtherSpellingTest, IsADatabaseFileOfTheDiskEngine) {
  TABSLocalSession session;
  session.DatabaseName = GetParam();
  session.DatabaseFileName = "/nowhere/file.abs";
  EXPECT_TRUE(session.IsDiskDatabase());
  EXPECT_ENGINE_TEXT(session.SetConnected(true), 30364,
                     "Cannot open file:'/nowhere/file.abs' Error code: 2. ErrorMessage: No such "
                     "file or directory");
  EXPECT_FALSE(session.IsConnected());
  EXPECT_EQ(DatabaseDataList().FindDisk("/nowhere/file.abs", ""), nullptr);
}

INSTANTIATE_TEST_SUITE_P(CaseAndBlanks, OtherSpellingTest,
                         ::testing::Values("memory", "Memory", "temp", "MEMORY ", "DB"),
                         [](const auto& info) { return testing::Identifier(info.param); });

// PutNamedValue replaces an entry with the same ID (7 becomes Renamed, so "seq" no longer matches)
// or with the same name regardless of case (OTHER takes over Other, so ID 8 is gone and the entry
// now has ID -1).
TEST(LocalSessionNamedValues, ReplaceByIdOrByNameAndFindIgnoringCase) {
  TABSLocalSession session;
  session.PutNamedValue({7, "Seq", TABSVariant()});
  session.PutNamedValue({8, "Other", TABSVariant()});
  session.PutNamedValue({7, "Renamed", TABSVariant()});
  ASSERT_NE(session.FindNamedValueByID(7), nullptr);
  EXPECT_EQ(session.FindNamedValueByID(7)->Name, "Renamed");
  EXPECT_EQ(session.FindNamedValue("seq"), nullptr);

  session.PutNamedValue({-1, "OTHER", TABSVariant()});
  ASSERT_NE(session.FindNamedValue("other"), nullptr);
  EXPECT_EQ(session.FindNamedValue("other")->ID, -1);
  EXPECT_EQ(session.FindNamedValueByID(8), nullptr);

  session.RemoveNamedValue(7);
  EXPECT_EQ(session.FindNamedValueByID(7), nullptr);
  EXPECT_NE(session.FindNamedValue("Other"), nullptr);
}

// Before connecting there is no data object, so setting the flag fails with 20151. The flag lives
// on the shared TEMP object, so a second session sees it, and clearing it there clears it for the
// first as well.
TEST(LocalSessionRelaxedPageChecks, AreAFlagOfTheConnectedDatabase) {
  TABSLocalSession session;
  session.DatabaseName = "TEMP";
  EXPECT_ENGINE_TEXT(session.SetRelaxedPageChecks(true), 20151, "Pointer is nil");
  session.SetConnected(true);
  session.SetRelaxedPageChecks(true);
  TABSLocalSession other;
  other.DatabaseName = "TEMP";
  other.SetConnected(true);
  EXPECT_TRUE(other.GetRelaxedPageChecks());
  other.SetRelaxedPageChecks(false);
  EXPECT_FALSE(session.GetRelaxedPageChecks());
}

// Commit and Rollback fail with 20229 outside a transaction; a commit ends the transaction, so a
// second commit fails again.
TEST(LocalSessionTransactions, CommitAndRollbackNeedATransaction) {
  TABSLocalSession session;
  session.DatabaseName = "MEMORY";
  session.SetConnected(true);
  const char* text = "Database is not within a transaction. Cannot perform operation";
  EXPECT_ENGINE_TEXT(session.Commit(true), 20229, text);
  EXPECT_ENGINE_TEXT(session.Rollback(), 20229, text);
  session.StartTransaction();
  EXPECT_TRUE(session.InTransaction);
  session.Commit(false);
  EXPECT_FALSE(session.InTransaction);
  EXPECT_ENGINE_TEXT(session.Commit(false), 20229, text);
}

// The MEMORY object already counts as open, so creation is refused even though this session never
// connected.
TEST(LocalSessionCreate, TheMemoryDatabaseIsAlwaysOpen) {
  TABSLocalSession session;
  session.DatabaseName = "MEMORY";
  EXPECT_ENGINE_TEXT(session.CreateDatabase(), 20092,
                     "Cannot create database. Database is already open");
}

class LocalSessionDiskTest : public ::testing::Test {
 protected:
  // The name "db" is neither MEMORY nor TEMP, so the session takes the disk path; the password
  // defaults to empty.
  void Prepare(TABSLocalSession& session, const std::string& password = "") {
    session.DatabaseName = "db";
    session.DatabaseFileName = file;
    session.Password.Password = password;
  }
  // The creating session goes out of scope at once, so each test starts with the file present and
  // no object in the list.
  void Create(const std::string& password) {
    TABSLocalSession creator;
    Prepare(creator, password);
    creator.CreateDatabase();
  }

  FakeDiskEngine engine;
  TempDirectory directory;
  // Declared after directory, which its initializer uses.
  std::string file = directory.File("data.abs");
};

TEST_F(LocalSessionDiskTest, CreateDatabaseMakesTheFileAndFreesTheObject) {
  Create("secret");
  // "fake database" is what the fake engine writes for a new file.
  EXPECT_EQ(testing::ReadWholeFile(file), "fake database");
  EXPECT_EQ(DatabaseDataList().FindDisk(file, ""), nullptr);
}

TEST_F(LocalSessionDiskTest, ConnectionsToOneFileShareOneObjectUntilTheLastLeaves) {
  Create("");
  TABSLocalSession first;
  TABSLocalSession second;
  Prepare(first);
  Prepare(second);
  // The uppercase spelling still reaches the same object, so the list matches file names
  // regardless of case.
  second.DatabaseFileName = directory.path() + "/DATA.ABS";
  first.SetConnected(true);
  second.SetConnected(true);
  ASSERT_NE(first.DatabaseData, nullptr);
  EXPECT_EQ(first.DatabaseData, second.DatabaseData);
  EXPECT_NE(first.SessionID, second.SessionID);
  // 8192 is the page size the fake engine reports.
  EXPECT_EQ(first.PageSize, 8192);
  // The object stays in the list while any session uses it and leaves with the last one.
  first.SetConnected(false);
  EXPECT_EQ(DatabaseDataList().FindDisk(file, ""), second.DatabaseData);
  second.SetConnected(false);
  EXPECT_EQ(DatabaseDataList().FindDisk(file, ""), nullptr);
}

// In multi-user mode each session name gets its own object for the same file; the lookup with
// "ONE" finds the object of session "One".
TEST_F(LocalSessionDiskTest, MultiUserSessionNamesGetTheirOwnObjects) {
  Create("");
  TABSLocalSession first;
  TABSLocalSession second;
  Prepare(first);
  Prepare(second);
  first.MultiUser = second.MultiUser = true;
  first.MultiUserSessionName = "One";
  second.MultiUserSessionName = "Two";
  first.SetConnected(true);
  second.SetConnected(true);
  EXPECT_NE(first.DatabaseData, second.DatabaseData);
  EXPECT_EQ(DatabaseDataList().FindDisk(file, "ONE"), first.DatabaseData);
}

// Creation is refused with 20092 while another session has the file open, and that connection and
// its list entry are untouched.
TEST_F(LocalSessionDiskTest, CreatingAnOpenFileFailsAndLeavesItOpen) {
  Create("");
  TABSLocalSession open;
  Prepare(open);
  open.SetConnected(true);
  TABSLocalSession creator;
  Prepare(creator);
  EXPECT_ENGINE_TEXT(creator.CreateDatabase(), 20092,
                     "Cannot create database. Database is already open");
  EXPECT_TRUE(open.IsConnected());
  EXPECT_EQ(DatabaseDataList().FindDisk(file, ""), open.DatabaseData);
}

// A later connection must give the password of the already open object, compared with case:
// "secret" is refused with 20298 and is not counted among the object's sessions. With the right
// password it joins the same object.
TEST_F(LocalSessionDiskTest, ASecondConnectionWithAnotherPasswordIsRefused) {
  Create("Secret");
  TABSLocalSession first;
  Prepare(first, "Secret");
  first.SetConnected(true);
  TABSLocalSession second;
  Prepare(second, "secret");
  EXPECT_ENGINE_TEXT(second.SetConnected(true), 20298, "Database password is invalid.");
  EXPECT_FALSE(second.IsConnected());
  EXPECT_EQ(first.DatabaseData->SessionCount(), 1);
  Prepare(second, "Secret");
  second.SetConnected(true);
  EXPECT_EQ(second.DatabaseData, first.DatabaseData);
}

// A wrong password on the first connection fails in the engine with 30445 and removes the object
// it was building.
TEST_F(LocalSessionDiskTest, AFailedFirstConnectionLeavesNoObjectBehind) {
  Create("Secret");
  TABSLocalSession session;
  Prepare(session, "wrong");
  EXPECT_ENGINE_CODE(session.SetConnected(true), 30445);
  EXPECT_EQ(DatabaseDataList().FindDisk(file, ""), nullptr);
}

TEST_F(LocalSessionDiskTest, ConnectingReportsWhatTheEngineFoundInTheFile) {
  Create("");
  // Flags set on the fake file reach the session as NeedsRepair and FileVersion once it connects.
  FakeDiskFiles::Files()[file].needs_repair = true;
  FakeDiskFiles::Files()[file].version = 2.5;
  TABSLocalSession session;
  Prepare(session);
  session.SetConnected(true);
  EXPECT_TRUE(session.NeedsRepair);
  EXPECT_DOUBLE_EQ(session.FileVersion, 2.5);
}

// The memory engine has no undo: rows stay whatever ends the transaction, and the index pages
// they changed are settled at once so that later work cannot lose them.
class MemoryTransactionTest : public ::testing::TestWithParam<bool> {};

// Row 5 goes in outside the transaction, and rows 3, 9 and 1 go in under the session's ID. With
// both commit and rollback, the session's change set ends up absent or empty, and all four rows
// stay.
TEST_P(MemoryTransactionTest, RowsStayAndIndexPagesAreSettled) {
  const bool commit = GetParam();
  TABSFieldDefs fields;
  testing::AddField(fields, "ID", adtInteger);
  TABSIndexDefs indexes;
  testing::AddIndexDef(indexes, "ByID", {"ID"});
  testing::MemoryTable table("TransactionRows", fields, indexes);
  table.Insert(5);

  TABSLocalSession session;
  session.DatabaseName = "MEMORY";
  session.SetConnected(true);
  session.StartTransaction();
  table.cursor.session = session.SessionID;
  table.cursor.in_transaction = true;
  for (int32_t value : {3, 9, 1}) table.Insert(value);
  if (commit) {
    session.Commit(true);
  } else {
    session.Rollback();
  }
  table.cursor.in_transaction = false;

  const TABSSortedPageList* pending = table.table->PageManager()->ChangeSet(session.SessionID);
  EXPECT_TRUE(pending == nullptr || pending->Count() == 0);
  // Work after the transaction that is given up must not take the transaction's pages along.
  {
    // The discard runs while holding the database's lock.
    std::lock_guard guard(table.table->Database().Lock());
    table.table->DiscardSessionChanges(session.SessionID, false);
  }
  // Reading through the first index (ByID) returns rows sorted, so the expected order does not
  // depend on insertion order.
  table.cursor.index_id = table.table->IndexManager()->IndexDefs().Item(0).ObjectID;
  EXPECT_EQ(table.Column0(), (std::vector<int32_t>{1, 3, 5, 9}));
}

// ByFlag names the true case Commit and the false case Rollback.
INSTANTIATE_TEST_SUITE_P(CommitOrRollback, MemoryTransactionTest, ::testing::Bool(),
                         testing::ByFlag("Commit", "Rollback"));

}  // namespace
}  // namespace tabshift
