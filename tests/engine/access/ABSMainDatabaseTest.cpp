/*
 * Exercises the application-level database component, which wraps an engine session whose
 * DatabaseData is the shared object from the database data list. The tests cover its defaults, its
 * version text, the checks each operation makes first, name uniqueness within a session, moving
 * into a named session, transactions, table lookups, closing attached datasets and deferred
 * connecting while loading. The disk tests use a fake engine in a temporary directory. They cover
 * creation, shared data objects, password prompts through OnPassword, settings read back from the
 * engine, and the repair path. That path asks OnNeedRepair and copies every table through a
 * registered copier into a ".tmp" file beside the original, which replaces the original only when
 * every table copied.
 */
#include "engine/access/ABSMainDatabase.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <memory>
#include <vector>

#include "engine/access/ABSMainSession.h"
#include "engine/access/SessionErrorMatchers.h"
#include "engine/access/SessionTestSupport.h"
#include "engine/core/EngineErrorMatchers.h"
#include "engine/core/MemoryTableFixture.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "support/CaseName.h"

namespace tabshift {
namespace {

using testing::FakeDiskEngine;
using testing::FakeDiskFiles;
using testing::TempDirectory;

// Without a file name, the default name MEMORY selects the in-process object, so these databases
// open with no disk file.
std::unique_ptr<TABSDatabase> MemoryDatabase(const std::string& name = "MEMORY") {
  auto database = std::make_unique<TABSDatabase>();
  database->SetDatabaseName(name);
  return database;
}

// Until it is opened, a database belongs to the default session and has no engine session.
TEST(Database, DefaultsAtCreation) {
  TABSDatabase database;
  EXPECT_FALSE(database.Connected());
  EXPECT_EQ(database.Password(), "");
  EXPECT_FALSE(database.Exclusive());
  EXPECT_FALSE(database.ReadOnly());
  EXPECT_FALSE(database.MultiUser());
  EXPECT_EQ(database.MaxConnections(), 500);
  EXPECT_FALSE(database.HandleShared());
  EXPECT_TRUE(database.KeepConnection());
  EXPECT_FALSE(database.SilentMode());
  EXPECT_FALSE(database.DisableTempFiles());
  EXPECT_EQ(database.PageSize(), 4096);
  EXPECT_EQ(database.ExtentPageCount(), 8);
  EXPECT_EQ(database.CipherId(), 0);
  EXPECT_EQ(database.Session(), Sessions().DefaultSession());
  EXPECT_EQ(database.EngineSession(), nullptr);
}

// Separates decimals with a comma, as many locales do.
class CommaDecimals : public std::numpunct<char> {
 protected:
  // Only the decimal point changes; every other numeric facet keeps its default.
  char do_decimal_point() const override { return ','; }
};

// The version text, trailing blank included, must be the same under a comma-decimal C++ global
// locale and a comma-decimal C LC_NUMERIC. The loop stops at the first of those C locales that is
// installed; if none is, only the C++ locale changes. Both are restored before asserting, so a
// failure cannot leave the locale changed for later tests.
TEST(Database, CurrentVersionIgnoresTheLocale) {
  TABSDatabase database;
  EXPECT_EQ(database.CurrentVersion(), "6.09 ");
  const std::locale previous = std::locale::global(std::locale(std::locale(), new CommaDecimals));
  const std::string c_locale = std::setlocale(LC_NUMERIC, nullptr);
  for (const char* name : {"de_DE.UTF-8", "de_DE", "fr_FR.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) break;
  }
  const std::string version = database.CurrentVersion();
  std::setlocale(LC_NUMERIC, c_locale.c_str());
  std::locale::global(previous);
  EXPECT_EQ(version, "6.09 ");
}

// An empty database name is rejected before anything else; once the component has a name, the
// message is prefixed with that name and a colon.
TEST(Database, NameChecksComeFirst) {
  TABSDatabase database;
  EXPECT_DATABASE_ERROR(database.CreateDatabase(), "Database name missing");
  EXPECT_DATABASE_ERROR(database.DeleteDatabase(), "Database name missing");
  EXPECT_DATABASE_ERROR(database.Open(), "Database name missing");
  database.SetName("Named");
  EXPECT_DATABASE_ERROR(database.Open(), "Named: Database name missing");
}

// While connected, creating, deleting and renaming database or session are refused and the
// connection stays up, whereas setting the file name closes it.
TEST(Database, ConnectedDatabasesRefuseCreationAndRenaming) {
  auto database = MemoryDatabase();
  database->SetConnected(true);
  EXPECT_TRUE(database->Connected());
  const char* text = "Cannot perform this operation on an open database";
  EXPECT_DATABASE_ERROR(database->CreateDatabase(), text);
  EXPECT_DATABASE_ERROR(database->DeleteDatabase(), text);
  EXPECT_DATABASE_ERROR(database->SetDatabaseName("Other"), text);
  EXPECT_DATABASE_ERROR(database->SetSessionName("Other"), text);
  EXPECT_TRUE(database->Connected());
  database->SetDatabaseFileName("elsewhere.abs");
  EXPECT_FALSE(database->Connected());
}

TEST(Database, MemoryAndTempOpenWithoutAFile) {
  for (const char* name : {"MEMORY", "TEMP"}) {
    auto database = MemoryDatabase(name);
    database->Open();
    // The engine session points at the same object the list holds under that name, and closing
    // drops the engine session entirely.
    EXPECT_EQ(database->EngineSession()->DatabaseData, DatabaseDataList().Find(name));
    database->Close();
    EXPECT_EQ(database->EngineSession(), nullptr);
  }
}

// With a file name set even "memory" is a disk database, and the component reports the missing
// file itself and stays closed.
TEST(Database, AMissingFileIsReportedAndLeavesTheDatabaseClosed) {
  TempDirectory directory;
  for (const char* name : {"memory", "Target"}) {
    auto database = MemoryDatabase(name);
    database->SetDatabaseFileName(directory.File("missing.abs"));
    EXPECT_DATABASE_ERROR(database->Open(),
                          "Database file '" + directory.File("missing.abs") + "' does not exist");
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(database->EngineSession(), nullptr);
  }
}

TEST(Database, AFileThatIsNoDatabaseIsReportedAndLeavesTheDatabaseClosed) {
  TempDirectory directory;
  const std::string file = directory.File("present.abs");
  testing::WriteWholeFile(file, "x");
  auto database = MemoryDatabase("memory");
  database->SetDatabaseFileName(file);
  // The disk engine cannot read a file header from one byte.
  EXPECT_ENGINE_CODE(database->Open(), 10464);
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(database->EngineSession(), nullptr);
}

// Both databases are in the default session and names match regardless of case, so "SHARED"
// clashes with "Shared" until both are marked HandleShared.
TEST(Database, NamesAreUniqueWithinASession) {
  auto first = MemoryDatabase("Shared");
  auto second = std::make_unique<TABSDatabase>();
  EXPECT_DATABASE_ERROR(second->SetDatabaseName("SHARED"), "Duplicate database name 'SHARED'");
  first->SetHandleShared(true);
  second->SetHandleShared(true);
  second->SetDatabaseName("SHARED");
  EXPECT_EQ(second->DatabaseName(), "SHARED");
}

// The session keeps the temporary MEMORY database it opened, so the application database cannot
// open under that name. Once the temporary one is closed, the application database opens and is
// the only database the session holds.
TEST(Database, AnUnusedTemporaryDatabaseGivesWayToAnApplicationDatabase) {
  TABSSession session;
  session.SetSessionName("GivingWay");
  session.SetKeepConnections(true);
  TABSDatabase* temporary = &session.OpenDatabase("MEMORY", nullptr);
  TABSDatabase application;
  application.SetSessionName("GivingWay");
  application.SetDatabaseName("MEMORY");
  EXPECT_DATABASE_ERROR(application.Open(), "Duplicate database name 'MEMORY'");
  session.CloseDatabase(temporary);
  application.Open();
  EXPECT_EQ(session.DatabaseCount(), 1);
  EXPECT_EQ(session.FindDatabase("MEMORY"), &application);
}

// Session names match regardless of case. Opening moves the database from the default session into
// the named one and activates it, while an unknown session name fails in the engine with 20002 at
// open.
TEST(Database, AttachingMovesTheDatabaseIntoItsSession) {
  TABSSession session;
  session.SetSessionName("Target");
  auto database = MemoryDatabase();
  database->SetSessionName("target");
  database->Open();
  EXPECT_EQ(database->Session(), &session);
  EXPECT_TRUE(session.Active());
  EXPECT_EQ(Sessions().DefaultSession()->FindDatabase("MEMORY"), nullptr);
  database->Close();
  database->SetSessionName("Unknown");
  EXPECT_ENGINE_TEXT(database->Open(), 20002, "Invalid session name 'Unknown'");
}

// A closed database fails each call before the engine is asked. Once open, commit or rollback
// outside a transaction fail in the engine with 20229, a nested start is refused, and closing ends
// an open transaction.
TEST(DatabaseTransactions, FollowTheOpenAndTransactionChecks) {
  auto database = MemoryDatabase();
  EXPECT_FALSE(database->InTransaction());
  const char* closed = "Cannot perform this operation on a closed database";
  EXPECT_DATABASE_ERROR(database->StartTransaction(), closed);
  EXPECT_DATABASE_ERROR(database->Commit(), closed);
  EXPECT_DATABASE_ERROR(database->Rollback(), closed);
  database->Open();
  const char* outside = "Database is not within a transaction. Cannot perform operation";
  EXPECT_ENGINE_TEXT(database->Commit(true), 20229, outside);
  EXPECT_ENGINE_TEXT(database->Rollback(), 20229, outside);
  database->StartTransaction();
  EXPECT_TRUE(database->InTransaction());
  EXPECT_DATABASE_ERROR(database->StartTransaction(), "Database is already within a transaction");
  database->Rollback();
  EXPECT_FALSE(database->InTransaction());
  database->StartTransaction();
  database->Commit(false);
  EXPECT_FALSE(database->InTransaction());
  database->StartTransaction();
  database->Close();
  EXPECT_FALSE(database->InTransaction());
}

// Table names and TableExists reach the engine without leaving the database connected; TableExists
// ignores case.
TEST(DatabaseTables, NamesAndExistenceComeFromTheEngine) {
  TABSFieldDefs fields;
  testing::AddField(fields, "ID", adtInteger);
  testing::MemoryTable table("SessionListedTable", fields);
  auto database = MemoryDatabase();
  TStringList names;
  database->GetTableNames(names);
  EXPECT_GE(names.IndexOf("SessionListedTable"), 0);
  EXPECT_FALSE(database->Connected());
  EXPECT_TRUE(database->TableExists("sessionlistedtable"));
  EXPECT_FALSE(database->TableExists("NoSuchTable"));
  EXPECT_FALSE(database->Connected());
  database->Open();
  EXPECT_TRUE(database->TableExists("SESSIONLISTEDTABLE"));
  EXPECT_TRUE(database->Connected());
}

// With no name there is no engine to ask, so the caller's list is cleared rather than left with
// stale entries.
TEST(DatabaseTables, UnreachableDatabasesGiveNoNames) {
  TStringList names;
  names.Add("stale");
  TABSDatabase database;
  database.GetTableNames(names);
  EXPECT_EQ(names.Count(), 0);
}

// A dataset as a database sees it: it leaves the list when closed, and may close others.
class FakeDataSet : public TABSDatabaseClient {
 public:
  // Registers itself with the database on construction.
  FakeDataSet(TABSDatabase& database, std::vector<std::string>& log, std::string name, bool sql)
      : database_(database), log_(log), name_(std::move(name)), sql_(sql) {
    database_.AddDataSet(this);
  }
  // Removes itself and then closes the linked dataset, as a dataset whose close closes another one
  // would.
  void CloseDataSet() override {
    log_.push_back(name_);
    database_.RemoveDataSet(this);
    if (also_close_ != nullptr) also_close_->CloseDataSet();
    also_close_ = nullptr;
  }
  bool IsSQLDataSet() const override { return sql_; }
  void AlsoClose(FakeDataSet* other) { also_close_ = other; }

 private:
  TABSDatabase& database_;
  std::vector<std::string>& log_;
  std::string name_;
  bool sql_;
  FakeDataSet* also_close_ = nullptr;
};

// The SQL dataset closes first although it was added second. Table1 closes table3 from inside its
// own close, so table3 follows table1 and is not closed again. Adding table2 twice leaves the
// count at four.
TEST(DatabaseDataSets, CloseClosesSqlDataSetsFirstAndEachOnlyOnce) {
  auto database = MemoryDatabase();
  database->Open();
  std::vector<std::string> log;
  FakeDataSet table1(*database, log, "table1", false);
  FakeDataSet query(*database, log, "query", true);
  FakeDataSet table2(*database, log, "table2", false);
  FakeDataSet table3(*database, log, "table3", false);
  table1.AlsoClose(&table3);
  database->AddDataSet(&table2);
  EXPECT_EQ(database->DataSetCount(), 4);
  database->Close();
  EXPECT_EQ(log, (std::vector<std::string>{"query", "table1", "table3", "table2"}));
  EXPECT_EQ(database->DataSetCount(), 0);
  EXPECT_FALSE(database->Connected());
}

// Does not leave the list when closed: the database must not close it twice or loop.
class StickyDataSet : public TABSDatabaseClient {
 public:
  // Counts closes and never calls RemoveDataSet.
  void CloseDataSet() override { ++closes; }
  int closes = 0;
};

TEST(DatabaseDataSets, ADataSetThatStaysAttachedIsClosedOnce) {
  auto database = MemoryDatabase();
  database->Open();
  StickyDataSet dataset;
  database->AddDataSet(&dataset);
  database->Close();
  // The close loop ends after one call even though the dataset stays listed.
  EXPECT_EQ(dataset.closes, 1);
  // Removed by hand because the dataset is destroyed before the database, and destroying the
  // database closes whatever is still listed.
  database->RemoveDataSet(&dataset);
}

TEST(DatabaseDataSets, DestroyingTheDatabaseClosesItsDataSets) {
  auto database = MemoryDatabase();
  database->Open();
  std::vector<std::string> log;
  FakeDataSet table(*database, log, "table", false);
  // Destroying the database closes the open dataset while the database still exists.
  database.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"table"}));
}

