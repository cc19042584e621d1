/*
 * Carries out the catalog's table steps. Each step takes the database-tables lock through
 * TablesLock, reloads the table list from its file, changes the table files and the list under a
 * session, and then commits. CreateTable and RenameTable throw away the database session's pages
 * and reload the list on any failure, so neither a half-built table nor a half-changed list is
 * kept. EmptyTable works under the caller's session and lets go of the lock before it writes.
 * DropTable removes the entry and commits even when the release step or the file deletion throws,
 * and only then rethrows. OpenLocked is the common read path, and every caller holds the lock
 * around it.
 */
#include "engine/disk/ABSDiskTableCatalog.h"

#include <exception>

#include "engine/base/ABSExcept.h"

namespace tabshift {

// Holds the database-tables lock for a block.
class TABSDiskTableCatalog::TablesLock {
 public:
  // LockWithRetry makes as many attempts as the file allows. If it fails, the constructor raises
  // kTablesLocked, so no object exists and the destructor never unlocks a byte that was not taken.
  explicit TablesLock(TABSDiskFile& file)
      : file_(file), position_(file.LockAreaPosition() + disk_layout::kDatabaseTablesLockOffset) {
    if (!file_.LockWithRetry(position_, file_.LockAttempts())) {
      RaiseEngineError(table_catalog_error::kTablesLocked, "Database tables are locked");
    }
  }
  // noexcept(false) lets the destructor raise an error. The uncaught_exceptions check stops it
  // from throwing during unwinding, which would end the program.
  ~TablesLock() noexcept(false) {
    // A failed release is reported unless an error is already on its way.
    if (!file_.File().UnlockByte(position_) && std::uncaught_exceptions() == 0) {
      RaiseEngineError(table_catalog_error::kTablesUnlock, "Cannot unlock database tables");
    }
  }
  TablesLock(const TablesLock&) = delete;
  TablesLock& operator=(const TablesLock&) = delete;

