/*
 * Grants and releases table and record locks for the sessions of a shared disk database. Processes
 * coordinate through byte locks on each table's lock file, and each session's grants are also kept
 * in its own in-memory list. A request is first compared with the session's own locks. Otherwise,
 * while holding the lock file's whole-file lock, the code checks the bytes other sessions hold and
 * then locks its own byte; the exclusive kind instead keeps the whole-file lock. Record locks also
 * write the record id into the session's slot of the file so that others can compare ids. section_
 * guards the lists and the map of open lock files.
 */
#include "engine/disk/ABSTableLockManager.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "engine/base/ABSExcept.h"
#include "engine/disk/ABSDiskFileLayout.h"
#include "platform/System.h"

namespace tabshift {
namespace table_lock {
namespace {

// [held][requested]: 1 when a lock held by another session does not block the request.
constexpr std::array<std::array<uint8_t, kKindCount>, kKindCount> kCompatibility = {{
    {1, 1, 1, 1, 1, 1, 0},
    {1, 1, 1, 1, 0, 1, 0},
    {1, 1, 1, 0, 1, 1, 0},
    {1, 1, 0, 0, 0, 1, 0},
    {1, 0, 1, 0, 0, 1, 0},
    {1, 1, 1, 1, 1, 1, 0},
    {0, 0, 0, 0, 0, 0, 0},
}};

}  // namespace

bool Compatible(uint8_t held, uint8_t requested, bool edit_tolerant) {
  // The tolerant case lets a held edit lock admit a transaction-change request even though the
  // table would refuse it.
  if (edit_tolerant && held == kEdit && requested == kTransactionChange) return true;
  return kCompatibility[held][requested] != 0;
}

// stronger covers weaker when every kind that stronger admits is also admitted by weaker, that is,
// when stronger blocks at least what weaker blocks. Every kind covers itself.
bool Covers(uint8_t stronger, uint8_t weaker) {
  for (uint8_t kind = 0; kind < kKindCount; ++kind) {
    if (kCompatibility[stronger][kind] != 0 && kCompatibility[weaker][kind] == 0) return false;
  }
  return true;
}

}  // namespace table_lock

using namespace table_lock;

namespace {

// The six bytes are little-endian whatever the host's order; for example, page 3, item 7 becomes
// 03 00 00 00 07 00.
void EncodeRecordId(const TABSRecordId& id, uint8_t* out) {
  const auto page = static_cast<uint32_t>(id.page_no);
  const auto item = static_cast<uint16_t>(id.item_no);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(page >> (8 * i));
  out[4] = static_cast<uint8_t>(item);
  out[5] = static_cast<uint8_t>(item >> 8);
}

TABSRecordId DecodeRecordId(const uint8_t* in) {
  uint32_t page = 0;
  for (int i = 0; i < 4; ++i) page |= uint32_t{in[i]} << (8 * i);
  TABSRecordId id;
  id.page_no = static_cast<int32_t>(page);
  // Going through uint16 restores negative item numbers.
  id.item_no = static_cast<int16_t>(static_cast<uint16_t>(in[4] | (in[5] << 8)));
  return id;
}

[[noreturn]] void RaiseSetLock() {
  RaiseEngineError(table_lock_error::kSetLock, "Cannot set table lock");
}

}  // namespace

TABSTableLock* TABSTableLockList::Find(uint8_t kind, int32_t table) {
  for (TABSTableLock& lock : locks_) {
    if (lock.kind == kind && lock.table == table) return &lock;
  }
  return nullptr;
}

// except skips held locks of one kind. LockTableUnderSection passes the requested kind, and
// LockTablesForCommit passes kKindCount, which matches no held lock.
const TABSTableLock* TABSTableLockList::FindCovering(uint8_t kind, int32_t table,
                                                     uint8_t except) const {
  for (const TABSTableLock& lock : locks_) {
    if (lock.table == table && lock.kind != except && Covers(lock.kind, kind)) return &lock;
  }
  return nullptr;
}

void TABSTableLockList::Remove(uint8_t kind, int32_t table) {
  // Every entry matching the kind and table is erased, not only the first.
  std::erase_if(
      locks_, [&](const TABSTableLock& lock) { return lock.kind == kind && lock.table == table; });
}

TABSDatabaseTableLockManager::TABSDatabaseTableLockManager(TABSDiskPageManager& pages,
                                                           int32_t max_connections, bool exclusive)
    : pages_(pages),
      max_connections_(max_connections),
      exclusive_(exclusive),
      lists_(static_cast<size_t>(std::max(max_connections, 0))) {}

TABSTableLockList& TABSDatabaseTableLockManager::ListOf(int32_t session) {
  // Sessions index the per-session lists, so a session outside [0, M) cannot be served.
  if (session < 0 || session >= max_connections_) {
    RaiseEngineError(table_lock_error::kTooManySessions,
                     "Cannot set table lock. Try to repair database or to increase number of "
                     "allowed connections");
  }
  return lists_[static_cast<size_t>(session)];
}

TABSInternalDBDirectAccessFile& TABSDatabaseTableLockManager::LockFileOf(int32_t table) {
  auto found = lock_files_.find(table);
  if (found != lock_files_.end()) return *found->second;
  // Each table's lock file is opened once with the table number and cached until ForgetTable is
  // called.
  auto file = std::make_unique<TABSInternalDBDirectAccessFile>(pages_, page_type::kTableLocks);
  file->Open(table);
  // Every position below is computed from M; a file of another size is not this database's.
  if (file->GetSize() != TABSDiskTableFiles::kLockBytesPerConnection * max_connections_) {
    RaiseEngineError(internal_file_error::kDecompression,
                     "Table file decompression error. Possible table corruption");
  }
  return *lock_files_.emplace(table, std::move(file)).first->second;
}

void TABSDatabaseTableLockManager::ForgetTable(int32_t table) {
  std::lock_guard guard(section_);
  // The next LockFileOf for the table opens the file again and repeats the size check.
  lock_files_.erase(table);
}

bool TABSDatabaseTableLockManager::HoldsLock(int32_t session, int32_t table, uint8_t kind) {
  std::lock_guard guard(section_);
  return ListOf(session).Find(kind, table) != nullptr;
}

void TABSDatabaseTableLockManager::SleepReleasing(
    std::unique_lock<platform::CriticalSection>* section, uint32_t ms) {
  // With a section, other threads can use the manager while this one sleeps. With nullptr, as the
  // commit paths pass, the section stays held for the whole pause.
  if (section != nullptr) section->unlock();
  platform::SleepMilliseconds(ms);
  if (section != nullptr) section->lock();
}

template <typename Change>
bool TABSDatabaseTableLockManager::UnderWholeFile(int32_t session, int32_t table, Change change) {
  TABSInternalDBDirectAccessFile& file = LockFileOf(table);
  const TABSTableLock* exclusive = ListOf(session).Find(kExclusive, table);
  // A file-backed exclusive lock already holds the whole-file lock, so the change runs without
  // taking it again.
  if (exclusive != nullptr && exclusive->in_file) {
    change(file);
    return true;
  }
  TABSDiskFile& disk = pages_.File();
  // The whole-file lock is released even when the change throws. The result is false when no
  // attempt obtained the lock, including when LockAttempts is not positive.
  for (int attempt = 0; attempt < disk.LockAttempts(); ++attempt) {
    if (attempt > 0) platform::SleepMilliseconds(disk.LockPauseMs());
    if (!file.TryLockFile()) continue;
    try {
      change(file);
    } catch (...) {
      file.UnlockFile();
      throw;
    }
    file.UnlockFile();
    return true;
  }
  return false;
}

bool TABSDatabaseTableLockManager::LockTable(int32_t session, int32_t table, uint8_t kind,
                                             int attempts, uint32_t delay_base,
                                             bool edit_tolerant) {
  if (exclusive_) return true;
  std::unique_lock section(section_);
  return LockTableUnderSection(&section, session, table, kind, attempts, delay_base, edit_tolerant);
}

bool TABSDatabaseTableLockManager::LockTableUnderSection(
    std::unique_lock<platform::CriticalSection>* section, int32_t session, int32_t table,
    uint8_t kind, int attempts, uint32_t delay_base, bool edit_tolerant) {
  if (exclusive_) return true;
  if (kind >= kKindCount) RaiseSetLock();
  TABSTableLockList& list = ListOf(session);
  // A repeated request only increments the count, except an edit lock, which cannot be taken twice
  // and returns false.
  if (TABSTableLock* held = list.Find(kind, table)) {
    if (kind == kEdit) return false;
    ++held->count;
    return true;
  }
  // A lock covered by another held lock is recorded in the list only (in_file false) and touches
  // no file; HandOverAndRelease writes it to the file if the covering lock is released first.
  if (list.FindCovering(kind, table, kind) != nullptr) {
    list.Add({kind, table, 1, false, edit_tolerant, {}});
    return true;
  }
  const uint32_t half = delay_base / 2;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // There is no pause before the first attempt. Later pauses last half + a random value in [0,
    // half); delay_base 100 gives 50 to 99 ms. With attempts of 0 or less, nothing is tried and
    // the result is false.
    if (attempt > 0) SleepReleasing(section, half + (half > 0 ? platform::Random32() % half : 0));
    if (TryLockOnce(session, table, kind, edit_tolerant)) {
      list.Add({kind, table, 1, true, edit_tolerant, {}});
      return true;
    }
  }
  return false;
}

