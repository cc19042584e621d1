// One database file used by two processes through the database and table components: rows
// (with their BLOBs) one process commits reach the other; the lock kinds of a transaction, an
// edit and a post hold off or let through the other process's operations as their
// compatibility says; a row changed elsewhere is not changed over; a database held single-user
// or exclusively keeps other openers to reading or out; and a process that dies gives its locks
// back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "engine/access/ABSMainDatabase.h"
#include "engine/access/ABSMainTable.h"
#include "engine/access/DataSetTestSupport.h"
#include "engine/base/ABSExcept.h"
#include "support/CaseName.h"
#include "support/ChildProcess.h"
#include "support/TempDirectory.h"

namespace tabshift {
namespace {

using testing::StartInChild;
using testing::WaitForChild;

enum class Mode { SingleUser, MultiUser, Exclusive };

// How long a holding process keeps its lock before it gives it back.
constexpr std::chrono::milliseconds kHold{800};
constexpr int kInitialRows = 3;
// The exit status of a child whose body raised.
constexpr int kChildRaised = 100;

// Runs a child's body; an exception becomes a status of its own instead of an abort.
int Guarded(const std::function<int()>& body) {
  try {
    return body();
  } catch (...) {
    return kChildRaised;
  }
}

class MultiUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto database = Database(Mode::SingleUser);
    database->CreateDatabase();
    database->Open();
    auto table = Table();
    table->FieldDefs().Add("ID", ftInteger);
    table->FieldDefs().Add("TXT", ftString, 20);
    table->FieldDefs().Add("BL", ftBlob);
    table->CreateTable();
    table->Open();
    for (int id = 1; id <= kInitialRows; ++id) Append(*table, id);
  }

  std::unique_ptr<TABSDatabase> Database(Mode mode, const std::string& name = "Shared") {
    auto database = std::make_unique<TABSDatabase>();
    database->SetDatabaseName(name);
    database->SetDatabaseFileName(file_);
    database->SetSilentMode(true);
    database->SetMultiUser(mode == Mode::MultiUser);
    database->SetExclusive(mode == Mode::Exclusive);
    return database;
  }
  static std::unique_ptr<TABSTable> Table(const std::string& database = "Shared") {
    auto table = std::make_unique<TABSTable>();
    table->SetDatabaseName(database);
    table->SetTableName("ROWS");
    return table;
  }
  // Row `id` has a BLOB of id x 700 bytes: rows from 6 on need a page of their own for it.
  static std::vector<uint8_t> BlobOfRow(int id) {
    std::vector<uint8_t> bytes(static_cast<size_t>(id) * 700);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + id);
    return bytes;
  }
  static void Append(TABSTable& table, int id) {
    table.Append();
    table.FieldByName("ID").SetAsInteger(id);
    table.FieldByName("TXT").SetAsString("row " + std::to_string(id));
    testing::SetBlob(table.FieldByName("BL"), BlobOfRow(id));
    table.Post();
  }
  // The sum of the IDs; -1 when a row's BLOB is not its own.
  static int Sum(TABSTable& table) {
    int sum = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      const int id = table.FieldByName("ID").AsInteger();
      if (testing::BlobOf(table.FieldByName("BL")) != BlobOfRow(id)) return -1;
      sum += id;
    }
    return sum;
  }

  std::string Signal(const std::string& name) const { return directory_.File(name + ".signal"); }
  void Raise(const std::string& name) const { std::ofstream(Signal(name)) << name; }
  bool Raised(const std::string& name) const { return std::filesystem::exists(Signal(name)); }
  // Polls for a signal of the other process; false after 30 seconds without it.
  bool WaitFor(const std::string& name) const {
    for (int i = 0; i < 6000; ++i) {
      if (Raised(name)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  testing::TempDirectory directory_;
  std::string file_ = directory_.File("shared.abs");
};

TEST_F(MultiUserTest, RowsOneProcessCommitsReachTheOther) {
  const pid_t writer = StartInChild([&] {
    return Guarded([&] {
      if (!WaitFor("reader-ready")) return 1;
      auto database = Database(Mode::MultiUser);
      database->Open();
      auto table = Table();
      table->Open();
      database->StartTransaction();
      for (int id = 10; id < 15; ++id) Append(*table, id);
      database->Commit(true);
      Raise("committed");
      if (!WaitFor("reader-appended")) return 2;
      // The reader's row arrives the other way.
      return table->RecordCount() == kInitialRows + 6 && Sum(*table) == 6 + 60 + 99 ? 0 : 3;
    });
  });
  auto database = Database(Mode::MultiUser);
  database->Open();
  auto table = Table();
  table->Open();
  EXPECT_EQ(table->RecordCount(), kInitialRows);
  EXPECT_EQ(Sum(*table), 6);
  Raise("reader-ready");
  ASSERT_TRUE(WaitFor("committed"));
  EXPECT_EQ(table->RecordCount(), kInitialRows + 5);
  EXPECT_EQ(Sum(*table), 6 + 60);
  Append(*table, 99);
  Raise("reader-appended");
  EXPECT_EQ(WaitForChild(writer), 0);
}

// A row one process shows while another process changes or deletes it.
struct StaleRowCase {
  const char* label;
  // The other process deletes the row instead of changing it.
  bool deleted_elsewhere;
  // This process then deletes the row instead of editing it.
  bool deletes;
  int32_t result_code;
};

void PrintTo(const StaleRowCase& test, std::ostream* out) {
  *out << test.label;
}

class StaleRowTest : public MultiUserTest, public ::testing::WithParamInterface<StaleRowCase> {};

TEST_P(StaleRowTest, IsNeitherEditedNorDeletedOverTheOtherProcessesChange) {
  const StaleRowCase& test = GetParam();
  const pid_t other = StartInChild([&] {
    return Guarded([&] {
      if (!WaitFor("shown")) return 1;
      auto database = Database(Mode::MultiUser);
      database->Open();
      auto table = Table();
      table->Open();
      table->First();
      if (test.deleted_elsewhere) {
        table->Delete();
      } else {
        table->Edit();
        table->FieldByName("TXT").SetAsString("changed");
        table->Post();
      }
      Raise("changed");
      return 0;
    });
  });
  auto database = Database(Mode::MultiUser);
  database->Open();
  auto table = Table();
  table->Open();
  table->First();
  ASSERT_EQ(table->FieldByName("ID").AsInteger(), 1);
  Raise("shown");
  ASSERT_TRUE(WaitFor("changed"));
  EXPECT_EQ(WaitForChild(other), 0);
  try {
    if (test.deletes) {
      table->Delete();
    } else {
      table->Edit();
    }
    ADD_FAILURE() << "the stale row was taken for the stored one";
  } catch (const EABSEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), test.result_code);
  }
  table->First();
  if (test.deleted_elsewhere) {
    EXPECT_EQ(table->FieldByName("ID").AsInteger(), 2);
  } else {
    EXPECT_EQ(table->FieldByName("TXT").AsString(), "changed");
  }
}

