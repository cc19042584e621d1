// Table and record locks between sessions of one process and between processes. Each table
// has a lock file of 12 x M bytes (M the allowed connections): byte k x M + s is locked while
// session s holds a lock of kind k (0..5) on the table, and the 6 bytes at 6 x M + 6 x s hold
// the id of the record session s has locked (valid while byte 5 x M + s is locked). The lock
// file's whole-file lock guards every change of the table's lock bytes, and a session holding
// the exclusive kind keeps it. A session's lock list records what it holds, with counts, and
// marks the locks taken only in memory because a stronger lock of the session covers them.
// Byte locks die with their process, so a crashed process releases its table locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/ABSTypes.h"
#include "engine/disk/ABSDiskPageManager.h"
#include "engine/disk/ABSDiskTableFiles.h"
#include "engine/disk/ABSInternalFile.h"
#include "platform/CriticalSection.h"

namespace tabshift {

namespace table_lock_error {
inline constexpr int32_t kTooManySessions = 20200;  // "Cannot set table lock. Try to repair ..."
inline constexpr int32_t kLocksRemain = 20201;      // "Some table locks still exist"
inline constexpr int32_t kLockNotFound = 20202;
inline constexpr int32_t kSetLock = 20203;
inline constexpr int32_t kUnlockTable = 20204;
inline constexpr int32_t kLockRecord = 20205;
inline constexpr int32_t kUnlockRecord = 20206;
inline constexpr int32_t kCommitLocksRemain = 20234;
inline constexpr int32_t kCommitLocksFailed = 20233;
}  // namespace table_lock_error

namespace table_lock {
// Lock kinds.
inline constexpr uint8_t kOpen = 0;
inline constexpr uint8_t kRead = 1;
inline constexpr uint8_t kEdit = 2;
inline constexpr uint8_t kTransactionChange = 3;
inline constexpr uint8_t kWrite = 4;
inline constexpr uint8_t kRecord = 5;
inline constexpr uint8_t kExclusive = 6;
inline constexpr uint8_t kKindCount = 7;
// Kinds with a lock byte of their own in the lock file.
inline constexpr uint8_t kByteKinds = 6;
// Bytes of a record id in the lock file: int32 page number, int16 item number.
inline constexpr int32_t kRecordIdSize = 6;

// Whether a lock of kind `held` owned by another session lets a request of kind `requested`
// through. An edit-tolerant change request is not stopped by others' edit locks.
bool Compatible(uint8_t held, uint8_t requested, bool edit_tolerant = false);
// Whether kind `stronger` covers `weaker`: every kind compatible with `stronger` is also
// compatible with `weaker`.
bool Covers(uint8_t stronger, uint8_t weaker);

// What the table layer passes (attempts, delay base in ms).
inline constexpr int kOpenAttempts = 50;
inline constexpr uint32_t kOpenDelay = 100;
inline constexpr int kReadAttempts = 2250;
inline constexpr uint32_t kReadDelay = 40;
inline constexpr int kEditAttempts = 900;
inline constexpr uint32_t kEditDelay = 100;
inline constexpr int kRecordAttempts = 15;
inline constexpr uint32_t kRecordPause = 100;
}  // namespace table_lock

// One lock a session holds on a table.
struct TABSTableLock {
  uint8_t kind = 0;
  // The first page of the table's lock file.
  int32_t table = -1;
  int32_t count = 0;
  // Whether the lock byte (or for the exclusive kind the whole-file lock) is really held.
  bool in_file = false;
  bool edit_tolerant = false;
  // For record locks: the locked record.
  TABSRecordId record_id;
};

// The locks of one session.
class TABSTableLockList {
 public:
  TABSTableLock* Find(uint8_t kind, int32_t table);
  // An entry of the session on `table`, other than kind `except`, whose kind covers `kind`.
  const TABSTableLock* FindCovering(uint8_t kind, int32_t table, uint8_t except) const;
  void Add(const TABSTableLock& lock) { locks_.push_back(lock); }
  void Remove(uint8_t kind, int32_t table);
  bool Empty() const { return locks_.empty(); }
  std::vector<TABSTableLock>& Locks() { return locks_; }
  const std::vector<TABSTableLock>& Locks() const { return locks_; }