bool TABSDatabaseTableLockManager::TryLockOnce(int32_t session, int32_t table, uint8_t kind,
                                               bool edit_tolerant) {
  TABSInternalDBDirectAccessFile& file = LockFileOf(table);
  // Holding the whole-file lock makes the check of other sessions' bytes and the taking of this
  // session's byte one step for every process using the file.
  if (!file.TryLockFile()) return false;
  bool granted = false;
  try {
    granted = !OthersBlock(file, session, kind, edit_tolerant);
    // The byte lock should not fail once the check has passed, so a failure raises instead of
    // returning false.
    if (granted && kind != kExclusive && !file.TryLockByte(ByteOf(kind, session))) RaiseSetLock();
  } catch (...) {
    file.UnlockFile();
    throw;
  }
  // The exclusive kind is the whole-file lock itself, kept until the unlock.
  if (!(granted && kind == kExclusive) && !file.UnlockFile()) {
    RaiseEngineError(table_lock_error::kUnlockTable, "Cannot unlock table");
  }
  return granted;
}

bool TABSDatabaseTableLockManager::OthersBlock(TABSInternalDBDirectAccessFile& file,
                                               int32_t session, uint8_t kind, bool edit_tolerant) {
  // For each byte kind that blocks the request, both parts of that kind's run of M bytes are
  // checked, skipping this session's own byte. For example, with M = 8 and session 3, bytes 0 to 2
  // and 4 to 7 of the run are checked.
  for (uint8_t held = 0; held < kByteKinds; ++held) {
    if (Compatible(held, kind, edit_tolerant)) continue;
    const int32_t start = ByteOf(held, 0);
    if (session > 0 && file.IsRegionLocked(start, session)) return true;
    const int32_t after = session + 1;
    if (after < max_connections_ && file.IsRegionLocked(start + after, max_connections_ - after)) {
      return true;
    }
  }
  return false;
}