const StaleRowCase kStaleRowCases[] = {
    {"EditOfARowChangedElsewhere", false, false, result_code::kUpdateModifiedByOther},
    {"EditOfARowDeletedElsewhere", true, false, result_code::kUpdateDeletedByOther},
    {"DeleteOfARowChangedElsewhere", false, true, result_code::kDeleteModifiedByOther},
    {"DeleteOfARowDeletedElsewhere", true, true, result_code::kDeleteDeletedByOther},
};

INSTANTIATE_TEST_SUITE_P(Rows, StaleRowTest, ::testing::ValuesIn(kStaleRowCases),
                         testing::ByLabel());

// Both processes append at once, one row per post and in small transactions; the locks take
// turns, and every row of both arrives with its BLOB.
TEST_F(MultiUserTest, AppendsOfTwoProcessesAtOnceAllArrive) {
  constexpr int kRows = 60;
  const auto append_rows = [&](int first, bool batched) {
    auto database = Database(Mode::MultiUser);
    database->Open();
    auto table = Table();
    table->Open();
    for (int id = first; id < first + kRows; ++id) {
      if (batched && id % 5 == 0) database->StartTransaction();
      Append(*table, id);
      if (batched && id % 5 == 4) database->Commit(false);
    }
  };
  const pid_t other = StartInChild([&] {
    return Guarded([&] {
      if (!WaitFor("start")) return 1;
      append_rows(100, true);
      return 0;
    });
  });
  Raise("start");
  append_rows(200, false);
  EXPECT_EQ(WaitForChild(other), 0);
  auto database = Database(Mode::MultiUser);
  database->Open();
  auto table = Table();
  table->Open();
  int expected = 6;
  for (int id = 0; id < kRows; ++id) expected += 100 + id + 200 + id;
  EXPECT_EQ(table->RecordCount(), kInitialRows + 2 * kRows);
  EXPECT_EQ(Sum(*table), expected);
}