 private:
  TABSDiskFile& file_;
  int64_t position_;
};

TABSDiskTableCatalog::TABSDiskTableCatalog(TABSDiskPageManager& pages, TABSDiskSystemFiles& system)
    : pages_(pages), system_(system) {}

void TABSDiskTableCatalog::ReloadTableList() {
  system_.TableList().Load(kDatabaseSessionId);
}

// The pages are discarded first so that the reload reads the committed list, which drops any
// in-memory Add or Rename.
void TABSDiskTableCatalog::DiscardChanges() {
  pages_.DiscardSessionPages(kDatabaseSessionId);
  ReloadTableList();
}

int32_t TABSDiskTableCatalog::CreateTable(std::string_view name,
                                          const TABSDiskTableMetadata& metadata,
                                          const TableStep& setup) {
  // An empty field list is refused before an object id is taken or the lock is held.
  if (metadata.fields.Count() == 0) {
    RaiseEngineError(table_files_error::kNoFields,
                     "Error creating table - no fields were specified");
  }
  const int32_t table_id = pages_.NextObjectID();
  TablesLock lock(pages_.File());
  // The list is reloaded under the lock so that entries added by another process are present when
  // Add and Write store the list back.
  ReloadTableList();
  constexpr int32_t session = kDatabaseSessionId;
  try {
    TABSDiskOpenTable table(pages_);
    table.files.Create(session, system_.MaxConnections());
    table.metadata.fields.Assign(metadata.fields);
    table.metadata.indexes.Assign(metadata.indexes);
    table.metadata.constraints.Assign(metadata.constraints);
    table.metadata.record_root_page_no = metadata.record_root_page_no;
    table.metadata.blob_root_page_no = metadata.blob_root_page_no;
    table.header = TABSDiskTableHeader::Initial(metadata.fields);
    // The entry records the first page of each new file. OpenLocked reopens the table from these
    // page numbers.
    table.entry = {std::string(name), table_id, table.files.MetadataFile().FirstPageNo(),
                   table.files.HeaderFile().FirstPageNo(), table.files.LockFile().FirstPageNo()};
    // setup runs before the writes, so its changes to metadata or header (for example root page
    // numbers) are the ones stored.
    if (setup) setup(table);
    table.files.WriteHeader(session, table.header);
    table.files.WriteMetadata(session, table.metadata);
    system_.TableList().Add(table.entry);
    system_.TableList().Write(session);
    // One commit covers the new files, their contents and the list entry together.
    pages_.CommitSessionPages(session);
  } catch (...) {
    DiscardChanges();
    throw;
  }
  return table_id;
}

std::unique_ptr<TABSDiskOpenTable> TABSDiskTableCatalog::OpenLocked(std::string_view name,
                                                                    int32_t not_found_error,
                                                                    bool for_repair) {
  constexpr int32_t session = kDatabaseSessionId;
  ReloadTableList();
  auto table = std::make_unique<TABSDiskOpenTable>(pages_);
  // not_found_error is handed to the lookup for a missing name, so DropTable can report
  // kNoTableDrop while the other steps report kNoTable.
  table->entry = system_.TableList().Get(name, not_found_error);
  table->files.Open(table->entry.metadata_page_no, table->entry.header_page_no,
                    table->entry.lock_page_no);
  table->files.ReadMetadata(session, table->metadata);
  // Only the header read is guarded: a failed metadata read always propagates. Only EABSException
  // is replaced, and only for repair.
  try {
    table->header = table->files.ReadHeader(session, table->metadata.fields.Count());
  } catch (const EABSException&) {
    if (!for_repair) throw;
    table->header = TABSDiskTableHeader::Initial(table->metadata.fields);
    table->header_unreadable = true;
  }
  return table;
}

std::unique_ptr<TABSDiskOpenTable> TABSDiskTableCatalog::OpenTable(std::string_view name,
                                                                   bool for_repair) {
  TablesLock lock(pages_.File());
  return OpenLocked(name, system_directory_error::kNoTable, for_repair);
}

void TABSDiskTableCatalog::RenameTable(std::string_view name, std::string_view new_name) {
  TablesLock lock(pages_.File());
  ReloadTableList();
  try {
    system_.TableList().Rename(name, new_name);
    system_.TableList().Write(kDatabaseSessionId);
    pages_.CommitSessionPages(kDatabaseSessionId);
  } catch (...) {
    DiscardChanges();
    throw;
  }
}

void TABSDiskTableCatalog::EmptyTable(int32_t session, std::string_view name,
                                      const TableStep& clear) {
  std::unique_ptr<TABSDiskOpenTable> table;
  {
    TablesLock lock(pages_.File());
    table = OpenLocked(name, system_directory_error::kNoTable);
  }
  try {
    table->header = TABSDiskTableHeader::Initial(table->metadata.fields);
    if (clear) clear(*table);
    table->files.WriteHeader(session, table->header);
    pages_.CommitSessionPages(session);
  } catch (...) {
    // Only the caller's session is discarded. The list was not changed here, so it is not
    // reloaded.
    pages_.DiscardSessionPages(session);
    throw;
  }
}

void TABSDiskTableCatalog::DropTable(std::string_view name, const TableStep& release) {
  constexpr int32_t session = kDatabaseSessionId;
  TablesLock lock(pages_.File());
  std::unique_ptr<TABSDiskOpenTable> table = OpenLocked(name, system_directory_error::kNoTableDrop);
  // The failure is held back so that closing, deleting the entry and committing still happen.
  std::exception_ptr failure;
  try {
    if (release) release(*table);
    table->files.Delete(session);
  } catch (...) {
    failure = std::current_exception();
  }
  table->files.Close();
  system_.TableList().Delete(table->entry.name);
  system_.TableList().Write(session);
  pages_.CommitSessionPages(session);
  // By this point the table is gone from the committed list even when release or Delete failed.
  if (failure) std::rethrow_exception(failure);
}

std::vector<std::string> TABSDiskTableCatalog::TableNames() {
  // Unlike the other steps, this reload runs without the database-tables lock.
  ReloadTableList();
  return system_.TableList().Names();
}

}  // namespace tabshift