bool TABSDatabaseTableLockManager::UnlockTable(int32_t session, int32_t table, uint8_t kind,
                                               bool force, bool tolerate_missing) {
  if (exclusive_) return true;
  std::lock_guard guard(section_);
  TABSTableLockList& list = ListOf(session);
  TABSTableLock* entry = list.Find(kind, table);
  if (entry == nullptr) {
    if (tolerate_missing) return true;
    RaiseEngineError(table_lock_error::kLockNotFound, "Cannot remove table lock. Lock not found");
  }
  // The copy lets the entry be restored if the file cannot be updated.
  const TABSTableLock before = *entry;
  // Only the last release, or a forced one, ends the lock.
  if (--entry->count > 0 && !force) return true;
  list.Remove(kind, table);
  // A list-only entry has nothing in the file to undo.
  if (!before.in_file) return true;
  bool released = false;
  try {
    // The exclusive lock already holds the whole file, so covered locks are handed over directly,
    // and unlocking the file then ends the exclusive lock itself.
    if (kind == kExclusive) {
      TABSInternalDBDirectAccessFile& file = LockFileOf(table);
      HandOverAndRelease(file, session, table, kind);
      released = file.UnlockFile();
    } else {
      released = UnderWholeFile(session, table, [&](TABSInternalDBDirectAccessFile& file) {
        HandOverAndRelease(file, session, table, kind);
      });
    }
  } catch (...) {
    // Re-adding the entry keeps the list consistent with the bytes still locked in the file.
    list.Add(before);
    throw;
  }
  if (!released) {
    list.Add(before);
    RaiseEngineError(table_lock_error::kUnlockTable, "Cannot unlock table");
  }
  return true;
}

