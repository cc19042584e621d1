// The disk engine: a database kept in one file (TABSDiskDatabaseData) and its tables
// (TABSDiskTableData). A table keeps its rows in the record store, its BLOBs in the BLOB store
// and its indexes as B-trees in the database's page manager; the metadata file holds its
// definitions with the index roots and the roots of both page directories, the header file
// its autoincrement counters, change counter and record count.
//
// A row operation changes the header's counters in memory; the header (and the metadata, when
// a root moved) is rewritten under the session once, when the session's changes are
// committed, so a rollback restores pages and counters together; outside a transaction the
// session's changes are committed at once.
//
// A database held single-user by this process takes no table or record locks: every lock hook
// answers at once without touching the file. A multi-user database takes them through the
// lock manager (ABSTableLockManager): kind 0 or 6 while a cursor has the table open, kind 1
// around each read, the cursor's edit and write kinds around changes; under a lock the table
// re-reads its header file and reloads its stores when another process changed the table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/ABSDatabaseData.h"
#include "engine/core/ABSTableData.h"
#include "engine/disk/ABSDiskBlobManager.h"
#include "engine/disk/ABSDiskPageManager.h"
#include "engine/disk/ABSDiskRecordManager.h"
#include "engine/disk/ABSDiskSessionSlots.h"
#include "engine/disk/ABSDiskTableCatalog.h"
#include "engine/disk/ABSTableLockManager.h"

namespace tabshift {

class TABSDiskDatabaseData;

class TABSDiskTableData : public TABSTableData {
 public:
  TABSDiskTableData(TABSDiskDatabaseData* database, std::string name);
  ~TABSDiskTableData() override;

  void CreateRecordManager() override;
  void SetIndexDefs(const TABSIndexDefs& defs) override;
  void ApplySessionChanges(int32_t session, bool in_transaction) override;
  void DiscardSessionChanges(int32_t session, bool in_transaction) override;
  void CreateTable(TABSCursorState& cursor, const TABSFieldDefs& fields,
                   const TABSIndexDefs& indexes, const TABSConstraintDefs& constraints) override;
  // Drops the table and destroys this object: it must not be used after a true return.
  bool DropTable(TABSCursorState& cursor, bool force) override;
  void EmptyTable(int32_t session) override;
  void RenameTable(const std::string& new_name) override;
  void AttachCursor(TABSCursorState& cursor) override;
  void DetachCursor(TABSCursorState& cursor) override;
  int32_t AddIndex(TABSCursorState& cursor, const TABSIndexDef& definition) override;
  void DropIndex(TABSCursorState& cursor, const std::string& index_name) override;
  int64_t GetRecordCount(TABSCursorState& cursor) override;
  TABSReadResult NavigateRecord(TABSCursorState& cursor, TABSNavigateTo where) override;
  bool LocateRecord(TABSCursorState& cursor,
                    const std::function<bool(const uint8_t* record)>& matches) override;
  bool FindKey(TABSCursorState& cursor, const uint8_t* key) override;
  bool SetRecNo(TABSCursorState& cursor, int64_t record_no) override;
  int64_t GetRecNo(TABSCursorState& cursor) override;
  int64_t RecordIdToNumber(const TABSRecordId& record_id) const override;
  TABSRecordId NumberToRecordId(int64_t number) const override;
  void WriteBlob(uint8_t* record, int field_no, TABSBlobStream& blob) override;
  void FreeBlob(uint8_t* record, int field_no) override;
  std::unique_ptr<TABSBlobStream> OpenBlob(const uint8_t* record, int field_no,
                                           bool read_contents) override;
  bool InsertRecord(TABSCursorState& cursor) override;
  bool DeleteRecord(TABSCursorState& cursor) override;
  bool UpdateRecord(TABSCursorState& cursor) override;
  bool SetRecNoUnfiltered(TABSCursorState& cursor, int64_t record_no) override;
  int64_t GetRecNoUnfiltered(TABSCursorState& cursor) override;
  int64_t GetRecordCountUnfiltered(TABSCursorState& cursor) override;
  int64_t GetLastAutoincValue(int32_t session, int field_no) override;
  bool TryLockTable(int32_t session, int32_t kind) override;
  void UnlockTable(int32_t session, int32_t kind) override;
  bool TryLockRecord(int32_t session, const TABSRecordId& record_id) override;
  void UnlockRecord(int32_t session, const TABSRecordId& record_id) override;
  bool RecordLockFree(int32_t session, const TABSRecordId& record_id) override;