 private:
  std::vector<TABSTableLock> locks_;
};

class TABSDatabaseTableLockManager {
 public:
  // `exclusive`: the database file is open exclusively, and every lock and unlock succeeds at
  // once without touching the file. A single-user database takes no table or record locks
  // either; its owner may pass true here or not call the manager at all.
  TABSDatabaseTableLockManager(TABSDiskPageManager& pages, int32_t max_connections, bool exclusive);
  TABSDatabaseTableLockManager(const TABSDatabaseTableLockManager&) = delete;
  TABSDatabaseTableLockManager& operator=(const TABSDatabaseTableLockManager&) = delete;

  int32_t MaxConnections() const { return max_connections_; }
  // The attempts and delay base of the commit and rollback steps (tests shorten them).
  void SetCommitLockRetry(int attempts, uint32_t delay_base) {
    commit_attempts_ = attempts;
    commit_delay_ = delay_base;
  }

  // Tries up to `attempts` times, sleeping about `delay_base` ms between attempts (with the
  // process's lock section released meanwhile). False when the lock was not obtained.
  bool LockTable(int32_t session, int32_t table, uint8_t kind, int attempts, uint32_t delay_base,
                 bool edit_tolerant = true);
  bool UnlockTable(int32_t session, int32_t table, uint8_t kind, bool force = false,
                   bool tolerate_missing = false);
  bool HoldsLock(int32_t session, int32_t table, uint8_t kind);

  bool LockRecord(int32_t session, int32_t table, const TABSRecordId& record_id,
                  uint32_t pause_ms = table_lock::kRecordPause,
                  int attempts = table_lock::kRecordAttempts);
  // A session without a record lock on the table has nothing to release: true.
  bool UnlockRecord(int32_t session, int32_t table);
  // A record whose table's lock bytes cannot be read now (whole-file lock busy) counts as
  // locked.
  bool IsRecordLockedByOther(int32_t session, int32_t table, const TABSRecordId& record_id);

  // Commit, before making the changes final: takes the write lock on every table the session
  // changed in its transaction. Raises 20233 (or 20234) when one cannot be had.
  void LockTablesForCommit(int32_t session);
  // Commit after the changes are final, and rollback: record locks the session still holds
  // keep their tables by edit locks, then the change and write locks go. False when an edit
  // lock could not be had (the change and write locks then stay).
  bool ReleaseTransactionLocks(int32_t session);

  // Raises 20201 when the session still holds a lock (at disconnect).
  void CheckNoLocks(int32_t session);
  // Gives back every lock the session still holds, record locks first: a session that leaves
  // must neither keep other processes waiting nor hand its locks to the next session of its
  // connection slot.
  void ReleaseAllLocks(int32_t session);
  // Closes the lock file of a dropped table.
  void ForgetTable(int32_t table);

 private:
  TABSTableLockList& ListOf(int32_t session);
  TABSInternalDBDirectAccessFile& LockFileOf(int32_t table);
  // `section` is released while an attempt sleeps; null for the commit and rollback steps,
  // whose caller holds the section throughout.
  bool LockTableUnderSection(std::unique_lock<platform::CriticalSection>* section, int32_t session,
                             int32_t table, uint8_t kind, int attempts, uint32_t delay_base,
                             bool edit_tolerant);
  bool TryLockOnce(int32_t session, int32_t table, uint8_t kind, bool edit_tolerant);
  bool OthersBlock(TABSInternalDBDirectAccessFile& file, int32_t session, uint8_t kind,
                   bool edit_tolerant);
  bool OthersHoldRecord(TABSInternalDBDirectAccessFile& file, int32_t session,
                        const TABSRecordId& record_id);
  // Gives the covered entries of the session on the table their own lock bytes, then releases
  // the byte of `kind`; the caller holds the table's whole-file lock.
  void HandOverAndRelease(TABSInternalDBDirectAccessFile& file, int32_t session, int32_t table,
                          uint8_t kind);
  // Runs `change` under the table's whole-file lock, taken with the file's lock retry unless
  // the session holds it as its exclusive lock. False when the lock could not be had.
  template <typename Change>
  bool UnderWholeFile(int32_t session, int32_t table, Change change);
  void SleepReleasing(std::unique_lock<platform::CriticalSection>* section, uint32_t ms);
  int32_t ByteOf(uint8_t kind, int32_t session) const { return kind * max_connections_ + session; }

  TABSDiskPageManager& pages_;
  int32_t max_connections_;
  bool exclusive_;
  int commit_attempts_ = table_lock::kEditAttempts;
  uint32_t commit_delay_ = table_lock::kEditDelay;
  std::vector<TABSTableLockList> lists_;
  std::map<int32_t, std::unique_ptr<TABSInternalDBDirectAccessFile>> lock_files_;
  platform::CriticalSection section_;
};

}  // namespace tabshift
