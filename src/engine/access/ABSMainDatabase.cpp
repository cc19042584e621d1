/*
 * Manages one database component within a session: its name, the session it belongs to, opening,
 * repair, transactions and closing the datasets that use it. Open checks the name, attaches to the
 * named session, and then either reuses the engine session of a connected handle-shared database
 * of the same name, or, under the session list lock, checks the file and connects a new local
 * engine session, asking for a new password through OnPassword after each wrong-password error. A
 * file the engine flags for repair is copied table by table into a temporary database through the
 * process-wide copier callback, and the copy then replaces the original. A non-null
 * engine_session_ is the connected state; a shared engine session is disconnected only by its last
 * holder.
 */
#include "engine/access/ABSMainDatabase.h"

#include <algorithm>
#include <mutex>

#include "engine/access/ABSLocalSession.h"
#include "engine/access/ABSMainSession.h"
#include "engine/base/ABSExcept.h"
#include "engine/core/ABSDatabaseData.h"
#include "framework/Text.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/System.h"

namespace tabshift {

namespace {

// Native error codes: the first is matched against errors raised while opening, and the other two
// are raised by the repair path.
constexpr int32_t kIncorrectPassword = 30445;
constexpr int32_t kConversionFailed = 20238;
constexpr int32_t kNotEnoughFreeSpace = 20303;
// Files of older formats are converted when opened.
constexpr double kCurrentFormatVersion = 2.99;

// "MEMORY" and "TEMP", exactly so spelled, live in the process and have no file.
bool IsInProcessDatabase(const std::string& name) {
  // Compared case-sensitively, unlike database names, which are compared with SameText.
  return name == "MEMORY" || name == "TEMP";
}

// -1 when the file cannot be opened.
int64_t FileSize(const std::string& path) {
  // Opened for reading with read/write sharing, so the size can be read while another holder has
  // the file open.
  platform::File file;
  if (!file.Open(path, platform::FileAccess::Read, platform::FileShare::ReadWrite,
                 platform::FileCreation::OpenExisting)) {
    return -1;
  }
  return file.Size();
}

int64_t DriveFreeBytes(const std::string& path) {
  const std::string directory = platform::ExtractFilePath(path);
  // A bare file name has an empty directory part, so the current directory "." is measured, e.g.
  // "shop.abs.tmp" gives "".
  return platform::DiskFreeBytes(directory.empty() ? "." : directory);
}

// The copier callback and its mutex live in one function-local static, built on first use.
struct TableCopierHolder {
  std::mutex lock;
  TABSTableCopier copier;
};

TableCopierHolder& TableCopiers() {
  static TableCopierHolder holder;
  return holder;
}

TABSTableCopier TableCopier() {
  TableCopierHolder& holder = TableCopiers();
  std::lock_guard guard(holder.lock);
  // A copy is returned under the lock, so the caller can run it after the lock is released even if
  // SetTableCopier replaces it meanwhile.
  return holder.copier;
}

}  // namespace

// Installs the callback that CopyIntoNewFile uses for each table; with an empty callback every
// repair ends in kConversionFailed.
void SetTableCopier(TABSTableCopier copier) {
  TableCopierHolder& holder = TableCopiers();
  std::lock_guard guard(holder.lock);
  holder.copier = std::move(copier);
}

// An owner that is a session becomes the session and gives its name; otherwise the default session
// is used and session_name_ stays empty, which Attach resolves to the default session.
TABSDatabase::TABSDatabase(TComponent* owner) : TComponent(owner) {
  session_ = dynamic_cast<TABSSession*>(owner);
  if (session_ != nullptr) {
    session_name_ = session_->SessionName();
  } else {
    session_ = Sessions().DefaultSession();
  }
  if (session_ != nullptr) session_->AddDatabase(this);
}

TABSDatabase::~TABSDatabase() {
  try {
    Close();
  } catch (...) {
    // Destruction goes on; the engine session is freed with the component.
  }
  // session_ is null here when the session was destroyed first, because the session destructor
  // clears it in each database it still lists.
  if (session_ != nullptr) session_->RemoveDatabase(this);
}

bool TABSDatabase::Connected() const {
  return engine_session_ != nullptr;
}

// While the component is being loaded the value is only recorded; Loaded opens the database
// afterwards.
void TABSDatabase::SetConnected(bool connected) {
  if (Loading()) {
    stream_connected_ = connected;
  } else if (connected) {
    Open();
  } else {
    Close();
  }
}

void TABSDatabase::Loaded() {
  if (stream_connected_) Open();
}

// For a value of 512 this gives "5.12 " with a trailing space; hundredths are always two digits,
// so 501 gives "5.01 ".
std::string TABSDatabase::CurrentVersion() const {
  // Built from digits: the locale's decimal separator must not change the text.
  const int whole = kEngineVersionHundredths / 100;
  const int hundredths = kEngineVersionHundredths % 100;
  return std::to_string(whole) + "." + static_cast<char>('0' + hundredths / 10) +
         static_cast<char>('0' + hundredths % 10) + " ";
}

void TABSDatabase::CheckDatabaseName() const {
  // A temporary database may have an empty name.
  if (database_name_.empty() && !temporary_) DatabaseError("Database name missing", this);
}

void TABSDatabase::CheckInactive() const {
  if (Connected()) DatabaseError("Cannot perform this operation on an open database", this);
}

void TABSDatabase::CheckActive() const {
  if (!Connected()) DatabaseError("Cannot perform this operation on a closed database", this);
}

void TABSDatabase::SetDatabaseName(const std::string& name) {
  if (Loading()) {
    database_name_ = name;
    return;
  }
  CheckInactive();
  // Only a changed name is checked, and the check may delete an unused temporary database that has
  // the same name.
  if (name != database_name_) CheckDuplicateName(name);
  database_name_ = name;
}

void TABSDatabase::SetSessionName(const std::string& name) {
  if (!Loading()) CheckInactive();
  session_name_ = name;
}

void TABSDatabase::SetDatabaseFileName(const std::string& file_name) {
  // Changing the file closes an open database instead of raising.
  if (!Loading()) Close();
  database_file_name_ = file_name;
}

// Iterates over a copy of the list, because deleting another database removes it from
// session_->databases_.
void TABSDatabase::CheckDuplicateName(const std::string& name) {
  if (name.empty() || session_ == nullptr) return;
  const std::vector<TABSDatabase*> others = session_->databases_;
  for (TABSDatabase* other : others) {
    if (other == this || !SameText(other->DatabaseName(), name)) continue;
    // Two handle-shared databases may carry the same name; they share one engine session in
    // OpenShared.
    if (handle_shared_ && other->HandleShared()) continue;
    if (!other->Temporary() || other->DataSetCount() > 0 || other->RefCount() > 0) {
      DatabaseErrorFmt("Duplicate database name '%s'", {name}, this);
    }
    // An unused database a session made for a dataset gives way.
    delete other;
  }
}

// GetSession raises for an unknown name; an empty name gives the default session, as FindSession
// returns it.
void TABSDatabase::Attach() {
  TABSSession& session = Sessions().GetSession(session_name_);
  if (&session != session_) {
    if (session_ != nullptr) session_->RemoveDatabase(this);
    session_ = &session;
    session_->AddDatabase(this);
  }
  CheckDuplicateName(database_name_);
  // Activating a non-default session activates the default session first.
  session_->SetActive(true);
}

void TABSDatabase::Open() {
  if (Connected()) return;
  CheckDatabaseName();
  Attach();
  // A shared open takes the other database's engine session and skips the file check and
  // ReadBackSettings.
  if (OpenShared()) return;
  std::lock_guard guard(Sessions().SessionLock());
  CheckDatabaseFile();
  // Retries as long as the error is a wrong password and the OnPassword handler returns true; any
  // other error, or a declined prompt, propagates.
  for (;;) {
    try {
      OpenEngineSession();
      break;
    } catch (const EABSException& error) {
      if (error.NativeError() != kIncorrectPassword || !AskPassword()) throw;
    }
  }
  ReadBackSettings();
}

bool TABSDatabase::OpenShared() {
  if (!handle_shared_) return false;
  // session_ is set here because Attach ran first; the first match wins, and the shared_ptr keeps
  // the engine session alive for both databases.
  for (TABSDatabase* other : session_->databases_) {
    if (other != this && other->Connected() && other->HandleShared() &&
        SameText(other->DatabaseName(), database_name_)) {
      engine_session_ = other->engine_session_;
      return true;
    }
  }
  return false;
}

void TABSDatabase::CheckDatabaseFile() const {
  // Temporary and in-process databases are not checked for a file on disk.
  if (temporary_ || IsInProcessDatabase(database_name_)) return;
  if (!platform::FileExists(database_file_name_)) {
    DatabaseErrorFmt("Database file '%s' does not exist", {database_file_name_}, this);
  }
}

// Builds an unconnected local engine session carrying every setting; the multi-user session name
// is passed only in multi-user mode.
std::shared_ptr<TABSBaseSession> TABSDatabase::MakeEngineSession() const {
  auto session = std::make_shared<TABSLocalSession>();
  session->DatabaseName = database_name_;
  session->DatabaseFileName = database_file_name_;
  session->Password = TABSPassword{password_, cipher_id_};
  session->PageSize = page_size_;
  session->ExtentPageCount = extent_page_count_;
  session->MaxConnections = max_connections_;
  session->ReadOnly = read_only_;
  session->Exclusive = exclusive_;
  session->MultiUser = multi_user_;
  if (multi_user_ && session_ != nullptr) session->MultiUserSessionName = session_->SessionName();
  return session;
}

std::shared_ptr<TABSBaseSession> TABSDatabase::ConnectEngineSession() const {
  std::shared_ptr<TABSBaseSession> session = MakeEngineSession();
  session->SetConnected(true);
  return session;
}

// CopyTables calls this with silent_mode_ set, so a source that still needs repair is kept as it
// is and the repair does not recurse.
void TABSDatabase::OpenEngineSession() {
  std::shared_ptr<TABSBaseSession> session = ConnectEngineSession();
  if (session->NeedsRepair && !silent_mode_) {
    // Older formats are always converted; a file left open is repaired only when asked.
    const bool repair = session->FileVersion < kCurrentFormatVersion || AskRepair();
    if (repair) {
      // The engine session is disconnected and released before the copy, so the file is no longer
      // held by it; a new one is connected afterwards.
      session->SetConnected(false);
      session.reset();
      RepairDatabase();
      session = ConnectEngineSession();
    }
  }
  engine_session_ = std::move(session);
}

bool TABSDatabase::AskRepair() {
  // Without a user interface the question goes to the event only.
  return OnNeedRepair && OnNeedRepair(*this);
}

bool TABSDatabase::AskPassword() {
  // Without a user interface the question goes to the event only.
  return OnPassword && OnPassword(*this);
}

// BeforeRepair and AfterRepair bracket the copy whether it succeeds or not; a failed copy raises
// kConversionFailed with the collected error text appended.
void TABSDatabase::RepairDatabase() {
  if (BeforeRepair) BeforeRepair(*this);
  std::string error_text;
  const bool copied = CopyIntoNewFile(error_text);
  if (AfterRepair) AfterRepair(*this);
  if (!copied) {
    RaiseEngineError(kConversionFailed,
                     "Cannot convert database to the new format. Please contact technical "
                     "support. " +
                         error_text);
  }
}

bool TABSDatabase::CopyIntoNewFile(std::string& error_text) {
  // For "shop.abs" the copy is "shop.abs.tmp".
  const std::string copy_file = database_file_name_ + ".tmp";
  const int64_t free_bytes = DriveFreeBytes(copy_file);
  // When the source cannot be opened FileSize returns -1, so the check passes; a negative
  // free-space figure also skips the check.
  if (free_bytes >= 0 && free_bytes < FileSize(database_file_name_)) {
    RaiseEngineError(kNotEnoughFreeSpace,
                     "There is not enough free space on drive to perform required operation "
                     "with the database file.");
  }
  const TABSTableCopier copier = TableCopier();
  if (!copier) {
    error_text = "Copying tables into a new database file is not available in this build.";
    return false;
  }
  bool copied = false;
  {
    // The target lives in this block, so it is closed and unregistered before the files are
    // deleted and renamed below.
    TABSDatabase target(nullptr);
    target.SetSessionName(session_name_);
    // A GUID in the name keeps CheckDuplicateName from meeting an existing database.
    target.SetDatabaseName("TempDatabase" + platform::NewGuidText());
    target.SetDatabaseFileName(copy_file);
    target.SetPassword(password_);
    target.SetCipherId(cipher_id_);
    target.SetPageSize(page_size_);
    target.SetExtentPageCount(extent_page_count_);
    target.SetMaxConnections(max_connections_);
    target.SetSilentMode(true);
    try {
      target.CreateDatabase();
      target.Open();
      copied = CopyTables(target, copier, error_text);
    } catch (const Exception& error) {
      error_text += error.Message();
    }
  }
  // A copier that returns true but writes error text still counts as a failure.
  if (copied && error_text.empty()) {
    if (platform::DeleteFile(database_file_name_) &&
        platform::RenameFile(copy_file, database_file_name_)) {
      return true;
    }
    error_text = "Cannot replace the database file by its copy '" + copy_file + "'.";
    return false;
  }
  platform::DeleteFile(copy_file);
  if (error_text.empty()) error_text = "Unknown error";
  return false;
}

// engine_session_ is empty on entry, because OpenEngineSession has not yet stored the session it
// released.
bool TABSDatabase::CopyTables(TABSDatabase& target, const TABSTableCopier& copier,
                              std::string& error_text) {
  // The source is this database, opened exclusively and silently for the copy.
  const bool exclusive = exclusive_;
  const bool silent = silent_mode_;
  // exclusive_ and silent_mode_ are forced for the copy and restored afterwards on both the normal
  // and the exception path.
  exclusive_ = true;
  silent_mode_ = true;
  bool copied = true;
  try {
    OpenEngineSession();
    // The tables of the source are opened for repair.
    engine_session_->DatabaseData->Settings().repairing = true;
    TStringList names;
    engine_session_->GetTableNames(names);
    const auto progress = [this](double percent, bool& go_on) {
      if (OnRepairProgress) OnRepairProgress(*this, percent, go_on);
    };
    const int count = names.Count();
    for (int i = 0; i < count && copied; ++i) {
      // Table i of count covers the progress range i*100/count to (i+1)*100/count, e.g. with 4
      // tables the second covers 25 to 50. The loop stops at the first table that fails; with no
      // tables the result is true.
      copied = copier(*this, target, names.Strings(i), i * 100.0 / count, (i + 1) * 100.0 / count,
                      progress, error_text);
    }
    Close();
  } catch (...) {
    exclusive_ = exclusive;
    silent_mode_ = silent;
    Close();
    throw;
  }
  exclusive_ = exclusive;
  silent_mode_ = silent;
  return copied;
}

// The values the engine reports replace the requested ones, so page size and the other settings
// reflect the opened file.
void TABSDatabase::ReadBackSettings() {
  read_only_ = engine_session_->ReadOnly;
  cipher_id_ = engine_session_->Password.CipherId;
  page_size_ = engine_session_->PageSize;
  extent_page_count_ = engine_session_->ExtentPageCount;
  max_connections_ = engine_session_->MaxConnections;
}

void TABSDatabase::Close() {
  // closing_ keeps a dataset closed here from closing the database again, both here and in
  // CloseDatabase.
  if (!Connected() || closing_) return;
  closing_ = true;
  try {
    CloseDataSets();
  } catch (...) {
    // If a dataset fails to close, the flag is cleared and the engine session stays connected.
    closing_ = false;
    throw;
  }
  closing_ = false;
  DropEngineSession();
  ref_count_ = 0;
}

void TABSDatabase::CloseDataSets() {
  // Closing one dataset may close others: the scan starts over after each, SQL datasets first.
  std::vector<TABSDatabaseClient*> closed;
  for (;;) {
    TABSDatabaseClient* next = nullptr;
    for (const bool sql : {true, false}) {
      for (TABSDatabaseClient* dataset : datasets_) {
        if (dataset->IsSQLDataSet() == sql &&
            std::find(closed.begin(), closed.end(), dataset) == closed.end()) {
          next = dataset;
          break;
        }
      }
      if (next != nullptr) break;
    }
    // Ends only when every dataset still listed has been closed.
    if (next == nullptr) return;
    closed.push_back(next);
    next->CloseDataSet();
  }
}

void TABSDatabase::DropEngineSession() {
  // Moved out first, so Connected is already false while the engine session disconnects.
  std::shared_ptr<TABSBaseSession> session = std::move(engine_session_);
  // Another database sharing the handle keeps it connected.
  if (session.use_count() == 1) session->SetConnected(false);
}

// Requires a closed database; the file is created through a fresh unconnected engine session,
// which is released right after.
void TABSDatabase::CreateDatabase() {
  CheckDatabaseName();
  Attach();
  CheckInactive();
  std::lock_guard guard(Sessions().SessionLock());
  MakeEngineSession()->CreateDatabase();
}

// Deletes only the file at database_file_name_; the session stays attached.
void TABSDatabase::DeleteDatabase() {
  CheckDatabaseName();
  Attach();
  CheckInactive();
  if (!platform::DeleteFile(database_file_name_)) {
    DatabaseErrorFmt("Cannot delete database file '%s'", {database_file_name_}, this);
  }
}

void TABSDatabase::StartTransaction() {
  CheckActive();
  // Nested transactions are rejected here, before the engine is called.
  if (engine_session_->InTransaction) {
    DatabaseError("Database is already within a transaction", this);
  }
  engine_session_->StartTransaction();
}

void TABSDatabase::Commit(bool flush) {
  CheckActive();
  engine_session_->Commit(flush);
}

void TABSDatabase::Rollback() {
  CheckActive();
  engine_session_->Rollback();
}

bool TABSDatabase::InTransaction() const {
  // Returns false for a closed database instead of raising.
  return Connected() && engine_session_->InTransaction;
}

// Opens the database temporarily if it is closed and restores that state; any failure leaves the
// list empty instead of raising.
void TABSDatabase::GetTableNames(TStringList& names) {
  names.Clear();
  const bool was_connected = Connected();
  try {
    Open();
    engine_session_->GetTableNames(names);
    if (!was_connected) Close();
  } catch (const Exception&) {
    // The list stays empty when the database cannot be reached.
    names.Clear();
    if (!was_connected) {
      try {
        Close();
      } catch (const Exception&) {
        // Already reported as an empty list.
      }
    }
  }
}

// Unlike GetTableNames, errors propagate, after a database opened only for the check has been
// closed again.
bool TABSDatabase::TableExists(const std::string& table_name) {
  const bool was_connected = Connected();
  Open();
  bool exists = false;
  try {
    exists = engine_session_->TableExists(table_name);
  } catch (...) {
    if (!was_connected) Close();
    throw;
  }
  if (!was_connected) Close();
  return exists;
}

void TABSDatabase::AddDataSet(TABSDatabaseClient* dataset) {
  // A dataset that is already listed is not added a second time.
  if (std::find(datasets_.begin(), datasets_.end(), dataset) == datasets_.end()) {
    datasets_.push_back(dataset);
  }
}

void TABSDatabase::RemoveDataSet(TABSDatabaseClient* dataset) {
  std::erase(datasets_, dataset);
}

}  // namespace tabshift
