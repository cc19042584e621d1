// The locks of disk tables in a database shared with other processes (multi-user). A database
// held single-user takes none of them: every hook below answers at once, without a system call.
//
// The cursor takes the edit, change and write kinds (2, 3, 4) and the record lock one attempt
// at a time through TryLockTable and TryLockRecord; the table takes kind 0 (or 6 for an
// exclusive cursor) from a cursor's open to its close and kind 1 around every read. Under the
// read and write kinds, which keep other sessions from changing the table, the pages cache
// manager knows the table is pinned, so pages stamped with the table's change counter need no
// check against the file.
#include <algorithm>
#include <mutex>

#include "engine/base/ABSExcept.h"
#include "engine/disk/ABSDiskEngine.h"
#include "engine/disk/ABSDiskTableReadScope.h"

namespace tabshift {

namespace {

constexpr int32_t kExclusiveOpenRefused = 20208;
constexpr int32_t kOpenRefused = 20209;
constexpr int32_t kReadRefused = 20214;
constexpr int32_t kExclusiveBesideCursors = 20242;

bool Pins(uint8_t kind) {
  return kind == table_lock::kRead || kind == table_lock::kWrite;
}

// Kinds after which the cursor reads the stored record and changes the table: the table's state
// in memory must be the file's.
bool Refreshes(uint8_t kind) {
  return kind == table_lock::kEdit || kind == table_lock::kTransactionChange ||
         kind == table_lock::kWrite;
}

}  // namespace

TABSDiskTableData::ReadScope::ReadScope(TABSDiskTableData& table, int32_t session)
    : table_(table), guard_(table.DatabaseLock()), session_(session) {
  if (!table_.Shared() || table_.open_ == nullptr) return;
  active_ = true;
  if (table_.read_depth_++ > 0) return;
  TABSDiskTablePagesCacheManager& cache = table_.Pages().TablePagesCache();
  cache.PushTable(session_, table_.table_id_);
  if (!table_.LockShared(session_, table_lock::kRead, table_lock::kReadAttempts,
                         table_lock::kReadDelay)) {
    cache.PopTable(session_);
    --table_.read_depth_;
    active_ = false;
    RaiseEngineError(kReadRefused, "Table is locked");
  }
  try {
    table_.RefreshFromFile(session_, true);
  } catch (...) {
    End();
    throw;
  }
}

TABSDiskTableData::ReadScope::~ReadScope() {
  try {
    End();
  } catch (...) {
    // A read lock that cannot be released dies with the process at the latest.
  }
}

void TABSDiskTableData::ReadScope::End() {
  if (!active_) return;
  active_ = false;
  if (--table_.read_depth_ > 0) return;
  table_.Pages().TablePagesCache().PopTable(session_);
  table_.UnlockShared(session_, table_lock::kRead);
}

bool TABSDiskTableData::Shared() const {
  return Disk().MultiUser();
}

TABSDatabaseTableLockManager& TABSDiskTableData::Locks() const {
  return Disk().TableLocks();
}

bool TABSDiskTableData::LockShared(int32_t session, uint8_t kind, int attempts,
                                   uint32_t delay_base) {
  if (!Locks().LockTable(session, LockFilePage(), kind, attempts, delay_base)) return false;
  if (Pins(kind)) Pages().TablePagesCache().TableLocked(session, table_id_, kind);
  return true;
}

void TABSDiskTableData::UnlockShared(int32_t session, uint8_t kind) {
  const bool held = Locks().HoldsLock(session, LockFilePage(), kind);
  Locks().UnlockTable(session, LockFilePage(), kind, false, true);
  if (held && Pins(kind)) Pages().TablePagesCache().TableUnlocked(session, table_id_, kind);
}

void TABSDiskTableData::LockForCursor(const TABSCursorState& cursor) {
  if (cursor.exclusive) {
    // The lock bytes keep other sessions out; the process's own cursors are counted here.
    if (OtherCursorsAttached(cursor)) {
      RaiseEngineErrorFmt(kExclusiveBesideCursors,
                          "Cannot access table '%s' in exclusive mode. Table is open by another "
                          "cursors",
                          {name_});
    }
    LockExclusively(cursor.session);
    return;
  }
  if (!LockShared(cursor.session, table_lock::kOpen, table_lock::kOpenAttempts,
                  table_lock::kOpenDelay)) {
    RaiseEngineErrorFmt(kOpenRefused, "Cannot open table '%s'. Table is locked", {name_});
  }
}

void TABSDiskTableData::UnlockForCursor(const TABSCursorState& cursor) {
  UnlockShared(cursor.session, cursor.exclusive ? table_lock::kExclusive : table_lock::kOpen);
}

void TABSDiskTableData::LockExclusively(int32_t session) {
  if (!Shared()) return;
  if (!LockShared(session, table_lock::kExclusive, table_lock::kOpenAttempts,
                  table_lock::kOpenDelay)) {
    RaiseEngineErrorFmt(kExclusiveOpenRefused,
                        "Cannot access table '%s' in exclusive mode. Table is open by another "
                        "user",
                        {name_});
  }
}

void TABSDiskTableData::UnlockExclusively(int32_t session) {
  if (Shared()) UnlockShared(session, table_lock::kExclusive);
}

bool TABSDiskTableData::TryLockTable(int32_t session, int32_t kind) {
  std::lock_guard guard(DatabaseLock());
  if (!Shared() || open_ == nullptr) return true;
  const auto lock_kind = static_cast<uint8_t>(kind);
  if (!LockShared(session, lock_kind, 1, 0)) return false;
  if (lock_kind == table_lock::kTransactionChange) TransactionStarted(session);
  if (!Refreshes(lock_kind)) return true;
  try {
    RefreshFromFile(session, Pins(lock_kind));
  } catch (...) {
    UnlockShared(session, lock_kind);
    throw;
  }
  return true;
}

void TABSDiskTableData::UnlockTable(int32_t session, int32_t kind) {
  std::lock_guard guard(DatabaseLock());
  if (!Shared() || open_ == nullptr) return;
  UnlockShared(session, static_cast<uint8_t>(kind));
}

bool TABSDiskTableData::TryLockRecord(int32_t session, const TABSRecordId& record_id) {
  std::lock_guard guard(DatabaseLock());
  if (!Shared() || open_ == nullptr) return true;
  return Locks().LockRecord(session, LockFilePage(), record_id, 0, 1);
}

void TABSDiskTableData::UnlockRecord(int32_t session, const TABSRecordId& /*record_id*/) {
  std::lock_guard guard(DatabaseLock());
  if (!Shared() || open_ == nullptr) return;
  Locks().UnlockRecord(session, LockFilePage());
}

bool TABSDiskTableData::RecordLockFree(int32_t session, const TABSRecordId& record_id) {
  std::lock_guard guard(DatabaseLock());
  if (!Shared() || open_ == nullptr) return true;
  return !Locks().IsRecordLockedByOther(session, LockFilePage(), record_id);
}

// The kind the cursor's post holds: a change inside the transaction keeps kind 3 until the
// commit or rollback ends it, so only the write kind is given back here.
bool TABSDiskTableData::LockSharedForWrite(const TABSCursorState& cursor) {
  if (open_ == nullptr) return true;
  const uint8_t kind = cursor.in_transaction ? table_lock::kTransactionChange : table_lock::kWrite;
  if (!LockShared(cursor.session, kind, table_lock::kReadAttempts, table_lock::kReadDelay)) {
    return false;
  }
  if (cursor.in_transaction) TransactionStarted(cursor.session);
  try {
    RefreshFromFile(cursor.session, Pins(kind));
  } catch (...) {
    UnlockSharedForWrite(cursor);
    throw;
  }
  return true;
}

void TABSDiskTableData::UnlockSharedForWrite(const TABSCursorState& cursor) {
  if (open_ == nullptr || cursor.in_transaction) return;
  UnlockShared(cursor.session, table_lock::kWrite);
}

void TABSDiskTableData::TransactionStarted(int32_t session) {
  if (std::find(open_transactions_.begin(), open_transactions_.end(), session) ==
      open_transactions_.end()) {
    open_transactions_.push_back(session);
  }
}

void TABSDiskTableData::TransactionEnded(int32_t session) {
  std::erase(open_transactions_, session);
}

void TABSDiskTableData::RefreshFromFile(int32_t session, bool pinned) {
  if (!Shared() || open_ == nullptr) return;
  // Another session's open transaction lives in the stores in memory; reading the committed
  // state back would lose it.
  for (int32_t other : open_transactions_) {
    if (other != session) return;
  }
  const TABSDiskTableHeader header =
      open_->files.ReadHeader(session, open_->metadata.fields.Count());
  if (pinned) Pages().TablePagesCache().TableHeaderRead(session, table_id_, header.change_counter);
  if (header.change_counter == open_->header.change_counter) return;
  ReloadAfterRollback(session);
}

TABSReadResult TABSDiskTableData::NavigateRecord(TABSCursorState& cursor, TABSNavigateTo where) {
  ReadScope read(*this, cursor.session);
  return TABSTableData::NavigateRecord(cursor, where);
}

bool TABSDiskTableData::LocateRecord(TABSCursorState& cursor,
                                     const std::function<bool(const uint8_t* record)>& matches) {
  ReadScope read(*this, cursor.session);
  return TABSTableData::LocateRecord(cursor, matches);
}

bool TABSDiskTableData::FindKey(TABSCursorState& cursor, const uint8_t* key) {
  ReadScope read(*this, cursor.session);
  return TABSTableData::FindKey(cursor, key);
}

bool TABSDiskTableData::SetRecNo(TABSCursorState& cursor, int64_t record_no) {
  ReadScope read(*this, cursor.session);
  return TABSTableData::SetRecNo(cursor, record_no);
}

int64_t TABSDiskTableData::GetRecNo(TABSCursorState& cursor) {
  ReadScope read(*this, cursor.session);
  return TABSTableData::GetRecNo(cursor);
}

}  // namespace tabshift