  bool IsOpen() const { return open_ != nullptr; }
  // Rewrites the header and metadata under the session when its rows changed since the last
  // save; the database calls it before committing the session's pages.
  void SaveUnsavedState(int32_t session);
  // Reads the stores' state back from the files after the session's changes were discarded.
  void ReloadAfterRollback(int32_t session);
  // Closes the table's files and forgets its stores; the next cursor opens them again.
  void Close();
  // The session's transaction ended (committed or rolled back).
  void TransactionEnded(int32_t session);

 private:
  // The in-memory copy of a BLOB written by a cursor and not yet stored with its record.
  struct PendingBlob {
    TABSBlobHeader header;
    std::vector<uint8_t> bytes;
  };

  TABSDiskDatabaseData& Disk() const;
  TABSDiskPageManager& Pages() const;
  void Open();
  // Installs the definitions and sets up the stores from the metadata and header read.
  void InstallStores(const TABSDiskTableMetadata& metadata, const TABSDiskTableHeader& header);
  void FillMetadata(TABSDiskTableMetadata& metadata) const;
  // Opened for repair: rebuilds a record page directory that does not hold the table's
  // records (or whose header file was unreadable) and rewrites the metadata and header.
  void RepairRecordStore();
  TABSDiskTableHeader CurrentHeader() const;
  // Rewrites the header, and the metadata when a root moved, under the session.
  void SaveState(int32_t session);
  void CheckOpen(int32_t nil_error) const;

  // Writes the pending BLOBs of the record into the BLOB store and puts their references in it.
  void StorePendingBlobs(int32_t session, uint8_t* record);
  void FreeStoredBlobs(int32_t session, const uint8_t* record);
  // Frees every BLOB of every record of the table.
  void FreeAllBlobs(int32_t session);
  uint32_t PendingHandle(const uint8_t* record, int field_no) const;
  void SetPendingHandle(uint8_t* record, int field_no, uint32_t handle) const;
  TABSBlobReference StoredReference(const uint8_t* record, int field_no) const;
  void SetStoredReference(uint8_t* record, int field_no, const TABSBlobReference& ref) const;
  void WalkRecords(int32_t session, const std::function<bool(const TABSRecordId&)>& visit);

  // Runs one row change of the cursor's session under the table's write lock. A change that
  // returns false or throws leaves nothing behind: the session's changes are discarded;
  // otherwise they are applied (committed at once outside a transaction).
  bool ChangeRow(const TABSCursorState& cursor, const std::function<bool()>& change);

  // Lock hooks: a database held single-user by this process takes no table or record locks.
  // A shared one takes the kind the cursor's post takes (3 in a transaction, else 4), which
  // the cursor mostly holds already, and reads the header under it.
  bool LockTableForWrite(const TABSCursorState& cursor) {
    return !Shared() || LockSharedForWrite(cursor);
  }
  void UnlockTableForWrite(const TABSCursorState& cursor) {
    if (Shared()) UnlockSharedForWrite(cursor);
  }

