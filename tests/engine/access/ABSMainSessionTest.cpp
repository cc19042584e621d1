/*
 * Tests the process-wide session list and TABSSession. The list creates the default session first
 * and finds it by an empty name or by "Default" in any letter case. Other sessions join the list
 * when constructed and leave it when destroyed. The tests cover unique names ignoring case,
 * activation rules, automatic names per owning component, and how a session opens, shares, closes
 * and frees its databases. Every test works on the same Sessions() list, so each test uses its own
 * session names and lets its sessions go at scope end, which keeps later lookups clean.
 */
#include "engine/access/ABSMainSession.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/access/ABSLocalSession.h"
#include "engine/access/ABSMainDatabase.h"
#include "engine/access/SessionErrorMatchers.h"
#include "engine/core/EngineErrorMatchers.h"
#include "engine/core/MemoryTableFixture.h"

namespace tabshift {
namespace {

// The default session sits at index 0. FindSession returns a pointer and GetSession a reference,
// and both resolve "" and any casing of "Default" to it.
TEST(SessionList, MakesTheDefaultSessionFirst) {
  TABSSession* session = Sessions().DefaultSession();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->SessionName(), "Default");
  EXPECT_TRUE(session->IsDefault());
  EXPECT_EQ(Sessions().Session(0), session);
  EXPECT_EQ(Sessions().FindSession(""), session);
  EXPECT_EQ(Sessions().FindSession("dEFAULT"), session);
  EXPECT_EQ(&Sessions().GetSession("DEFAULT"), session);
}

TEST(SessionList, UnknownNamesAreMissingOrInvalid) {
  // The two lookups differ on an unknown name: FindSession answers null, while GetSession raises
  // an engine error whose code and text the matcher checks.
  EXPECT_EQ(Sessions().FindSession("Nobody"), nullptr);
  EXPECT_ENGINE_TEXT(Sessions().GetSession("Nobody"), 20002, "Invalid session name 'Nobody'");
}

TEST(Session, JoinsAndLeavesTheList) {
  const int before = Sessions().Count();
  {
    // Constructing the session adds it to the list and naming it makes it findable in any case;
    // leaving the block destroys it, so Count returns to its earlier value.
    TABSSession session;
    session.SetSessionName("Joining");
    EXPECT_EQ(Sessions().Count(), before + 1);
    EXPECT_EQ(Sessions().FindSession("JOINING"), &session);
    EXPECT_FALSE(session.IsDefault());
  }
  EXPECT_EQ(Sessions().Count(), before);
  EXPECT_EQ(Sessions().FindSession("Joining"), nullptr);
}

TEST(Session, NamesAreUniqueIgnoringCase) {
  TABSSession first;
  first.SetSessionName("Twin");
  TABSSession second;
  // The duplicate check ignores case and also covers the default session. Once the component has a
  // Name, that name prefixes the message.
  EXPECT_DATABASE_ERROR(second.SetSessionName("TWIN"), "Duplicate session name 'TWIN'");
  EXPECT_DATABASE_ERROR(second.SetSessionName("default"), "Duplicate session name 'default'");
  second.SetName("Second");
  EXPECT_DATABASE_ERROR(second.SetSessionName("twin"), "Second: Duplicate session name 'twin'");
  // A refused name is not stored, so the session stays unnamed.
  EXPECT_EQ(second.SessionName(), "");
}

TEST(Session, ActivationNeedsANameAndStartsTheDefaultSession) {
  TABSSession session;
  int startups = 0;
  session.OnStartup = [&](TABSSession&) { ++startups; };
  // Activating an unnamed session fails and leaves it inactive.
  EXPECT_DATABASE_ERROR(session.SetActive(true), "Session name missing");
  EXPECT_FALSE(session.Active());
  session.SetSessionName("Starting");
  session.SetActive(true);
  // Two handler calls are expected across the two SetActive(true) attempts. Activating a named
  // session also leaves the default session active.
  EXPECT_EQ(startups, 2);
  EXPECT_TRUE(session.Active());
  EXPECT_TRUE(Sessions().DefaultSession()->Active());
  // The name is frozen while the session is active; deactivating it allows the rename below.
  EXPECT_DATABASE_ERROR(session.SetSessionName("Other"),
                        "Cannot perform this operation on an active session");
  session.SetActive(false);
  session.SetSessionName("Other");
  EXPECT_EQ(session.SessionName(), "Other");
}

TEST(Session, LockingActivates) {
  TABSSession session;
  session.SetSessionName("Locking");
  // Lock on an inactive named session activates it, and Unlock does not deactivate it again.
  session.Lock();
  session.Unlock();
  EXPECT_TRUE(session.Active());
}

// An automatic name is the component Name, an underscore and a number. The sessions are created
// with owners and left to them, except c, which is deleted to free its number.
TEST(SessionAutoName, NumbersAreTheLowestFreeOnePlusOne) {
  TComponent form1(nullptr);
  TComponent form2(nullptr);
  TComponent form3(nullptr);
  auto* a = new TABSSession(&form1);
  a->SetName("SessA");
  a->SetAutoSessionName(true);
  EXPECT_EQ(a->SessionName(), "SessA_1");
  auto* b = new TABSSession(&form2);
  b->SetName("SessB");
  b->SetAutoSessionName(true);
  // Number 1 is held by SessA_1, so b takes 2.
  EXPECT_EQ(b->SessionName(), "SessB_2");
  EXPECT_DATABASE_ERROR(b->SetSessionName("Manual"),
                        "SessB: Cannot modify SessionName while AutoSessionName is enabled");
  b->SetName("Renamed");
  // Renaming the component rebuilds the automatic name but keeps its number.
  EXPECT_EQ(b->SessionName(), "Renamed_2");

  a->SetAutoSessionName(false);
  // Turning the automatic name off keeps the last generated name; the manual name below then frees
  // number 1.
  EXPECT_EQ(a->SessionName(), "SessA_1");
  a->SetSessionName("Manual");
  auto* c = new TABSSession(&form3);
  c->SetName("SessC");
  c->SetAutoSessionName(true);
  // Number 1 is free again after a was renamed, so c takes it; deleting c frees it once more for
  // d.
  EXPECT_EQ(c->SessionName(), "SessC_1");
  delete c;
  auto* d = new TABSSession(&form3);
  d->SetName("SessD");
  d->SetAutoSessionName(true);
  EXPECT_EQ(d->SessionName(), "SessD_1");
}

TEST(SessionAutoName, OnlyOneSessionPerOwner) {
  TComponent form(nullptr);
  auto* first = new TABSSession(&form);
  first->SetName("First");
  auto* second = new TABSSession(&form);
  second->SetName("Second");
  // The automatic name needs its session to be the only one on its owner, so the flag stays off
  // while second exists.
  EXPECT_DATABASE_ERROR(
      first->SetAutoSessionName(true),
      "First: Cannot enable AutoSessionName property with more than one session on a form or "
      "data-module");
  EXPECT_FALSE(first->AutoSessionName());
  delete second;
  first->SetAutoSessionName(true);
  const int count = form.ComponentCount();
  // With the flag on, a second session on the same owner is refused in its constructor. The
  // owner's component count is unchanged and first keeps its name.
  EXPECT_DATABASE_ERROR(new TABSSession(&form),
                        "Cannot add a session to the form or data-module while session 'First' "
                        "has AutoSessionName enabled");
  EXPECT_EQ(form.ComponentCount(), count);
  EXPECT_EQ(Sessions().FindSession("First_1"), first);
}

TEST(SessionAutoName, CannotBeTurnedOnWhileActive) {
  TABSSession session;
  session.SetSessionName("Busy");
  session.SetActive(true);
  // The automatic-name flag can only change on an inactive session.
  EXPECT_DATABASE_ERROR(session.SetAutoSessionName(true),
                        "Cannot perform this operation on an active session");
}

class SessionDatabasesTest : public ::testing::Test {
 protected:
  // Each test's session is named "Datasets"; dataset_owner is the component passed as the
  // requester of databases.
  SessionDatabasesTest() { session.SetSessionName("Datasets"); }