// Detaches as a dataset does: leaves the list and drops its reference through the session.
class DetachingDataSet : public TABSDatabaseClient {
 public:
  explicit DetachingDataSet(TABSDatabase& database) : database_(database) {
    database_.AddDataSet(this);
  }
  // Also gives up its reference through the session, as a real dataset does when it detaches.
  void CloseDataSet() override {
    database_.RemoveDataSet(this);
    database_.Session()->CloseDatabase(&database_);
  }

 private:
  TABSDatabase& database_;
};

// With KeepConnections off, the dataset releases the session's reference during Close. The
// temporary database still stays in the session, closed and with a reference count of 0.
TEST(DatabaseDataSets, ATemporaryDatabaseSurvivesItsOwnClose) {
  TABSSession session;
  session.SetSessionName("Detaching");
  session.SetKeepConnections(false);
  TABSDatabase& database = session.OpenDatabase("MEMORY", nullptr);
  DetachingDataSet dataset(database);
  database.Close();
  EXPECT_FALSE(database.Connected());
  EXPECT_EQ(session.FindDatabase("MEMORY"), &database);
  EXPECT_EQ(database.RefCount(), 0);
}

// During loading, SetConnected only records the wish; EndLoading then resolves the session name
// and connects.
TEST(DatabaseLoading, SettersOnlyStoreUntilLoadedOpens) {
  TABSSession session;
  session.SetSessionName("Loading");
  TABSDatabase database;
  database.BeginLoading();
  database.SetSessionName("Loading");
  database.SetDatabaseName("MEMORY");
  database.SetConnected(true);
  EXPECT_FALSE(database.Connected());
  database.EndLoading();
  EXPECT_TRUE(database.Connected());
  EXPECT_EQ(database.Session(), &session);
}

