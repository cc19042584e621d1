/*
 * Keeps, for each session, the lock counts of each table and the change counter seen at the header
 * read, so CurrentStamp can supply the stamp of the table now being read. Sessions live in a
 * vector at index session+2: −2 maps to slot 0 and 0 maps to slot 2. PushTable and PopTable keep a
 * stack of the tables being read. TableLocked and TableUnlocked count read and write locks.
 * TableHeaderRead records a stamp once while the table stays locked, and releasing the last lock
 * clears it.
 */
#include "engine/disk/ABSDiskTablePagesCacheManager.h"

#include "engine/base/ABSExcept.h"

namespace tabshift {
namespace {

constexpr int32_t kInvalidSessionId = 20186;

size_t SlotOf(int32_t session) {
  // −1 and values below −2 are refused, so slot 1 is never used.
  if (session < -2 || session == -1) RaiseEngineError(kInvalidSessionId, "Invalid Session ID");
  return static_cast<size_t>(session + 2);
}

}  // namespace

TABSDiskTablePagesCacheManager::SessionInfo& TABSDiskTablePagesCacheManager::Session(
    int32_t session) {
  const size_t slot = SlotOf(session);
  // Growing the vector invalidates references handed out by earlier calls, so callers use the
  // result only within one call.
  if (slot >= sessions_.size()) sessions_.resize(slot + 1);
  return sessions_[slot];
}

const TABSDiskTablePagesCacheManager::SessionInfo* TABSDiskTablePagesCacheManager::FindSession(
    int32_t session) const {
  // Unlike SlotOf, this raises nothing and never grows the vector: an unknown session is simply
  // null.
  if (session < -2 || session == -1) return nullptr;
  const auto slot = static_cast<size_t>(session + 2);
  return slot < sessions_.size() ? &sessions_[slot] : nullptr;
}

TABSDiskTablePagesCacheManager::TableInfo& TABSDiskTablePagesCacheManager::Table(SessionInfo& info,
                                                                                 int32_t table_id) {
  for (TableInfo& table : info.tables) {
    if (table.table_id == table_id) return table;
  }
  // push_back can move the other TableInfo entries, so references taken earlier do not survive it.
  info.tables.push_back(TableInfo{table_id});
  return info.tables.back();
}

const TABSDiskTablePagesCacheManager::TableInfo* TABSDiskTablePagesCacheManager::FindTable(
    const SessionInfo& info, int32_t table_id) {
  for (const TableInfo& table : info.tables) {
    if (table.table_id == table_id) return &table;
  }
  return nullptr;
}

void TABSDiskTablePagesCacheManager::PushTable(int32_t session, int32_t table_id) {
  Session(session).table_stack.push_back(table_id);
}

void TABSDiskTablePagesCacheManager::PopTable(int32_t session) {
  SessionInfo& info = Session(session);
  // Popping an empty stack is ignored.
  if (!info.table_stack.empty()) info.table_stack.pop_back();
}

void TABSDiskTablePagesCacheManager::TableLocked(int32_t session, int32_t table_id, int lock_kind) {
  TableInfo& table = Table(Session(session), table_id);
  // Lock kinds other than read and write are not counted.
  if (lock_kind == kReadLock) ++table.read_locks;
  if (lock_kind == kWriteLock) ++table.write_locks;
}

void TABSDiskTablePagesCacheManager::TableUnlocked(int32_t session, int32_t table_id,
                                                   int lock_kind) {
  TableInfo& table = Table(Session(session), table_id);
  // The counts never go below zero.
  if (lock_kind == kReadLock && table.read_locks > 0) --table.read_locks;
  if (lock_kind == kWriteLock && table.write_locks > 0) --table.write_locks;
  // Once the last lock is gone the stamp is dropped, so the next header read under a new lock sets
  // it again.
  if (table.read_locks == 0 && table.write_locks == 0) {
    table.valid = false;
    table.stamp = -1;
  }
}

void TABSDiskTablePagesCacheManager::TableHeaderRead(int32_t session, int32_t table_id,
                                                     int32_t change_counter) {
  TableInfo& table = Table(Session(session), table_id);
  // While the table stays valid, later header reads leave the first stamp in place.
  if (table.valid) return;
  table.valid = true;
  table.stamp = change_counter;
}

bool TABSDiskTablePagesCacheManager::CurrentStamp(int32_t session, int32_t& stamp) const {
  const SessionInfo* info = FindSession(session);
  if (info == nullptr || info->table_stack.empty()) return false;
  const TableInfo* table = FindTable(*info, info->table_stack.back());
  // False when no table is on the stack, the top table is untracked or unstamped, or it holds no
  // lock.
  if (table == nullptr || !table->valid || (table->read_locks == 0 && table->write_locks == 0)) {
    return false;
  }
  stamp = table->stamp;
  return true;
}

}  // namespace tabshift