  TABSSession session;
  TComponent dataset_owner{nullptr};
};

TEST_F(SessionDatabasesTest, OpenDatabaseMakesATemporarySilentDatabaseForMemory) {
  // Upper-case "MEMORY" with no matching database makes a temporary, silent, connected database.
  // The session owns it and it uses the shared memory database data.
  TABSDatabase& database = session.OpenDatabase("MEMORY", &dataset_owner);
  EXPECT_TRUE(database.Temporary());
  EXPECT_TRUE(database.SilentMode());
  EXPECT_TRUE(database.Connected());
  EXPECT_EQ(database.Owner(), &session);
  EXPECT_EQ(database.Session(), &session);
  EXPECT_EQ(database.SessionName(), "Datasets");
  EXPECT_EQ(database.EngineSession()->DatabaseData, &MemoryDatabaseData());
  EXPECT_EQ(database.RefCount(), 1);
  EXPECT_EQ(session.FindDatabase("memory"), &database);
  // A second open with any casing finds the same database and raises its reference count from 1 to
  // 2.
  EXPECT_EQ(&session.OpenDatabase("Memory", &dataset_owner), &database);
  EXPECT_EQ(database.RefCount(), 2);
}

TEST_F(SessionDatabasesTest, ClosingTheLastReferenceFreesATemporaryDatabaseUnlessKept) {
  // With KeepConnections off, the temporary database stays listed until its second close brings
  // the count to zero, and is then freed.
  session.SetKeepConnections(false);
  TABSDatabase* database = &session.OpenDatabase("MEMORY", &dataset_owner);
  EXPECT_FALSE(database->KeepConnection());
  session.OpenDatabase("MEMORY", &dataset_owner);
  session.CloseDatabase(database);
  EXPECT_EQ(session.FindDatabase("MEMORY"), database);
  session.CloseDatabase(database);
  EXPECT_EQ(session.FindDatabase("MEMORY"), nullptr);
  EXPECT_EQ(session.DatabaseCount(), 0);

  // With KeepConnections on, the database survives the last close with a count of 0 and stays
  // connected.
  session.SetKeepConnections(true);
  database = &session.OpenDatabase("MEMORY", &dataset_owner);
  session.CloseDatabase(database);
  session.CloseDatabase(database);
  EXPECT_EQ(database->RefCount(), 0);
  EXPECT_TRUE(database->Connected());
}

TEST_F(SessionDatabasesTest, ClosingTheLastReferenceClosesAnApplicationDatabase) {
  TABSDatabase database;
  database.SetSessionName("Datasets");
  database.SetDatabaseName("MEMORY");
  database.SetKeepConnection(false);
  database.Open();
  // An application database that is already open under this session name is returned instead of a
  // temporary one.
  EXPECT_EQ(&session.OpenDatabase("MEMORY", &dataset_owner), &database);
  EXPECT_EQ(database.Session(), &session);
  EXPECT_FALSE(database.Temporary());
  // Closing the last reference disconnects it because KeepConnection is off. The session does not
  // own it, so it stays listed.
  session.CloseDatabase(&database);
  EXPECT_FALSE(database.Connected());
  EXPECT_EQ(session.FindDatabase("MEMORY"), &database);
}

TEST_F(SessionDatabasesTest, LowerCaseMemoryIsADatabaseFile) {
  // The disk engine looks for a file "memory", which does not exist.
  EXPECT_ENGINE_CODE(session.OpenDatabase("memory", &dataset_owner), 30364);
  // The failed open leaves nothing in the session's list.
  EXPECT_EQ(session.DatabaseCount(), 0);
}

TEST_F(SessionDatabasesTest, DeactivationFreesTemporaryAndClosesOtherDatabases) {
  session.OpenDatabase("TEMP", &dataset_owner);
  ASSERT_EQ(session.DatabaseCount(), 1);
  TABSDatabase memory;
  memory.SetSessionName("Datasets");
  memory.SetDatabaseName("MEMORY");
  memory.Open();
  EXPECT_EQ(session.DatabaseCount(), 2);
  // Deactivation frees the temporary TEMP database but only disconnects the application-owned
  // MEMORY one, which stays listed.
  session.SetActive(false);
  EXPECT_EQ(session.FindDatabase("TEMP"), nullptr);
  EXPECT_FALSE(memory.Connected());
  EXPECT_EQ(session.FindDatabase("MEMORY"), &memory);
}

TEST_F(SessionDatabasesTest, SharedDatabasesOfTheSameOwnerComeFirstAndShareTheEngineSession) {
  TComponent other_owner(nullptr);
  auto* first = new TABSDatabase(&other_owner);
  auto* second = new TABSDatabase(&dataset_owner);
  for (TABSDatabase* database : {first, second}) {
    database->SetSessionName("Datasets");
    database->SetHandleShared(true);
    database->SetDatabaseName("MEMORY");
    database->Open();
  }
  // Among shared databases, one with the requesting owner wins; a null owner gets the
  // earlier-created first.
  EXPECT_EQ(&session.OpenDatabase("MEMORY", &dataset_owner), second);
  EXPECT_EQ(&session.OpenDatabase("MEMORY", &other_owner), first);
  EXPECT_EQ(&session.OpenDatabase("MEMORY", nullptr), first);
  // Both shared databases use one engine session, so deleting first leaves it connected for
  // second.
  ASSERT_EQ(first->EngineSession(), second->EngineSession());
  TABSBaseSession* engine_session = second->EngineSession();
  delete first;
  EXPECT_TRUE(second->Connected());
  EXPECT_TRUE(engine_session->IsConnected());
}

TEST(SessionDestruction, LeavesApplicationDatabasesWithoutASession) {
  TABSDatabase database;
  {
    TABSSession session;
    session.SetSessionName("Short");
    database.SetSessionName("Short");
    database.SetDatabaseName("MEMORY");
    database.Open();
    EXPECT_EQ(database.Session(), &session);
  }
  // Destroying the session disconnects its application databases and clears their session.
  EXPECT_FALSE(database.Connected());
  EXPECT_EQ(database.Session(), nullptr);
  // The stored name "Short" no longer resolves, so Open fails. After clearing the name, the
  // database opens under the default session.
  EXPECT_ENGINE_CODE(database.Open(), 20002);
  database.SetSessionName("");
  database.Open();
  EXPECT_EQ(database.Session(), Sessions().DefaultSession());
}

}  // namespace
}  // namespace tabshift