class DatabaseDiskTest : public ::testing::Test {
 protected:
  // Silent mode keeps wrong passwords and damaged files from reaching the event handlers unless a
  // test turns it off.
  std::unique_ptr<TABSDatabase> DiskDatabase(const std::string& name,
                                             const std::string& password = "") {
    auto database = std::make_unique<TABSDatabase>();
    database->SetDatabaseName(name);
    database->SetDatabaseFileName(file);
    database->SetPassword(password);
    database->SetSilentMode(true);
    return database;
  }

  FakeDiskEngine engine;
  TempDirectory directory;
  std::string file = directory.File("target.abs");
};

// Cipher 3 and the password go into creation, and the database stays closed with no list object.
// Open reads page size 8192 from the engine, and after DeleteDatabase the file is gone, so Open
// reports it missing.
TEST_F(DatabaseDiskTest, CreateDatabaseWritesTheFileAndStaysDisconnected) {
  auto database = DiskDatabase("Disk", "pw");
  database->SetCipherId(3);
  database->CreateDatabase();
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(testing::ReadWholeFile(file), "fake database");
  EXPECT_EQ(DatabaseDataList().FindDisk(file, ""), nullptr);
  database->Open();
  EXPECT_EQ(database->PageSize(), 8192);
  database->Close();
  database->DeleteDatabase();
  EXPECT_DATABASE_ERROR(database->Open(), "Database file '" + file + "' does not exist");
}