void TABSDatabaseTableLockManager::HandOverAndRelease(TABSInternalDBDirectAccessFile& file,
                                                      int32_t session, int32_t table,
                                                      uint8_t kind) {
  // Locks that the released kind covered were kept only in the list; they are now written into the
  // file (record id first, then the byte) so that other sessions keep seeing them. Finally this
  // session's byte of the released kind is unlocked.
  for (TABSTableLock& lock : ListOf(session).Locks()) {
    if (lock.table != table || lock.in_file || !Covers(kind, lock.kind)) continue;
    if (lock.kind == kRecord) {
      uint8_t bytes[kRecordIdSize];
      EncodeRecordId(lock.record_id, bytes);
      // The id area follows the bytes of all byte kinds, and it holds one kRecordIdSize slot per
      // session.
      file.Write(ByteOf(kByteKinds, 0) + kRecordIdSize * session, kRecordIdSize, bytes);
    }
    if (!file.TryLockByte(ByteOf(lock.kind, session))) RaiseSetLock();
    lock.in_file = true;
  }
  if (kind != kExclusive && !file.UnlockByte(ByteOf(kind, session))) {
    RaiseEngineError(table_lock_error::kUnlockTable, "Cannot unlock table");
  }
}

bool TABSDatabaseTableLockManager::LockRecord(int32_t session, int32_t table,
                                              const TABSRecordId& record_id, uint32_t pause_ms,
                                              int attempts) {
  if (exclusive_) return true;
  std::unique_lock section(section_);
  TABSTableLockList& list = ListOf(session);
  // A session holds at most one record lock per table; a second request returns false.
  if (list.Find(kRecord, table) != nullptr) return false;
  const TABSTableLock* change = list.Find(kTransactionChange, table);
  // The list-only entry (in_file false) is written to the file by HandOverAndRelease if the
  // covering lock ends first.
  if (list.Find(kExclusive, table) != nullptr || (change != nullptr && !change->edit_tolerant)) {
    // No other session can edit the table now.
    list.Add({kRecord, table, 1, false, false, record_id});
    return true;
  }
  TABSInternalDBDirectAccessFile& file = LockFileOf(table);
  // The deadline is pause_ms times attempts; for example, 50 ms times 4 attempts is 200 ms.
  // Retries stop once it passes, even if attempts remain, and a negative attempts value counts as
  // 0.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(int64_t{pause_ms} * std::max(attempts, 0));
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) {
      if (std::chrono::steady_clock::now() >= deadline) break;
      SleepReleasing(&section, pause_ms);
    }
    // Failing to get the whole-file lock uses up an attempt without checking anything.
    if (!file.TryLockFile()) continue;
    bool taken = false;
    try {
      if (!OthersHoldRecord(file, session, record_id)) {
        // The id is in place before the byte that makes it valid.
        uint8_t bytes[kRecordIdSize];
        EncodeRecordId(record_id, bytes);
        file.Write(ByteOf(kByteKinds, 0) + kRecordIdSize * session, kRecordIdSize, bytes);
        if (!file.TryLockByte(ByteOf(kRecord, session))) {
          RaiseEngineError(table_lock_error::kLockRecord, "Cannot lock record");
        }
        taken = true;
      }
    } catch (...) {
      file.UnlockFile();
      throw;
    }
    file.UnlockFile();
    if (taken) {
      list.Add({kRecord, table, 1, true, false, record_id});
      return true;
    }
  }
  return false;
}

