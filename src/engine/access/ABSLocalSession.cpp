/*
 * Connects a session to a shared database data object kept in a process-wide list, and sends
 * transactions, table questions and flushes to that object. Connect, Disconnect and CreateDatabase
 * hold the list's lock for the whole step. A connect either joins the object that already serves
 * the same name, or file and multi-user session name, or makes a new one. A new disk object comes
 * from the registered factory, and the session's settings are copied into it. After a successful
 * connect, the object's settings are copied back into the session. Named values live in the
 * session alone and never reach the database data object.
 */
#include "engine/access/ABSLocalSession.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "engine/base/ABSExcept.h"
#include "engine/core/ABSCursorState.h"
#include "engine/core/ABSDatabaseData.h"
#include "engine/disk/ABSDiskEngine.h"
#include "framework/Text.h"

namespace tabshift {

namespace {

constexpr int32_t kNotConnected = 20151;
constexpr int32_t kDatabaseAlreadyOpen = 20092;
constexpr int32_t kNotInTransaction = 20229;
constexpr int32_t kPasswordInvalid = 20298;

// The disk engine of this build, in place whenever no other maker is registered.
std::unique_ptr<TABSDatabaseData> MakeBuiltInDiskData(const TABSBaseSession& session) {
  // Only the database name is passed. The file name and the session's settings are applied
  // afterwards, in MakeDiskDatabaseData.
  return MakeDiskDatabaseData(session.DatabaseName);
}

// The mutex guards the factory so that one thread can replace it while another copies it out.
struct DiskFactoryHolder {
  std::mutex lock;
  TABSDiskDatabaseDataFactory factory = MakeBuiltInDiskData;
};

// A function-local static is built on first use, so the holder exists before any session or
// registration can need it.
DiskFactoryHolder& DiskFactory() {
  static DiskFactoryHolder holder;
  return holder;
}

}  // namespace

void SetDiskDatabaseDataFactory(TABSDiskDatabaseDataFactory factory) {
  DiskFactoryHolder& holder = DiskFactory();
  std::lock_guard guard(holder.lock);
  // An empty function does not leave the holder empty; it puts the built-in maker back, so the
  // factory read later is never empty through this path.
  holder.factory = factory ? std::move(factory) : TABSDiskDatabaseDataFactory(MakeBuiltInDiskData);
}

TABSLocalSession::~TABSLocalSession() {
  try {
    SetConnected(false);
  } catch (...) {
    // A destructor must not throw; the database data object stays in the process-wide list.
  }
}

bool TABSLocalSession::IsDiskDatabase() const {
  return DatabaseName != "MEMORY" && DatabaseName != "TEMP";
}

void TABSLocalSession::SetConnected(bool connected) {
  // A call that matches the current state does nothing, so Disconnect is only reached while
  // DatabaseData is set.
  if (connected == IsConnected()) return;
  if (connected) {
    Connect();
  } else {
    Disconnect();
  }
}

void TABSLocalSession::Connect() {
  TABSDatabaseDataList& list = DatabaseDataList();
  std::lock_guard guard(list.Lock());
  TABSDatabaseData* data = FindDatabaseData();
  const bool already_open = data != nullptr;
  // The list takes ownership of the new object. Its settings are this session's, copied in by
  // MakeDiskDatabaseData.
  if (!already_open) data = &list.Add(MakeDiskDatabaseData());
  try {
    SessionID = data->ConnectSession(this);
  } catch (...) {
    // Only an object that this call added is dropped again. An object other sessions already share
    // stays in the list.
    if (!already_open) list.Remove(data);
    throw;
  }
  DatabaseData = data;
  const TABSDatabaseSettings& settings = data->Settings();
  ReadOnly = settings.read_only;
  // The password is checked only when joining a disk database that is already open and has a
  // non-empty password. A session that opens the file first sets the object's password itself.
  if (data->IsDiskDatabase() && already_open && !settings.password.empty() &&
      settings.password != Password.Password) {
    // The session first leaves the object it just joined, so the failed connect leaves no
    // registration behind.
    Disconnect();
    RaiseEngineError(kPasswordInvalid, "Database password is invalid.");
  }
  // From here the session takes the object's stored settings over its own. For example, a page
  // size set on the session before joining an open database is replaced by that database's page
  // size.
  Password.Password = settings.password;
  Password.CipherId = settings.cipher_id;
  PageSize = settings.page_size;
  ExtentPageCount = settings.extent_page_count;
  MaxConnections = settings.max_connections;
  NeedsRepair = settings.needs_repair;
  FileVersion = settings.file_version;
}

void TABSLocalSession::Disconnect() {
  TABSDatabaseDataList& list = DatabaseDataList();
  std::lock_guard guard(list.Lock());
  TABSDatabaseData* data = DatabaseData;
  // Changes never committed are dropped with the connection.
  if (InTransaction) {
    InTransaction = false;
    data->Rollback(SessionID);
  }
  DatabaseData = nullptr;
  SessionID = -1;
  data->DisconnectSession(this);
  // Only disk objects are released when unused. A memory or temporary database stays in the list
  // after its last session leaves, so its data survives a reconnect.
  if (data->IsDiskDatabase()) data->ReleaseIfUnused();
}

TABSDatabaseData* TABSLocalSession::FindDatabaseData() const {
  // Non-disk databases are found by name alone. Disk databases are found by file name together
  // with the multi-user session name, so two sessions reach one object only when both match.
  if (!IsDiskDatabase()) return DatabaseDataList().Find(DatabaseName);
  return DatabaseDataList().FindDisk(DatabaseFileName, MultiUserSessionName);
}

std::unique_ptr<TABSDatabaseData> TABSLocalSession::MakeDiskDatabaseData() const {
  TABSDiskDatabaseDataFactory factory;
  {
    DiskFactoryHolder& holder = DiskFactory();
    std::lock_guard guard(holder.lock);
    // The factory is copied out so that the holder's lock is not held while the factory runs.
    factory = holder.factory;
  }
  std::unique_ptr<TABSDatabaseData> data;
  if (factory) data = factory(*this);
  // An empty factory or a null result raises the missing-engine error with the file name.
  if (data == nullptr) {
    RaiseEngineErrorFmt(kDiskEngineMissingError,
                        "Cannot reach database file '%s': the disk database engine is not "
                        "available in this build",
                        {DatabaseFileName});
  }
  data->SetDiskFile(DatabaseFileName, MultiUserSessionName);
  TABSDatabaseSettings& settings = data->Settings();
  settings.read_only = ReadOnly;
  settings.password = Password.Password;
  settings.cipher_id = Password.CipherId;
  settings.page_size = PageSize;
  settings.extent_page_count = ExtentPageCount;
  settings.max_connections = MaxConnections;
  settings.multi_user = MultiUser;
  settings.exclusive = Exclusive;
  return data;
}

void TABSLocalSession::CreateDatabase() {
  TABSDatabaseDataList& list = DatabaseDataList();
  std::lock_guard guard(list.Lock());
  if (FindDatabaseData() != nullptr) {
    RaiseEngineError(kDatabaseAlreadyOpen, "Cannot create database. Database is already open");
  }
  // The object is put in the list only for the length of the create. It is removed on success as
  // well as on failure, so creating never leaves this session connected.
  TABSDatabaseData& data = list.Add(MakeDiskDatabaseData());
  try {
    data.CreateDatabase();
  } catch (...) {
    list.Remove(&data);
    throw;
  }
  list.Remove(&data);
}

TABSDatabaseData& TABSLocalSession::ConnectedData() const {
  // Every method that needs the connected object goes through this, so a call made before
  // connecting raises instead of dereferencing null.
  if (DatabaseData == nullptr) RaiseEngineError(kNotConnected, "Pointer is nil");
  return *DatabaseData;
}

bool TABSLocalSession::GetRelaxedPageChecks() const {
  TABSDatabaseData& data = ConnectedData();
  std::lock_guard guard(data.Lock());
  return data.Settings().relaxed_page_checks;
}

void TABSLocalSession::SetRelaxedPageChecks(bool relaxed) {
  TABSDatabaseData& data = ConnectedData();
  std::lock_guard guard(data.Lock());
  data.Settings().relaxed_page_checks = relaxed;
}

void TABSLocalSession::GetTableNames(TStringList& names) {
  ConnectedData().GetTableNames(names);
}

bool TABSLocalSession::TableExists(const std::string& table_name) {
  TABSCursorState cursor;
  cursor.session = SessionID;
  cursor.table_name = table_name;
  return ConnectedData().FindTableData(cursor) != nullptr;
}

void TABSLocalSession::PutNamedValue(const TABSNamedValue& value) {
  const auto same = [&](const TABSNamedValue& item) {
    // A value with ID -1 is matched by name, ignoring letter case; any other ID is matched by ID
    // alone. For example, putting {ID -1, "Limit"} replaces an existing "LIMIT" entry, while
    // putting {ID 7, "Limit"} is appended unless some entry already has ID 7.
    return value.ID == -1 ? SameText(item.Name, value.Name) : item.ID == value.ID;
  };
  const auto found = std::find_if(named_values_.begin(), named_values_.end(), same);
  if (found != named_values_.end()) {
    *found = value;
  } else {
    named_values_.push_back(value);
  }
}

const TABSNamedValue* TABSLocalSession::FindNamedValue(const std::string& name) const {
  for (const TABSNamedValue& item : named_values_) {
    if (SameText(item.Name, name)) return &item;
  }
  return nullptr;
}

const TABSNamedValue* TABSLocalSession::FindNamedValueByID(int32_t id) const {
  for (const TABSNamedValue& item : named_values_) {
    if (item.ID == id) return &item;
  }
  return nullptr;
}

void TABSLocalSession::RemoveNamedValue(int32_t id) {
  // Every entry with the ID is removed. An absent ID changes nothing.
  std::erase_if(named_values_, [&](const TABSNamedValue& item) { return item.ID == id; });
}

void TABSLocalSession::StartTransaction() {
  // Called only for its check that the session is connected. Nothing is sent to the data object,
  // and starting again while in a transaction just keeps the flag set.
  ConnectedData();
  InTransaction = true;
}

void TABSLocalSession::CheckInTransaction() const {
  if (!InTransaction) {
    RaiseEngineError(kNotInTransaction,
                     "Database is not within a transaction. Cannot perform operation");
  }
}

void TABSLocalSession::Commit(bool flush) {
  CheckInTransaction();
  ConnectedData().Commit(SessionID, flush);
  // The flag is cleared only after the commit returns, so a failing commit leaves the transaction
  // open for Rollback.
  InTransaction = false;
}

void TABSLocalSession::Rollback() {
  CheckInTransaction();
  ConnectedData().Rollback(SessionID);
  InTransaction = false;
}

void TABSLocalSession::Flush() {
  ConnectedData().FlushDatabase();
}

}  // namespace tabshift