// The creator is refused with 20092 while the first database keeps both its own and its engine
// session's connection.
TEST_F(DatabaseDiskTest, CreatingAFileThatIsOpenFailsAndLeavesItOpen) {
  auto open = DiskDatabase("Open");
  open->CreateDatabase();
  open->Open();
  auto creator = DiskDatabase("Creator");
  EXPECT_ENGINE_TEXT(creator->CreateDatabase(), 20092,
                     "Cannot create database. Database is already open");
  EXPECT_TRUE(open->Connected());
  EXPECT_TRUE(open->EngineSession()->IsConnected());
}

// Equal passwords share one data object, while another password is refused with 20298. Destroying
// both owners releases the object.
TEST_F(DatabaseDiskTest, TwoDatabasesOfOneFileShareOneDataObject) {
  auto first = DiskDatabase("First", "pw");
  first->CreateDatabase();
  first->Open();
  auto second = DiskDatabase("Second", "pw");
  second->Open();
  EXPECT_EQ(first->EngineSession()->DatabaseData, second->EngineSession()->DatabaseData);
  auto third = DiskDatabase("Third", "other");
  EXPECT_ENGINE_TEXT(third->Open(), 20298, "Database password is invalid.");
  EXPECT_FALSE(third->Connected());
  first.reset();
  second.reset();
  EXPECT_EQ(DatabaseDataList().FindDisk(file, ""), nullptr);
}