// What the holding process does, and keeps until it gives its locks back.
enum class Hold {
  TransactionChange,  // an insert inside an open transaction: kind 3 until the commit
  Edit,               // the first record in edit outside a transaction: kind 2 and its record
};

// What the other process then tries.
enum class Try {
  Post,               // an insert outside a transaction: kind 4
  TransactionPost,    // an insert inside a transaction and its commit: kinds 3, then 4
  Read,               // a record count: kind 1
  EditSameRecord,     // kind 2 and the first record's lock
  EditAnotherRecord,  // kind 2 and the second record's lock
};

struct LockCase {
  const char* label;
  Hold hold;
  Try attempt;
  // Whether the attempt waits until the holder gives its locks back.
  bool waits;
};

void PrintTo(const LockCase& test, std::ostream* out) {
  *out << test.label;
}

class LockCompatibilityTest : public MultiUserTest, public ::testing::WithParamInterface<LockCase> {
 protected:
  // Holds the lock in a child until kHold has passed, raising "releasing" just before it lets
  // go: an attempt that finished before that signal did not wait.
  int HoldInChild(Hold hold) {
    auto database = Database(Mode::MultiUser);
    database->Open();
    auto table = Table();
    table->Open();
    if (hold == Hold::TransactionChange) {
      database->StartTransaction();
      Append(*table, 50);
    } else {
      table->First();
      table->Edit();
    }
    Raise("held");
    std::this_thread::sleep_for(kHold);
    Raise("releasing");
    if (hold == Hold::TransactionChange) {
      database->Commit(true);
    } else {
      table->Cancel();
    }
    return 0;
  }

  static void Attempt(Try attempt, TABSDatabase& database, TABSTable& table) {
    switch (attempt) {
      case Try::Post:
        Append(table, 60);
        break;
      case Try::TransactionPost:
        database.StartTransaction();
        Append(table, 60);
        database.Commit(true);
        break;
      case Try::Read:
        EXPECT_EQ(table.RecordCount(), kInitialRows);
        break;
      case Try::EditSameRecord:
      case Try::EditAnotherRecord:
        table.Edit();
        table.Cancel();
        break;
    }
  }
};

TEST_P(LockCompatibilityTest, AnAttemptWaitsOnlyForTheLocksItConflictsWith) {
  const LockCase& test = GetParam();
  const pid_t holder =
      StartInChild([&] { return Guarded([&] { return HoldInChild(test.hold); }); });
  auto database = Database(Mode::MultiUser);
  database->Open();
  auto table = Table();
  table->Open();
  table->First();
  if (test.attempt == Try::EditAnotherRecord) table->Next();
  ASSERT_TRUE(WaitFor("held"));
  Attempt(test.attempt, *database, *table);
  const bool waited = Raised("releasing");
  EXPECT_EQ(WaitForChild(holder), 0);
  EXPECT_EQ(waited, test.waits);
}

const LockCase kLockCases[] = {
    {"TransactionChangeHoldsOffAPost", Hold::TransactionChange, Try::Post, true},
    {"TransactionChangeHoldsOffAnotherTransaction", Hold::TransactionChange, Try::TransactionPost,
     true},
    {"TransactionChangeHoldsOffAnEdit", Hold::TransactionChange, Try::EditSameRecord, true},
    {"TransactionChangeLetsAReadThrough", Hold::TransactionChange, Try::Read, false},
    {"EditHoldsOffAnEditOfTheSameRecord", Hold::Edit, Try::EditSameRecord, true},
    {"EditLetsAnEditOfAnotherRecordThrough", Hold::Edit, Try::EditAnotherRecord, false},
    {"EditLetsAPostThrough", Hold::Edit, Try::Post, false},
    {"EditLetsATransactionAndItsCommitThrough", Hold::Edit, Try::TransactionPost, false},
};

INSTANTIATE_TEST_SUITE_P(Kinds, LockCompatibilityTest, ::testing::ValuesIn(kLockCases),
                         testing::ByLabel());

TEST_F(MultiUserTest, AnEditOfARecordLockedLongerThanItsRetriesReportsTheRecordLocked) {
  const pid_t holder = StartInChild([&] {
    return Guarded([&] {
      auto database = Database(Mode::MultiUser);
      database->Open();
      auto table = Table();
      table->Open();
      table->First();
      table->Edit();
      Raise("held");
      if (!WaitFor("done")) return 1;
      table->Cancel();
      return 0;
    });
  });
  auto database = Database(Mode::MultiUser);
  database->Open();
  auto table = Table();
  table->Open();
  table->First();
  ASSERT_TRUE(WaitFor("held"));
  try {
    table->Edit();
    ADD_FAILURE() << "the edit of a locked record went through";
  } catch (const EABSEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), result_code::kRecordLocked);
  }
  Raise("done");
  EXPECT_EQ(WaitForChild(holder), 0);
}

