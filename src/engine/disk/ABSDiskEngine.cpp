/*
 * Implements the disk table and disk database objects. A table opens its files through the
 * catalog, builds its field, index, constraint, record and BLOB stores from the metadata and
 * header read, and writes the header (and the metadata when a root moved) back under a session
 * when that session's changes are committed. The database opens the file when the first session
 * connects; it sets up the system files, catalog, session slots and table locks, and tears them
 * down when the last session leaves. Commit saves each table's unsaved state before committing
 * pages, while rollback discards pages and then has each table reload from its files.
 */
#include "engine/disk/ABSDiskEngine.h"

#include <mutex>

#include "engine/base/ABSExcept.h"
#include "engine/core/ABSTempPageManager.h"
#include "framework/Text.h"

namespace tabshift {

namespace {

// Raised by CreateTable when no field is given, and by the accessors and CheckOpen when a file or
// store object they need is not set up.
constexpr int32_t kNoFields = 20128;
constexpr int32_t kTableNotOpen = 20135;

}  // namespace

TABSDiskTableData::TABSDiskTableData(TABSDiskDatabaseData* database, std::string name)
    : TABSTableData(database, std::move(name)) {
  // Index work gets temporary pages from a manager of the table's own, given the same database
  // lock that the table's operations hold.
  temporary_pages_ = std::make_unique<TABSTemporaryPageManager>(false);
  temporary_pages_->SetCallerLock(&DatabaseLock());
}

TABSDiskTableData::~TABSDiskTableData() {
  // Held so that closing the stores and files cannot interleave with another operation on the
  // database.
  std::lock_guard guard(DatabaseLock());
  try {
    Close();
  } catch (...) {
    // Destruction must not throw; the files are closed with the database all the same.
  }
}

TABSDiskDatabaseData& TABSDiskTableData::Disk() const {
  return static_cast<TABSDiskDatabaseData&>(*database_);
}

TABSDiskPageManager& TABSDiskTableData::Pages() const {
  return Disk().Pages();
}

// Raises the caller's code when the table has no open files or no record store, for example before
// the first cursor opened it.
void TABSDiskTableData::CheckOpen(int32_t nil_error) const {
  if (open_ == nullptr || record_manager_ == nullptr) {
    RaiseEngineError(nil_error, "Nil pointer occured");
  }
}

// The owner tells the record store which pages are this table's and how strictly to check them.
void TABSDiskTableData::CreateRecordManager() {
  TABSRecordPageOwner owner;
  owner.table_id = table_id_;
  owner.relaxed = database_->Settings().relaxed_page_checks;
  // A setting of zero or less leaves the owner's own default file version.
  if (database_->Settings().file_version > 0)
    owner.file_version = database_->Settings().file_version;
  // With no open table (during CreateTable, after Close) the root is -1; CreateDirectory then
  // gives the record store its root.
  const int32_t root = open_ != nullptr ? open_->metadata.record_root_page_no : -1;
  record_manager_ =
      std::make_unique<TABSDiskRecordManager>(Pages(), *field_manager_, name_, owner, root);
}

void TABSDiskTableData::SetIndexDefs(const TABSIndexDefs& defs) {
  // The base call numbers the definitions; they are copied out before the index manager is
  // replaced, because the replacement destroys the old manager and its definitions with it.
  TABSTableData::SetIndexDefs(defs);
  TABSIndexDefs numbered;
  numbered.Assign(index_manager_->IndexDefs());
  index_manager_ = std::make_unique<TABSBaseIndexManager>(this, &Pages(), temporary_pages_.get());
  index_manager_->CopyDefinitions(numbered);
}

void TABSDiskTableData::ApplySessionChanges(int32_t session, bool in_transaction) {
  // Inside a transaction nothing is written now; Commit saves the header and commits the pages
  // later.
  if (in_transaction) return;
  // The header goes into the session's pages before they are committed, so counters and rows land
  // in the same commit.
  SaveUnsavedState(session);
  Pages().CommitSessionPages(session);
}

void TABSDiskTableData::DiscardSessionChanges(int32_t session, bool in_transaction) {
  if (in_transaction) return;
  // The in-memory counters may hold the discarded changes, so the stores are read back from the
  // files.
  unsaved_sessions_.erase(session);
  Pages().DiscardSessionPages(session);
  ReloadAfterRollback(session);
}

void TABSDiskTableData::InstallStores(const TABSDiskTableMetadata& metadata,
                                      const TABSDiskTableHeader& header) {
  // The field manager comes first: CreateRecordManager passes it to the record store.
  field_manager_ = std::make_unique<TABSBaseFieldManager>(this);
  field_manager_->SetFieldDefs(metadata.fields);
  field_manager_->SetAutoincCounters(header.autoinc_counters);
  index_manager_ = std::make_unique<TABSBaseIndexManager>(this, &Pages(), temporary_pages_.get());
  index_manager_->CopyDefinitions(metadata.indexes);
  constraint_manager_ = std::make_unique<TABSBaseConstraintManager>(this);
  constraint_manager_->SetConstraintDefs(metadata.constraints);
  CreateRecordManager();
  // The counters are set only once the record store exists; the count is narrowed from the
  // header's signed value.
  static_cast<TABSDiskRecordManager&>(*record_manager_)
      .SetCounters(static_cast<uint32_t>(header.record_count), header.change_counter);
  blobs_ = std::make_unique<TABSDiskBlobManager>(Pages(), table_id_, metadata.blob_root_page_no);
}

void TABSDiskTableData::FillMetadata(TABSDiskTableMetadata& metadata) const {
  metadata.fields.Assign(field_manager_->FieldDefs());
  metadata.indexes.Assign(index_manager_->IndexDefs());
  metadata.constraints.Assign(constraint_manager_->ConstraintDefs());
  metadata.record_root_page_no =
      static_cast<const TABSDiskRecordManager&>(*record_manager_).DirectoryRootPageNo();
  // A table with no BLOB manager records -1, the same value as a table with no BLOB directory.
  metadata.blob_root_page_no = blobs_ != nullptr ? blobs_->DirectoryRootPageNo() : -1;
}

TABSDiskTableHeader TABSDiskTableData::CurrentHeader() const {
  TABSDiskTableHeader header;
  header.autoinc_counters = field_manager_->AutoincCounters();
  header.change_counter = record_manager_->ChangeCounter();
  // Narrowed to the header's 32-bit field.
  header.record_count = static_cast<int32_t>(record_manager_->RecordCount());
  return header;
}

namespace {

// The order is record root, BLOB root, then each index root, so any moved root or any added or
// dropped index makes two vectors differ.
std::vector<int32_t> RootsOf(const TABSDiskTableMetadata& metadata) {
  std::vector<int32_t> roots{metadata.record_root_page_no, metadata.blob_root_page_no};
  for (int i = 0; i < metadata.indexes.Count(); ++i) {
    roots.push_back(metadata.indexes.Item(i).RootPageNo);
  }
  return roots;
}

}  // namespace

void TABSDiskTableData::SaveState(int32_t session) {
  open_->header = CurrentHeader();
  // The header is written on every save; only the metadata write is skipped.
  open_->files.WriteHeader(session, open_->header);
  TABSDiskTableMetadata metadata;
  FillMetadata(metadata);
  std::vector<int32_t> roots = RootsOf(metadata);
  // For example, an index root that split from page 40 to page 57 changes the vector, so the
  // metadata is rewritten and the new roots remembered.
  if (roots == written_roots_) return;
  open_->files.WriteMetadata(session, metadata);
  written_roots_ = std::move(roots);
}

void TABSDiskTableData::SaveUnsavedState(int32_t session) {
  // erase returns 0 when the session changed no rows since the last save; a closed table still
  // loses the mark but writes nothing.
  if (unsaved_sessions_.erase(session) == 0 || open_ == nullptr) return;
  SaveState(session);
}

void TABSDiskTableData::Open() {
  const bool repairing = database_->Settings().repairing;
  open_ = Disk().Catalog().OpenTable(name_, repairing);
  table_id_ = open_->entry.table_id;
  // The name takes the form the catalog stored.
  name_ = open_->entry.name;
  InstallStores(open_->metadata, open_->header);
  // The roots as read, so the first save rewrites the metadata only if a root moved since.
  written_roots_ = RootsOf(open_->metadata);
  if (repairing) RepairRecordStore();
}

void TABSDiskTableData::RepairRecordStore() {
  constexpr int32_t session = kDatabaseSessionId;
  auto& records = static_cast<TABSDiskRecordManager&>(*record_manager_);
  // Nothing is rebuilt when the header was readable and the directory accounts for the record
  // count it holds.
  if (!open_->header_unreadable && records.DirectoryHoldsRecords(session, records.RecordCount())) {
    return;
  }
  TABSDiskPageManager& pages = Pages();
  try {
    if (open_->header_unreadable) {
      // The header file starts again from an empty first page.
      const bool repair_mode = pages.RepairMode();
      pages.SetRepairMode(true);
      open_->files.HeaderFile().Reset(session);
      pages.SetRepairMode(repair_mode);
    }
    // The directory is rebuilt by scanning every page of the file, keeping those the free space
    // map marks in use.
    records.RebuildDirectory(session, pages.GetPageCount(), [&](int32_t page_no) {
      return pages.FreeSpace().IsPageInUse(page_no);
    });
    SaveState(session);
    // The repair commits its own pages, or discards them all when any step throws.
    pages.CommitSessionPages(session);
  } catch (...) {
    pages.DiscardSessionPages(session);
    throw;
  }
}

void TABSDiskTableData::Close() {
  // The stores are dropped before the files they read are closed.
  pending_blobs_.clear();
  unsaved_sessions_.clear();
  if (index_manager_ != nullptr) index_manager_.reset();
  record_manager_.reset();
  blobs_.reset();
  if (open_ != nullptr) open_->files.Close();
  open_.reset();
}

void TABSDiskTableData::ReloadAfterRollback(int32_t session) {
  unsaved_sessions_.erase(session);
  if (open_ == nullptr) return;
  // The metadata is read first: reading the header needs its field count.
  open_->files.ReadMetadata(session, open_->metadata);
  open_->header = open_->files.ReadHeader(session, open_->metadata.fields.Count());
  InstallStores(open_->metadata, open_->header);
  written_roots_ = RootsOf(open_->metadata);
  ForgetFilteredOrders();
}

void TABSDiskTableData::CreateTable(TABSCursorState& cursor, const TABSFieldDefs& fields,
                                    const TABSIndexDefs& indexes,
                                    const TABSConstraintDefs& constraints) {
  std::lock_guard guard(DatabaseLock());
  // Checked before Close, so a bad call leaves an open table as it was.
  if (fields.Count() == 0) {
    RaiseEngineError(kNoFields, "Error creating table - no fields were specified");
  }
  Close();
  name_ = cursor.table_name;
  SetFieldDefs(fields);
  SetIndexDefs(indexes);
  SetConstraintDefs(constraints);
  TABSDiskTableMetadata definitions;
  definitions.fields.Assign(field_manager_->FieldDefs());
  definitions.indexes.Assign(index_manager_->IndexDefs());
  definitions.constraints.Assign(constraint_manager_->ConstraintDefs());
  try {
    // The catalog hands over the new entry; the stores are created inside its call so their roots
    // and the initial header are written with the table.
    Disk().Catalog().CreateTable(name_, definitions, [&](TABSDiskOpenTable& table) {
      table_id_ = table.entry.table_id;
      CreateRecordManager();
      blobs_ = std::make_unique<TABSDiskBlobManager>(Pages(), table_id_, -1);
      auto& records = static_cast<TABSDiskRecordManager&>(*record_manager_);
      records.CreateDirectory(kDatabaseSessionId);
      // Only a table with BLOB fields gets a BLOB directory; otherwise its root stays -1.
      if (field_manager_->HasBlobFields()) blobs_->CreateDirectory(kDatabaseSessionId);
      index_manager_->CreateAllIndexes(kDatabaseSessionId);
      FillMetadata(table.metadata);
      table.header = TABSDiskTableHeader::Initial(table.metadata.fields);
    });
  } catch (...) {
    // Stores bound to a table the catalog did not keep are dropped.
    record_manager_.reset();
    blobs_.reset();
    throw;
  }
  // Reopening reads back from the files what the catalog wrote, so memory matches the file.
  Close();
  Open();
  GetRecordLayout(cursor);
}

bool TABSDiskTableData::DropTable(TABSCursorState& cursor, bool force) {
  std::lock_guard guard(DatabaseLock());
  TABSTableData::DropTable(cursor, force);
  // A forced drop returns false without dropping while other cursors use the table.
  if (force && OtherCursorsAttached(cursor)) return false;
  if (open_ == nullptr) Open();
  LockExclusively(cursor.session);
  try {
    Disk().Catalog().DropTable(name_, [&](TABSDiskOpenTable&) {
      constexpr int32_t session = kDatabaseSessionId;
      index_manager_->DropAllIndexes(session);
      // BLOBs are freed before the records are cleared, since they are found by walking the
      // records.
      FreeAllBlobs(session);
      record_manager_->ClearRecords(session);
      // Emptied, both page directories still hold their roots; nothing names them once the
      // table has gone.
      const int32_t roots[] = {
          static_cast<TABSDiskRecordManager&>(*record_manager_).DirectoryRootPageNo(),
          blobs_ != nullptr ? blobs_->DirectoryRootPageNo() : -1};
      for (const int32_t root : roots) {
        if (root < 0) continue;
        // A B-tree object pointed at each remaining root frees the root's pages.
        TABSBTreePageIndex directory(Pages());
        directory.SetRootPageNo(root);
        directory.Free(session);
      }
    });
  } catch (...) {
    UnlockExclusively(cursor.session);
    throw;
  }
  UnlockExclusively(cursor.session);
  // Done before Close, which resets open_, the source of the lock file page.
  if (Shared()) Locks().ForgetTable(LockFilePage());
  Close();
  // The object destroys itself; the caller must not touch it after a true return.
  delete this;
  return true;
}

void TABSDiskTableData::EmptyTable(int32_t session) {
  std::lock_guard guard(DatabaseLock());
  if (open_ == nullptr) Open();
  // The BLOB calls below name no session and use this one.
  current_session_ = session;
  LockExclusively(session);
  TABSTableData::EmptyTable(session);
  try {
    Disk().Catalog().EmptyTable(session, name_, [&](TABSDiskOpenTable& table) {
      FreeAllBlobs(session);
      record_manager_->ClearRecords(session);
      FillMetadata(table.metadata);
      table.files.WriteMetadata(session, table.metadata);
      // The emptied table starts its change counter again from zero.
      table.header.change_counter = 0;
    });
  } catch (...) {
    UnlockExclusively(session);
    // A failed empty reloads the stores so memory matches the files the catalog left.
    ReloadAfterRollback(session);
    throw;
  }
  UnlockExclusively(session);
  // The catalog wrote the header through files of its own: read back what it left.
  ReloadAfterRollback(session);
}

void TABSDiskTableData::RenameTable(const std::string& new_name) {
  std::lock_guard guard(DatabaseLock());
  const std::string old_name = name_;
  TABSTableData::RenameTable(new_name);
  // Closed first; the next cursor reopens the files under the new name.
  Close();
  try {
    Disk().Catalog().RenameTable(old_name, new_name);
  } catch (...) {
    // Only the name is restored; the table stays closed until a cursor opens it again.
    name_ = old_name;
    throw;
  }
}

void TABSDiskTableData::AttachCursor(TABSCursorState& cursor) {
  std::lock_guard guard(DatabaseLock());
  // The first cursor opens the table's files and stores.
  if (open_ == nullptr) Open();
  if (Shared()) LockForCursor(cursor);
  TABSTableData::AttachCursor(cursor);
}

void TABSDiskTableData::DetachCursor(TABSCursorState& cursor) {
  std::lock_guard guard(DatabaseLock());
  TABSTableData::DetachCursor(cursor);
  // Unlocking needs open_ for the lock file page, so a closed table skips it.
  if (Shared() && open_ != nullptr) UnlockForCursor(cursor);
}

int32_t TABSDiskTableData::AddIndex(TABSCursorState& cursor, const TABSIndexDef& definition) {
  std::lock_guard guard(DatabaseLock());
  CheckOpen(kTableNotOpen);
  try {
    const int32_t object_id = TABSTableData::AddIndex(cursor, definition);
    // Clearing the remembered roots forces SaveState to rewrite the metadata with the new
    // definition.
    written_roots_.clear();
    SaveState(cursor.session);
    ApplySessionChanges(cursor.session, cursor.in_transaction);
    return object_id;
  } catch (...) {
    // Outside a transaction this discards the session's pages and reloads the stores.
    DiscardSessionChanges(cursor.session, cursor.in_transaction);
    throw;
  }
}

void TABSDiskTableData::DropIndex(TABSCursorState& cursor, const std::string& index_name) {
  std::lock_guard guard(DatabaseLock());
  CheckOpen(kTableNotOpen);
  TABSTableData::DropIndex(cursor, index_name);
  // Forces the metadata rewrite, as in AddIndex.
  written_roots_.clear();
  SaveState(cursor.session);
  ApplySessionChanges(cursor.session, cursor.in_transaction);
}

// Database.

TABSDiskDatabaseData::TABSDiskDatabaseData(std::string name) : TABSDatabaseData(std::move(name)) {}

TABSDiskDatabaseData::~TABSDiskDatabaseData() {
  try {
    CloseFile();
  } catch (...) {
    // Destruction must not throw.
  }
}

TABSPassword TABSDiskDatabaseData::FilePassword() const {
  return TABSPassword{Settings().password, Settings().cipher_id};
}

TABSDiskPageManager& TABSDiskDatabaseData::Pages() {
  // Raised when no file is open, for example before any session connected.
  if (pages_ == nullptr) RaiseEngineError(kTableNotOpen, "Nil pointer occured");
  return *pages_;
}

TABSDiskTableCatalog& TABSDiskDatabaseData::Catalog() {
  if (catalog_ == nullptr) RaiseEngineError(kTableNotOpen, "Nil pointer occured");
  return *catalog_;
}

int32_t TABSDiskDatabaseData::MaxConnections() const {
  // Once the file is open the value comes from its system files; before that, from the settings.
  return system_ != nullptr ? system_->MaxConnections() : Settings().max_connections;
}

void TABSDiskDatabaseData::CreateDatabase() {
  std::lock_guard guard(Lock());
  const TABSDatabaseSettings& settings = Settings();
  // Page size and extent page count are narrowed to 16 bits as the file stores them.
  auto pages = TABSDiskPageManager::Create(FileName(), FilePassword(),
                                           static_cast<uint16_t>(settings.page_size),
                                           static_cast<uint16_t>(settings.extent_page_count));
  pages->SetCallerLock(&Lock());
  TABSDiskSystemFiles::Create(*pages, settings.max_connections);
  // The new file is closed again and pages_ is never set; the first session to connect opens it.
  pages->Close();
}

void TABSDiskDatabaseData::OpenFile() {
  TABSDiskOpenOptions options;
  options.read_only = Settings().read_only;
  options.multi_user = Settings().multi_user;
  options.exclusive = Settings().exclusive;
  TABSDiskOpenResult result;
  pages_ = TABSDiskPageManager::Open(FileName(), FilePassword(), options, &result);
  pages_->SetCallerLock(&Lock());
  // A file opened exclusively or read-only is not shared: it takes no table or record locks.
  multi_user_ = result.multi_user;
  try {
    system_ = TABSDiskSystemFiles::Open(*pages_);
    catalog_ = std::make_unique<TABSDiskTableCatalog>(*pages_, *system_);
    slots_ =
        std::make_unique<TABSDiskSessionSlots>(pages_->File(), system_->SessionList(), multi_user_);
    table_locks_ = std::make_unique<TABSDatabaseTableLockManager>(
        *pages_, system_->MaxConnections(), !multi_user_);
  } catch (...) {
    // Teardown runs in reverse order of setup, so a failed open leaves no file or object behind.
    table_locks_.reset();
    slots_.reset();
    catalog_.reset();
    system_.reset();
    pages_->Close();
    pages_.reset();
    throw;
  }
  TABSDatabaseSettings& settings = Settings();
  // The settings are updated from the open result only after everything opened.
  settings.needs_repair = result.needs_repair;
  settings.file_version = pages_->File().Header().Version;
  settings.read_only = result.read_only;
  settings.page_size = pages_->PageSize();
  settings.max_connections = system_->MaxConnections();
}

void TABSDiskDatabaseData::CloseFile() {
  // Every table object, last first, is deleted before the structures it uses, while the pages are
  // still open for its destructor to close its files.
  if (pages_ == nullptr) return;
  std::lock_guard guard(Lock());
  while (TableCount() > 0) delete &Table(TableCount() - 1);
  table_locks_.reset();
  slots_.reset();
  catalog_.reset();
  system_.reset();
  pages_->Close();
  pages_.reset();
}

int32_t TABSDiskDatabaseData::ConnectSession(const void* session) {
  std::lock_guard guard(Lock());
  // The first session to connect opens the file.
  if (pages_ == nullptr) OpenFile();
  int32_t session_id = -1;
  try {
    session_id = HoldSessionSlots();
  } catch (...) {
    // A failed first connection closes the file it opened.
    if (SessionCount() == 0) CloseFile();
    throw;
  }
  TABSDatabaseData::ConnectSession(session);
  session_ids_[session] = session_id;
  return session_id;
}

void TABSDiskDatabaseData::DisconnectSession(const void* session) {
  std::lock_guard guard(Lock());
  TABSDatabaseData::DisconnectSession(session);
  const auto found = session_ids_.find(session);
  if (found != session_ids_.end()) {
    const int32_t session_id = found->second;
    session_ids_.erase(found);
    try {
      // Shared databases release the session's remaining table locks before its slot.
      if (multi_user_) TableLocks().ReleaseAllLocks(session_id);
      ReleaseSessionSlots(session_id);
    } catch (...) {
      if (SessionCount() == 0) CloseFile();
      throw;
    }
  }
  // The last session to leave closes the file, also after a failed release above.
  if (SessionCount() == 0) CloseFile();
}

int32_t TABSDiskDatabaseData::HoldSessionSlots() {
  const TABSSessionConnection connection = slots_->Connect(multi_user_);
  // Another process holds the database, or shares it: this single-user process only reads.
  if (connection.read_only) Settings().read_only = true;
  return connection.session_id;
}

void TABSDiskDatabaseData::ReleaseSessionSlots(int32_t session_id) {
  if (slots_ != nullptr) slots_->Disconnect(session_id);
}

TABSDatabaseTableLockManager& TABSDiskDatabaseData::TableLocks() {
  if (table_locks_ == nullptr) RaiseEngineError(kTableNotOpen, "Nil pointer occured");
  return *table_locks_;
}

void TABSDiskDatabaseData::GetTableNames(TStringList& names) {
  std::lock_guard guard(Lock());
  names.Clear();
  for (const std::string& name : Catalog().TableNames()) names.Add(name);
}

TABSTableData& TABSDiskDatabaseData::CreateTableData(const TABSCursorState& cursor) {
  std::lock_guard guard(Lock());
  return *new TABSDiskTableData(this, cursor.table_name);
}

TABSTableData* TABSDiskDatabaseData::FindTableData(const TABSCursorState& cursor) {
  std::lock_guard guard(Lock());
  TABSTableData* known = TABSDatabaseData::FindTableData(cursor);
  // An object whose table is open is returned as it is.
  if (known != nullptr && static_cast<TABSDiskTableData*>(known)->IsOpen()) return known;
  if (catalog_ == nullptr) return known;
  for (const std::string& name : catalog_->TableNames()) {
    // Names are compared without regard to case, and a new object takes the catalog's form of the
    // name.
    if (!SameText(name, cursor.table_name)) continue;
    return known != nullptr ? known : new TABSDiskTableData(this, name);
  }
  // A table whose creation failed left an object the file knows nothing of.
  if (known != nullptr && known->CursorCount() == 0) delete known;
  return nullptr;
}

int32_t TABSDiskDatabaseData::NextObjectId() {
  std::lock_guard guard(Lock());
  return Pages().NextObjectID();
}

// Shared: the tables the transaction changed are write-locked before their pages go out, and
// its change and write locks end after the flush. A failed commit keeps its locks; the
// rollback that follows releases them.
void TABSDiskDatabaseData::Commit(int32_t session, bool flush) {
  // Each table's header goes into the session's pages before they are committed, so counters and
  // rows become durable together.
  std::lock_guard guard(Lock());
  if (multi_user_) TableLocks().LockTablesForCommit(session);
  for (int32_t i = 0; i < TableCount(); ++i) {
    static_cast<TABSDiskTableData&>(Table(i)).SaveUnsavedState(session);
  }
  Pages().CommitSessionPages(session);
  if (flush) FlushDatabase();
  for (int32_t i = 0; i < TableCount(); ++i) {
    static_cast<TABSDiskTableData&>(Table(i)).TransactionEnded(session);
  }
  if (multi_user_) TableLocks().ReleaseTransactionLocks(session);
}

void TABSDiskDatabaseData::Rollback(int32_t session) {
  std::lock_guard guard(Lock());
  // Locks are released first; the reloads below read the files as the other sessions left them.
  if (multi_user_) TableLocks().ReleaseTransactionLocks(session);
  Pages().DiscardSessionPages(session);
  for (int32_t i = 0; i < TableCount(); ++i) {
    auto& table = static_cast<TABSDiskTableData&>(Table(i));
    table.TransactionEnded(session);
    // Memory may hold the discarded changes, so every table rereads its metadata and header.
    table.ReloadAfterRollback(session);
    table.RefreshSessionIndexes(session);
  }
}

void TABSDiskDatabaseData::FlushDatabase() {
  std::lock_guard guard(Lock());
  // A database with no open file has nothing to flush.
  if (pages_ != nullptr) pages_->File().Flush();
}

std::unique_ptr<TABSDatabaseData> MakeDiskDatabaseData(const std::string& name) {
  // The file is not opened here; ConnectSession opens it for the first session.
  return std::make_unique<TABSDiskDatabaseData>(name);
}

}  // namespace tabshift