// A wrong password fails with 30445 whether or not silent mode is on when no OnPassword handler is
// set.
TEST_F(DatabaseDiskTest, AWrongPasswordFailsAtOnceWhenSilent) {
  DiskDatabase("Creator", "right")->CreateDatabase();
  auto database = DiskDatabase("Wrong", "wrong");
  EXPECT_ENGINE_TEXT(database->Open(), 30445, "Cannot open database - incorrect password");
  EXPECT_FALSE(database->Connected());
  database->SetSilentMode(false);
  EXPECT_ENGINE_CODE(database->Open(), 30445);
}

// After each failure OnPassword may set a new password and return true to retry; the second answer
// is right, so it is asked twice. Returning false gives up with 30445.
TEST_F(DatabaseDiskTest, OnPasswordIsAskedUntilItGivesUp) {
  DiskDatabase("Creator", "right")->CreateDatabase();
  auto database = DiskDatabase("Asking", "wrong");
  std::vector<std::string> answers = {"still wrong", "right"};
  int asked = 0;
  database->OnPassword = [&](TABSDatabase& sender) {
    sender.SetPassword(answers[static_cast<size_t>(asked++)]);
    return true;
  };
  database->Open();
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(database->Connected());
  database->Close();
  database->SetPassword("wrong");
  database->OnPassword = [&](TABSDatabase&) { return false; };
  EXPECT_ENGINE_CODE(database->Open(), 30445);
}

// After opening, the settings come from the engine: the requested 16384 becomes 8192, while
// read-only holds.
TEST_F(DatabaseDiskTest, ReadsTheSettingsBackFromTheEngine) {
  auto database = DiskDatabase("Settings");
  database->CreateDatabase();
  database->SetPageSize(16384);
  database->SetReadOnly(true);
  database->Open();
  EXPECT_EQ(database->PageSize(), 8192);
  EXPECT_EQ(database->ExtentPageCount(), 8);
  EXPECT_TRUE(database->ReadOnly());
  // A second connection takes the open mode of the file as this process opened it.
  auto second = DiskDatabase("Second");
  second->Open();
  EXPECT_TRUE(second->ReadOnly());
}

// One repair scenario, in order: silent mode, file version, whether OnNeedRepair is set, its
// answer, and whether a repair is attempted.
struct RepairCase {
  const char* label;
  bool silent;
  double version;
  bool has_event;
  bool answer;
  bool repair_expected;
};

