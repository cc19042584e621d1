/*
 * Hands out session ids by locking bytes of the session list file, one byte per slot. A multi-user
 * session takes the lowest byte it can lock, and that byte's index is its id. In single-user mode,
 * the first session of the process tries to lock every byte and falls back to read-only when it
 * cannot; all single-user sessions get id 0. Connect and Disconnect run under the critical section
 * and keep the count of connected sessions, and the last single-user disconnect gives the bytes
 * back.
 */
#include "engine/disk/ABSDiskSessionSlots.h"

#include <exception>
#include <mutex>

#include "engine/base/ABSExcept.h"
#include "platform/System.h"

namespace tabshift {

TABSDiskSessionSlots::TABSDiskSessionSlots(TABSDiskFile& file,
                                           TABSInternalDBDirectAccessFile& session_list,
                                           bool multi_user)
    : file_(file),
      session_list_(session_list),
      multi_user_(multi_user),
      max_connections_(session_list.GetSize()) {}

// A mode mismatch raises before any state changes. connected_ grows only when no error was raised.
TABSSessionConnection TABSDiskSessionSlots::Connect(bool multi_user) {
  std::lock_guard guard(section_);
  if (multi_user != multi_user_) {
    RaiseEngineError(session_slot_error::kModeMismatch,
                     "Cannot open database in multi-user and signle-user mode at the same time");
  }
  TABSSessionConnection connection;
  if (multi_user_) {
    connection.session_id = ConnectMultiUser();
  } else {
    // Only the first session locks the slots; later ones share its read-only result.
    if (connected_ == 0) TakeSingleUser();
    connection.session_id = 0;
    connection.read_only = single_user_read_only_;
  }
  ++connected_;
  return connection;
}

// Disconnecting with nothing connected raises instead of letting the count go below zero.
void TABSDiskSessionSlots::Disconnect(int32_t session_id) {
  std::lock_guard guard(section_);
  if (connected_ == 0)
    RaiseEngineError(session_slot_error::kDisconnect, "Cannot disconnect session");
  if (multi_user_) {
    DisconnectMultiUser(session_id);
  } else if (connected_ == 1) {
    ReleaseSingleUser();
  }
  --connected_;
}

int32_t TABSDiskSessionSlots::ConnectMultiUser() {
  // Without the whole-file lock the byte locks still keep two sessions off one slot.
  const bool locked = LockSessionList();
  // Slots held by other sessions are skipped, so with 0 and 1 locked the session gets id 2.
  int32_t slot = 0;
  while (slot < max_connections_ && !session_list_.TryLockByte(slot)) ++slot;
  // The file lock is released before the full-slot check, so raising never leaves it held.
  UnlockSessionList(locked, session_slot_error::kConnectUnlock);
  if (slot == max_connections_) {
    RaiseEngineError(session_slot_error::kNoFreeSlot,
                     "Cannot connect session. Maximum connections quantity exceeded or database "
                     "is open in single-user mode");
  }
  return slot;
}

void TABSDiskSessionSlots::DisconnectMultiUser(int32_t session_id) {
  // The id is checked before the file is touched.
  if (session_id < 0 || session_id >= max_connections_) {
    RaiseEngineError(session_slot_error::kDisconnect, "Cannot disconnect session");
  }
  const bool locked = LockSessionList();
  const bool unlocked = session_list_.UnlockByte(session_id);
  UnlockSessionList(locked, session_slot_error::kDisconnectUnlock);
  if (!unlocked) RaiseEngineError(session_slot_error::kDisconnect, "Cannot disconnect session");
}

void TABSDiskSessionSlots::TakeSingleUser() {
  const bool locked = LockSessionList();
  single_user_read_only_ = session_list_.IsRegionLocked(0, max_connections_);
  if (!single_user_read_only_) {
    int32_t slot = 0;
    while (slot < max_connections_ && session_list_.TryLockByte(slot)) ++slot;
    if (slot < max_connections_) {
      // A process connected between the test and the locks: give the slots back and read.
      while (slot > 0) session_list_.UnlockByte(--slot);
      single_user_read_only_ = true;
    }
  }
  holds_single_user_ = !single_user_read_only_;
  UnlockSessionList(locked, session_slot_error::kSingleUserUnlock);
}

void TABSDiskSessionSlots::ReleaseSingleUser() {
  if (!holds_single_user_) return;
  bool released = true;
  for (int32_t slot = 0; slot < max_connections_; ++slot) {
    // Every byte is tried even after a failure, and the flag is cleared before raising, so one
    // failed unlock leaves no later bytes held.
    released = session_list_.UnlockByte(slot) && released;
  }
  holds_single_user_ = false;
  if (!released) {
    RaiseEngineError(session_slot_error::kSingleUserRelease, "Cannot unlock sessions file");
  }
}

bool TABSDiskSessionSlots::LockSessionList() {
  for (int attempt = 0; attempt < file_.LockAttempts(); ++attempt) {
    // The first attempt runs at once; the pause comes only between retries.
    if (attempt > 0) platform::SleepMilliseconds(file_.LockPauseMs());
    if (session_list_.TryLockFile()) return true;
  }
  return false;
}

void TABSDiskSessionSlots::UnlockSessionList(bool locked, int32_t error_code) {
  // Raises only when no exception is unwinding, so a failed unlock never replaces an error already
  // in flight.
  if (locked && !session_list_.UnlockFile() && std::uncaught_exceptions() == 0) {
    RaiseEngineError(error_code, "Cannot unlock sessions file");
  }
}

}  // namespace tabshift