// How a second process fares when the first holds the database in a mode.
enum class Outcome { Writable, ReadOnly, Refused };

struct OpenCase {
  const char* label;
  Mode holder;
  Mode opener;
  Outcome outcome;
  // For a refusal: the native error code.
  int32_t native_error;
};

void PrintTo(const OpenCase& test, std::ostream* out) {
  *out << test.label;
}

class SecondOpenerTest : public MultiUserTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(SecondOpenerTest, GetsWhatTheFirstOpenersModeLeaves) {
  const OpenCase& test = GetParam();
  const pid_t holder = StartInChild([&] {
    return Guarded([&] {
      auto database = Database(test.holder);
      database->Open();
      Raise("held");
      return WaitFor("done") ? 0 : 1;
    });
  });
  ASSERT_TRUE(WaitFor("held"));
  auto database = Database(test.opener);
  if (test.outcome == Outcome::Refused) {
    try {
      database->Open();
      ADD_FAILURE() << "the second opener got the database";
    } catch (const EABSException& error) {
      EXPECT_EQ(error.NativeError(), test.native_error) << error.Message();
    }
  } else {
    database->Open();
    EXPECT_EQ(database->ReadOnly(), test.outcome == Outcome::ReadOnly);
    auto table = Table();
    table->Open();
    EXPECT_EQ(table->RecordCount(), kInitialRows);
    if (test.outcome == Outcome::Writable) {
      Append(*table, 70);
      EXPECT_EQ(table->RecordCount(), kInitialRows + 1);
    } else {
      EXPECT_THROW(Append(*table, 70), Exception);
    }
  }
  Raise("done");
  EXPECT_EQ(WaitForChild(holder), 0);
}

const OpenCase kOpenCases[] = {
    {"SingleUserHolderLeavesASingleUserOpenerReading", Mode::SingleUser, Mode::SingleUser,
     Outcome::ReadOnly, 0},
    {"SingleUserHolderRefusesAMultiUserOpener", Mode::SingleUser, Mode::MultiUser, Outcome::Refused,
     20094},
    {"MultiUserHolderLeavesASingleUserOpenerReading", Mode::MultiUser, Mode::SingleUser,
     Outcome::ReadOnly, 0},
    {"MultiUserHolderSharesWithAMultiUserOpener", Mode::MultiUser, Mode::MultiUser,
     Outcome::Writable, 0},
    {"ExclusiveHolderRefusesASingleUserOpener", Mode::Exclusive, Mode::SingleUser, Outcome::Refused,
     30364},
    {"ExclusiveHolderRefusesAMultiUserOpener", Mode::Exclusive, Mode::MultiUser, Outcome::Refused,
     30364},
};

INSTANTIATE_TEST_SUITE_P(Modes, SecondOpenerTest, ::testing::ValuesIn(kOpenCases),
                         testing::ByLabel());

// What a process does with the table while another process has it open.
enum class Use { Open, Empty, AddIndex };

struct TableUseCase {
  const char* label;
  // The holder opens the table exclusively.
  bool holder_exclusive;
  Use use;
  int32_t native_error;
};

void PrintTo(const TableUseCase& test, std::ostream* out) {
  *out << test.label;
}

class TableUseTest : public MultiUserTest, public ::testing::WithParamInterface<TableUseCase> {};

TEST_P(TableUseTest, IsRefusedWhileAnotherProcessHasTheTableOpen) {
  const TableUseCase& test = GetParam();
  const pid_t holder = StartInChild([&] {
    return Guarded([&] {
      auto database = Database(Mode::MultiUser);
      database->Open();
      auto table = Table();
      table->SetExclusive(test.holder_exclusive);
      table->Open();
      Raise("held");
      return WaitFor("done") ? 0 : 1;
    });
  });
  ASSERT_TRUE(WaitFor("held"));
  auto database = Database(Mode::MultiUser);
  database->Open();
  auto table = Table();
  try {
    switch (test.use) {
      case Use::Open:
        table->Open();
        break;
      case Use::Empty:
        table->EmptyTable();
        break;
      case Use::AddIndex:
        table->AddIndex("BYTXT", "TXT");
        break;
    }
    ADD_FAILURE() << "the table was used while another process had it";
  } catch (const EABSException& error) {
    EXPECT_EQ(error.NativeError(), test.native_error) << error.Message();
  }
  Raise("done");
  EXPECT_EQ(WaitForChild(holder), 0);
  // With the holder gone the table is there, unchanged, for everyone.
  table->Open();
  EXPECT_EQ(table->RecordCount(), kInitialRows);
}