class DatabaseRepairTest : public DatabaseDiskTest,
                           public ::testing::WithParamInterface<RepairCase> {};

// A repair is attempted for versions below 2.99 without asking, and for newer files only when
// OnNeedRepair is set and returns true; silent mode skips all of it. No copier is registered, so
// an attempted repair fails with 20238 and leaves no list object.
TEST_P(DatabaseRepairTest, RepairIsOfferedOnlyWhenNotSilent) {
  const RepairCase& repair = GetParam();
  DiskDatabase("Creator")->CreateDatabase();
  FakeDiskFiles::Files()[file].needs_repair = true;
  FakeDiskFiles::Files()[file].version = repair.version;
  auto database = DiskDatabase("Damaged");
  database->SetSilentMode(repair.silent);
  int asked = 0;
  if (repair.has_event) {
    database->OnNeedRepair = [&](TABSDatabase&) {
      ++asked;
      return repair.answer;
    };
  }
  if (repair.repair_expected) {
    EXPECT_ENGINE_TEXT(database->Open(), 20238,
                       "Cannot convert database to the new format. Please contact technical "
                       "support. Copying tables into a new database file is not available in "
                       "this build.");
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(DatabaseDataList().FindDisk(file, ""), nullptr);
  } else {
    database->Open();
    EXPECT_TRUE(database->Connected());
  }
  // For example HandlerAccepts (not silent, 6.09 at least 2.99, handler set) expects one question,
  // while OldVersionRepairsWithoutAsking (2.5) expects none.
  EXPECT_EQ(asked, !repair.silent && repair.version >= 2.99 && repair.has_event ? 1 : 0);
}

TEST_F(DatabaseDiskTest, RepairNeedsRoomForACopyOfTheFile) {
  DiskDatabase("Creator")->CreateDatabase();
  FakeDiskFiles::Files()[file].needs_repair = true;
  const int64_t free_bytes = platform::DiskFreeBytes(directory.path());
  platform::File grown;
  ASSERT_TRUE(grown.Open(file, platform::FileAccess::ReadWrite, platform::FileShare::ReadWrite,
                         platform::FileCreation::OpenExisting));
  // Growing the file to the free space plus 1 GiB makes a copy impossible; file systems that
  // cannot do this skip the test.
  if (free_bytes < 0 || !grown.SetSize(static_cast<uint64_t>(free_bytes) + (1u << 30))) {
    GTEST_SKIP() << "the file system cannot hold a sparse file larger than its free space";
  }
  grown.Close();
  auto database = DiskDatabase("Damaged");
  database->SetSilentMode(false);
  database->OnNeedRepair = [](TABSDatabase&) { return true; };
  // The space check fails before any table is copied.
  EXPECT_ENGINE_TEXT(database->Open(), 20303,
                     "There is not enough free space on drive to perform required operation "
                     "with the database file.");
  EXPECT_FALSE(database->Connected());
}

// ByLabel names each case after its label field.
INSTANTIATE_TEST_SUITE_P(
    SilentModeAndVersions, DatabaseRepairTest,
    ::testing::Values(RepairCase{"SilentCurrentVersion", true, 6.09, true, true, false},
                      RepairCase{"SilentOldVersion", true, 2.5, true, true, false},
                      RepairCase{"NoHandler", false, 6.09, false, false, false},
                      RepairCase{"HandlerDeclines", false, 6.09, true, false, false},
                      RepairCase{"HandlerAccepts", false, 6.09, true, true, true},
                      RepairCase{"OldVersionRepairsWithoutAsking", false, 2.5, false, false, true}),
    testing::ByLabel());

struct CopyCall {
  std::string table;
  double start;
  double end;
  // The defaulted equality lets whole call lists be compared.
  bool operator==(const CopyCall&) const = default;
};

// Repairs a damaged file through a registered table copy that records what it was asked.
class DatabaseCopyTest : public DatabaseDiskTest {
 protected:
  // Overwriting the file with "original" shows later whether the copy replaced it. The fake file
  // is marked damaged with two tables, the handler accepts repair, and each progress report is
  // recorded.
  DatabaseCopyTest() {
    DiskDatabase("Creator", "pw")->CreateDatabase();
    testing::WriteWholeFile(file, "original");
    FakeDiskFiles::Files()[file].needs_repair = true;
    FakeDiskFiles::Files()[file].tables = {"First", "Second"};
    database = DiskDatabase("Damaged", "pw");
    database->SetSilentMode(false);
    database->OnNeedRepair = [](TABSDatabase&) { return true; };
    database->OnRepairProgress = [this](TABSDatabase&, double percent, bool&) {
      progress.push_back(percent);
    };
  }
  // Unregisters the copier so later tests see none.
  ~DatabaseCopyTest() override { SetTableCopier(nullptr); }