bool TABSDatabaseTableLockManager::OthersHoldRecord(TABSInternalDBDirectAccessFile& file,
                                                    int32_t session,
                                                    const TABSRecordId& record_id) {
  // Ids are read from the file only once, and only after the first other session found with its
  // record byte locked.
  const int32_t first_byte = ByteOf(kRecord, 0);
  std::vector<uint8_t> ids;
  for (int32_t other = 0; other < max_connections_; ++other) {
    if (other == session || !file.IsByteLocked(first_byte + other)) continue;
    if (ids.empty()) {
      ids.resize(static_cast<size_t>(kRecordIdSize) * static_cast<size_t>(max_connections_));
      file.Read(ByteOf(kByteKinds, 0), static_cast<int32_t>(ids.size()), ids.data());
    }
    if (DecodeRecordId(ids.data() + static_cast<size_t>(kRecordIdSize) * other) == record_id) {
      return true;
    }
  }
  return false;
}

bool TABSDatabaseTableLockManager::UnlockRecord(int32_t session, int32_t table) {
  if (exclusive_) return true;
  std::lock_guard guard(section_);
  TABSTableLockList& list = ListOf(session);
  const TABSTableLock* entry = list.Find(kRecord, table);
  // Unlocking a record that is not held succeeds, which lets ReleaseAllLocks call this for every
  // table.
  if (entry == nullptr) return true;
  // Only a file-backed entry has a byte to unlock. If the whole-file lock cannot be had, the call
  // raises and the entry stays in the list.
  if (entry->in_file) {
    const bool released = UnderWholeFile(session, table, [&](TABSInternalDBDirectAccessFile& file) {
      if (!file.UnlockByte(ByteOf(kRecord, session))) {
        RaiseEngineError(table_lock_error::kUnlockRecord, "Cannot unlock record");
      }
    });
    if (!released) RaiseEngineError(table_lock_error::kUnlockRecord, "Cannot unlock record");
  }
  list.Remove(kRecord, table);
  return true;
}

bool TABSDatabaseTableLockManager::IsRecordLockedByOther(int32_t session, int32_t table,
                                                         const TABSRecordId& record_id) {
  if (exclusive_) return false;
  std::lock_guard guard(section_);
  // The initial value reports the record as locked when the whole-file lock could not be obtained.
  bool locked = true;
  UnderWholeFile(session, table, [&](TABSInternalDBDirectAccessFile& file) {
    locked = OthersHoldRecord(file, session, record_id);
  });
  return locked;
}