  // Whether other processes may share the table: the database is open multi-user.
  bool Shared() const;
  TABSDatabaseTableLockManager& Locks() const;
  // The lock manager names a table by the first page of its lock file.
  int32_t LockFilePage() const { return open_->entry.lock_page_no; }
  // Kind 6 for an exclusive cursor, else kind 0, from a cursor's open to its close.
  void LockForCursor(const TABSCursorState& cursor);
  void UnlockForCursor(const TABSCursorState& cursor);
  // Kind 6 for the length of a drop or an empty of a shared table: no other session may have
  // it open. Raises 20208 when it cannot be had.
  void LockExclusively(int32_t session);
  void UnlockExclusively(int32_t session);
  bool LockSharedForWrite(const TABSCursorState& cursor);
  void UnlockSharedForWrite(const TABSCursorState& cursor);
  // Takes (and notifies the pages cache manager of) a lock of the table; true when granted.
  bool LockShared(int32_t session, uint8_t kind, int attempts, uint32_t delay_base);
  void UnlockShared(int32_t session, uint8_t kind);
  // Re-reads the header file; when another process changed the table since it was last read,
  // reads the metadata too and sets the stores up again. `pinned`: the session holds a lock
  // that keeps others from changing the table, so the change counter read stamps its pages.
  void RefreshFromFile(int32_t session, bool pinned);
  // The session's transaction changes (or is about to change) the table.
  void TransactionStarted(int32_t session);
  // Holds the read lock of a shared table for one read operation (ABSDiskTableReadScope.h).
  class ReadScope;
  friend class ReadScope;

  std::unique_ptr<TABSDiskOpenTable> open_;
  // The sessions whose row changes are not yet in the header file.
  std::set<int32_t> unsaved_sessions_;
  std::unique_ptr<TABSDiskBlobManager> blobs_;
  std::unique_ptr<TABSPageManager> temporary_pages_;
  int32_t table_id_ = 0;
  // The metadata as last written, to tell when a root moved.
  std::vector<int32_t> written_roots_;
  std::map<uint32_t, PendingBlob> pending_blobs_;
  uint32_t next_pending_handle_ = 1;
  // The session of the operation running, for the BLOB calls that do not name one.
  int32_t current_session_ = 0;
  // Nesting of read operations; only the outermost takes the read lock.
  int read_depth_ = 0;
  // Sessions of this process whose transaction changed the table and is still open: the
  // stores in memory hold their changes, so another session must not reload them.
  std::vector<int32_t> open_transactions_;
};

class TABSDiskDatabaseData : public TABSDatabaseData {
 public:
  explicit TABSDiskDatabaseData(std::string name);
  ~TABSDiskDatabaseData() override;

  int32_t ConnectSession(const void* session) override;
  void DisconnectSession(const void* session) override;
  void GetTableNames(TStringList& names) override;
  // Writes a new database file: header, encryption block, system directory, session list and
  // table list, and closes it again.
  void CreateDatabase() override;
  TABSTableData& CreateTableData(const TABSCursorState& cursor) override;
  // A table of the file gets its table data object on first use.
  TABSTableData* FindTableData(const TABSCursorState& cursor) override;
  int32_t NextObjectId() override;
  void Commit(int32_t session, bool flush) override;
  void Rollback(int32_t session) override;
  void FlushDatabase() override;

  TABSDiskPageManager& Pages();
  TABSDiskTableCatalog& Catalog();
  int32_t MaxConnections() const;
  // Whether the file is open multi-user: shared with other processes through locks.
  bool MultiUser() const { return multi_user_; }
  TABSDatabaseTableLockManager& TableLocks();

 private:
  void OpenFile();
  void CloseFile();
  TABSPassword FilePassword() const;
  // Connection slots: a multi-user session holds its slot byte; the first single-user session
  // of the process locks every slot, or gets the database read-only when a slot is locked.
  int32_t HoldSessionSlots();
  void ReleaseSessionSlots(int32_t session_id);

  std::unique_ptr<TABSDiskPageManager> pages_;
  std::unique_ptr<TABSDiskSystemFiles> system_;
  std::unique_ptr<TABSDiskTableCatalog> catalog_;
  std::unique_ptr<TABSDiskSessionSlots> slots_;
  std::unique_ptr<TABSDatabaseTableLockManager> table_locks_;
  bool multi_user_ = false;
  // The id each connected session was given.
  std::map<const void*, int32_t> session_ids_;
};

// Makes the disk database data object for a session's file; registered with the local engine.
std::unique_ptr<TABSDatabaseData> MakeDiskDatabaseData(const std::string& name);

}  // namespace tabshift