  // The copier records each call and checks the setup: the source is open and exclusive, and the
  // target is a temporary database on file plus ".tmp" with the same password. It reports the end
  // of its range and fails only for failing_table, appending the text to error; an empty name
  // never fails.
  void RegisterCopier(const std::string& failing_table, const std::string& failure_text) {
    SetTableCopier([=, this](TABSDatabase& source, TABSDatabase& target, const std::string& table,
                             double start, double end, const auto& report, std::string& error) {
      calls.push_back({table, start, end});
      EXPECT_TRUE(source.Connected());
      EXPECT_TRUE(source.Exclusive());
      EXPECT_TRUE(target.Connected());
      EXPECT_EQ(target.DatabaseName().rfind("TempDatabase{", 0), 0u);
      EXPECT_EQ(target.DatabaseFileName(), file + ".tmp");
      EXPECT_EQ(target.Password(), "pw");
      bool go_on = true;
      report(end, go_on);
      if (table != failing_table) return true;
      error += failure_text;
      return false;
    });
  }

  std::unique_ptr<TABSDatabase> database;
  std::vector<CopyCall> calls;
  std::vector<double> progress;
};

TEST_F(DatabaseCopyTest, EveryTableIsCopiedAndTheCopyReplacesTheFile) {
  RegisterCopier("", "");
  database->Open();
  EXPECT_TRUE(database->Connected());
  EXPECT_FALSE(database->Exclusive());
  // Two tables split 0 to 100 evenly: First gets 0 to 50 and Second 50 to 100, and progress sees
  // each end.
  EXPECT_EQ(calls, (std::vector<CopyCall>{{"First", 0, 50}, {"Second", 50, 100}}));
  EXPECT_EQ(progress, (std::vector<double>{50, 100}));
  // The copy's content replaces the original, the ".tmp" file is gone and the exclusive open is
  // dropped.
  EXPECT_EQ(testing::ReadWholeFile(file), "fake database");
  EXPECT_FALSE(platform::FileExists(file + ".tmp"));
}

struct CopyFailure {
  const char* failure_text;
  const char* reported;
};

class DatabaseCopyFailureTest : public DatabaseCopyTest,
                                public ::testing::WithParamInterface<CopyFailure> {};

// The copy stops at First, so Second is never asked. The copier's text follows the fixed message,
// an empty text becomes "Unknown error", the original stays, and the ".tmp" file is removed.
TEST_P(DatabaseCopyFailureTest, StopsAtTheFirstFailureAndKeepsTheOriginal) {
  RegisterCopier("First", GetParam().failure_text);
  EXPECT_ENGINE_TEXT(database->Open(), 20238,
                     std::string("Cannot convert database to the new format. Please contact "
                                 "technical support. ") +
                         GetParam().reported);
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(calls, (std::vector<CopyCall>{{"First", 0, 50}}));
  EXPECT_EQ(testing::ReadWholeFile(file), "original");
  EXPECT_FALSE(platform::FileExists(file + ".tmp"));
}

// ByMember names each case after the reported text.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutText, DatabaseCopyFailureTest,
                         ::testing::Values(CopyFailure{"First is broken", "First is broken"},
                                           CopyFailure{"", "Unknown error"}),
                         testing::ByMember<&CopyFailure::reported>());

// An error raised inside the copier is caught, and its text becomes the reason in the 20238
// message; the original file stays.
TEST_F(DatabaseCopyTest, AnErrorDuringTheCopyBecomesItsText) {
  SetTableCopier([](TABSDatabase&, TABSDatabase&, const std::string&, double, double, const auto&,
                    std::string&) -> bool { DatabaseError("Row copy failed"); });
  EXPECT_ENGINE_TEXT(database->Open(), 20238,
                     "Cannot convert database to the new format. Please contact technical "
                     "support. Row copy failed");
  EXPECT_EQ(testing::ReadWholeFile(file), "original");
}

}  // namespace
}  // namespace tabshift