void TABSDatabaseTableLockManager::LockTablesForCommit(int32_t session) {
  if (exclusive_) return;
  std::lock_guard guard(section_);
  TABSTableLockList& list = ListOf(session);
  std::vector<int32_t> changed;
  for (const TABSTableLock& lock : list.Locks()) {
    if (lock.kind == kTransactionChange) changed.push_back(lock.table);
  }
  bool failed = false;
  for (int32_t table : changed) {
    // A table already under a lock that covers a write lock needs no new one.
    if (list.FindCovering(kWrite, table, kKindCount) != nullptr) continue;
    // nullptr keeps section_ held during retry pauses, because this method holds it through a
    // lock_guard.
    if (!LockTableUnderSection(nullptr, session, table, kWrite, commit_attempts_, commit_delay_,
                               true)) {
      failed = true;
      break;
    }
  }
  if (!failed) return;
  std::vector<int32_t> written;
  for (const TABSTableLock& lock : list.Locks()) {
    if (lock.kind == kWrite) written.push_back(lock.table);
  }
  // On failure, every write lock is forcibly released, including any held before this call. The
  // error then says whether some write lock survived.
  for (int32_t table : written) UnlockTable(session, table, kWrite, true, true);
  for (const TABSTableLock& lock : list.Locks()) {
    if (lock.kind == kWrite) {
      RaiseEngineError(table_lock_error::kCommitLocksRemain, "Some table locks still exist");
    }
  }
  RaiseEngineError(table_lock_error::kCommitLocksFailed,
                   "Cannot commit changes. Locks of modified tables failed");
}

bool TABSDatabaseTableLockManager::ReleaseTransactionLocks(int32_t session) {
  if (exclusive_) return true;
  std::lock_guard guard(section_);
  TABSTableLockList& list = ListOf(session);
  std::vector<int32_t> edited;
  // Tables with record locks need an edit lock before the transaction's locks end. If any edit
  // lock cannot be had, the method returns false and releases nothing.
  for (const TABSTableLock& lock : list.Locks()) {
    if (lock.kind == kRecord) edited.push_back(lock.table);
  }
  for (int32_t table : edited) {
    if (list.Find(kEdit, table) != nullptr) continue;
    if (!LockTableUnderSection(nullptr, session, table, kEdit, commit_attempts_, commit_delay_,
                               true)) {
      return false;
    }
  }
  // The pairs are collected first because UnlockTable edits the list, which would invalidate the
  // loop's iterators.
  std::vector<std::pair<int32_t, uint8_t>> ending;
  for (const TABSTableLock& lock : list.Locks()) {
    if (lock.kind == kTransactionChange || lock.kind == kWrite) {
      ending.emplace_back(lock.table, lock.kind);
    }
  }
  // Transaction-change and write locks end regardless of their counts; record and edit locks
  // remain.
  for (const auto& [table, kind] : ending) UnlockTable(session, table, kind, true, true);
  return true;
}

void TABSDatabaseTableLockManager::ReleaseAllLocks(int32_t session) {
  if (exclusive_) return;
  std::lock_guard guard(section_);
  std::vector<int32_t> edited;
  for (const TABSTableLock& lock : ListOf(session).Locks()) {
    if (lock.kind == kRecord) edited.push_back(lock.table);
  }
  // Record locks go first through UnlockRecord, which frees their file bytes; the remaining
  // entries are then force-released one by one.
  for (int32_t table : edited) UnlockRecord(session, table);
  std::vector<std::pair<int32_t, uint8_t>> held;
  for (const TABSTableLock& lock : ListOf(session).Locks())
    held.emplace_back(lock.table, lock.kind);
  for (const auto& [table, kind] : held) UnlockTable(session, table, kind, true, true);
}

void TABSDatabaseTableLockManager::CheckNoLocks(int32_t session) {
  std::lock_guard guard(section_);
  // No exclusive-mode shortcut is needed here, because in that mode no method adds entries, so the
  // lists stay empty.
  if (!ListOf(session).Empty()) {
    RaiseEngineError(table_lock_error::kLocksRemain, "Some table locks still exist");
  }
}

}  // namespace tabshift
