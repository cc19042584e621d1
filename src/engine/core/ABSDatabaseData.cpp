/*
 * Keeps the state one database shares among its sessions, and the process-wide list that owns
 * every such object through unique pointers. Sessions and table data objects are held as raw
 * pointers in vectors guarded by the database's lock. Commit and Rollback hand the session's pages
 * to the page manager when there is one. The in-process subclass then settles every table's index
 * pages for the session, because its rows have no undo.
 */
#include "engine/core/ABSDatabaseData.h"

#include <algorithm>
#include <mutex>

#include "engine/core/ABSCursorState.h"
#include "engine/core/ABSPageManager.h"
#include "engine/core/ABSTableData.h"
#include "framework/Text.h"

namespace tabshift {

TABSDatabaseData::TABSDatabaseData(std::string name) : name_(std::move(name)) {}

TABSDatabaseData::~TABSDatabaseData() = default;

// Sessions are recorded by pointer only; a pointer added twice is listed twice, and each
// DisconnectSession call removes one entry.
int32_t TABSDatabaseData::ConnectSession(const void* session) {
  std::lock_guard guard(lock_);
  sessions_.push_back(session);
  return 0;
}

void TABSDatabaseData::DisconnectSession(const void* session) {
  std::lock_guard guard(lock_);
  const auto found = std::find(sessions_.begin(), sessions_.end(), session);
  if (found != sessions_.end()) sessions_.erase(found);
}

// When this returns true the list's unique pointer has already destroyed this object, so the
// caller must not touch it afterwards.
bool TABSDatabaseData::ReleaseIfUnused() {
  if (!sessions_.empty()) return false;
  DatabaseDataList().Remove(this);
  return true;
}

void TABSDatabaseData::GetTableNames(TStringList& names) {
  std::lock_guard guard(lock_);
  names.Clear();
  for (const TABSTableData* table : tables_) names.Add(table->Name());
}

// Names match without regard to case, so a cursor asking for orders finds a table named Orders;
// the first match in creation order wins.
TABSTableData* TABSDatabaseData::FindTableData(const TABSCursorState& cursor) {
  std::lock_guard guard(lock_);
  const std::string wanted = UpperCase(cursor.table_name);
  for (TABSTableData* table : tables_) {
    if (UpperCase(table->Name()) == wanted) return table;
  }
  return nullptr;
}

// Search and creation run under one hold of the lock, so two callers going through this method
// cannot both create the same table.
TABSTableData& TABSDatabaseData::GetTableData(const TABSCursorState& cursor) {
  std::lock_guard guard(lock_);
  TABSTableData* table = FindTableData(cursor);
  return table != nullptr ? *table : CreateTableData(cursor);
}

void TABSDatabaseData::Commit(int32_t session, bool flush) {
  std::lock_guard guard(lock_);
  if (page_manager_ != nullptr) page_manager_->CommitSessionPages(session);
  if (flush) FlushDatabase();
}

void TABSDatabaseData::SettleTableChanges(int32_t session) {
  std::lock_guard guard(lock_);
  for (TABSTableData* table : tables_) table->ApplySessionChanges(session, false);
}

void TABSDatabaseData::SetDiskFile(std::string file_name, std::string multi_user_session_name) {
  disk_ = true;
  file_name_ = std::move(file_name);
  multi_user_session_name_ = std::move(multi_user_session_name);
}

// Pages are discarded first, so each table refreshes the session's indexes against the pages as
// they stand after the discard.
void TABSDatabaseData::Rollback(int32_t session) {
  std::lock_guard guard(lock_);
  if (page_manager_ != nullptr) page_manager_->DiscardSessionPages(session);
  for (TABSTableData* table : tables_) table->RefreshSessionIndexes(session);
}

// Destroying a table data object takes it out of tables_ (see RemoveTableData), so each delete
// shrinks the count and the loop ends when no table remains.
TABSInProcessDatabaseData::~TABSInProcessDatabaseData() {
  while (TableCount() > 0) delete &Table(TableCount() - 1);
}

void TABSInProcessDatabaseData::Commit(int32_t session, bool flush) {
  std::lock_guard guard(Lock());
  TABSDatabaseData::Commit(session, flush);
  SettleTableChanges(session);
}

// Rows here take effect at once, so after the base rollback the session's row changes still stand;
// settling keeps the index pages in step with them.
void TABSInProcessDatabaseData::Rollback(int32_t session) {
  std::lock_guard guard(Lock());
  TABSDatabaseData::Rollback(session);
  SettleTableChanges(session);
}

void TABSDatabaseData::AddTableData(TABSTableData* table) {
  std::lock_guard guard(lock_);
  tables_.push_back(table);
}

void TABSDatabaseData::RemoveTableData(TABSTableData* table) {
  std::lock_guard guard(lock_);
  const auto found = std::find(tables_.begin(), tables_.end(), table);
  if (found != tables_.end()) tables_.erase(found);
}

TABSDatabaseData* TABSDatabaseDataList::Find(const std::string& name) {
  std::lock_guard guard(lock_);
  for (const auto& database : databases_) {
    if (database->Name() == name) return database.get();
  }
  return nullptr;
}

TABSDatabaseData* TABSDatabaseDataList::FindDisk(const std::string& file_name,
                                                 const std::string& multi_user_session_name) {
  std::lock_guard guard(lock_);
  const std::string wanted_file = UpperCase(file_name);
  const std::string wanted_session = UpperCase(multi_user_session_name);
  for (const auto& database : databases_) {
    if (database->IsDiskDatabase() && UpperCase(database->FileName()) == wanted_file &&
        UpperCase(database->MultiUserSessionName()) == wanted_session) {
      return database.get();
    }
  }
  return nullptr;
}

TABSDatabaseData& TABSDatabaseDataList::Add(std::unique_ptr<TABSDatabaseData> database) {
  std::lock_guard guard(lock_);
  databases_.push_back(std::move(database));
  return *databases_.back();
}

// The entry is moved out under the lock and destroyed only when `removed` leaves scope, after the
// lock is released, so a database destructor never runs while the list is locked. A pointer not in
// the list is ignored.
void TABSDatabaseDataList::Remove(TABSDatabaseData* database) {
  std::unique_ptr<TABSDatabaseData> removed;
  {
    std::lock_guard guard(lock_);
    const auto found = std::find_if(databases_.begin(), databases_.end(),
                                    [&](const auto& item) { return item.get() == database; });
    if (found == databases_.end()) return;
    removed = std::move(*found);
    databases_.erase(found);
  }
}

TABSDatabaseDataList::~TABSDatabaseDataList() {
  // Later objects may refer to earlier ones: destroy in reverse order of creation.
  while (!databases_.empty()) databases_.pop_back();
}

// The counter starts at 0 and is pre-incremented, so the first id handed out is 1.
int32_t TABSDatabaseData::NextObjectId() {
  std::lock_guard guard(Lock());
  return ++object_id_;
}

}  // namespace tabshift