const TableUseCase kTableUseCases[] = {
    {"EmptyingBesideAnOpener", false, Use::Empty, 20208},
    {"AddingAnIndexBesideAnOpener", false, Use::AddIndex, 20228},
    {"OpeningBesideAnExclusiveOpener", true, Use::Open, 20209},
};

INSTANTIATE_TEST_SUITE_P(Uses, TableUseTest, ::testing::ValuesIn(kTableUseCases),
                         testing::ByLabel());

TEST_F(MultiUserTest, AnExclusiveOpenBesideAnotherCursorOfTheProcessIsRefused) {
  auto database = Database(Mode::MultiUser);
  database->Open();
  auto shared = Table();
  shared->Open();
  auto exclusive = Table();
  exclusive->SetExclusive(true);
  try {
    exclusive->Open();
    ADD_FAILURE() << "the table was opened exclusively beside another cursor";
  } catch (const EABSException& error) {
    EXPECT_EQ(error.NativeError(), 20242) << error.Message();
  }
  shared->Close();
  exclusive->Open();
  EXPECT_EQ(exclusive->RecordCount(), kInitialRows);
}

// Two connections of one component session share the process's table data: a read of the
// one must not set the table back to the file's state under the other's open transaction.
TEST_F(MultiUserTest, AReadBesideAnOpenTransactionOfTheProcessKeepsItsRows) {
  auto writing = Database(Mode::MultiUser);
  writing->Open();
  auto reading = Database(Mode::MultiUser, "Reading");
  reading->Open();
  auto written = Table();
  written->Open();
  auto read = Table("Reading");
  read->Open();
  writing->StartTransaction();
  Append(*written, 10);
  Append(*written, 11);
  read->First();
  read->RecordCount();
  Append(*written, 12);
  writing->Commit(true);
  EXPECT_EQ(Sum(*written), 6 + 33);
  EXPECT_EQ(Sum(*read), 6 + 33);
  // What the file holds, counters included, read afresh.
  written.reset();
  read.reset();
  writing->Close();
  reading->Close();
  auto again = Database(Mode::MultiUser, "Again");
  again->Open();
  auto table = Table("Again");
  table->Open();
  EXPECT_EQ(table->RecordCount(), kInitialRows + 3);
  EXPECT_EQ(Sum(*table), 6 + 33);
}

TEST_F(MultiUserTest, TheLocksOfAProcessThatDiesGoWithIt) {
  const pid_t holder = StartInChild([&] {
    return Guarded([&] {
      auto database = Database(Mode::MultiUser);
      database->Open();
      auto table = Table();
      table->Open();
      database->StartTransaction();
      Append(*table, 80);
      Raise("held");
      kill(getpid(), SIGKILL);
      return 1;
    });
  });
  ASSERT_TRUE(WaitFor("held"));
  EXPECT_EQ(WaitForChild(holder), -1);
  auto database = Database(Mode::MultiUser);
  database->Open();
  auto table = Table();
  table->Open();
  // A lock left behind would hold the post off until its retries ran out.
  Append(*table, 81);
  EXPECT_EQ(table->RecordCount(), kInitialRows + 1);
  EXPECT_EQ(Sum(*table), 6 + 81);
}

TEST_F(MultiUserTest, ADatabaseHeldSingleUserByAProcessThatDiesIsWritableAgain) {
  const pid_t holder = StartInChild([&] {
    return Guarded([&] {
      auto database = Database(Mode::SingleUser);
      database->Open();
      Raise("held");
      kill(getpid(), SIGKILL);
      return 1;
    });
  });
  ASSERT_TRUE(WaitFor("held"));
  EXPECT_EQ(WaitForChild(holder), -1);
  auto database = Database(Mode::SingleUser);
  database->Open();
  EXPECT_FALSE(database->ReadOnly());
  auto table = Table();
  table->Open();
  Append(*table, 90);
  EXPECT_EQ(table->RecordCount(), kInitialRows + 1);
}

}  // namespace
}  // namespace tabshift
