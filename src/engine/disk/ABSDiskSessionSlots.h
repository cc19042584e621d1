// The connection slots of a disk database: byte i of the session list file belongs to session
// id i, and a connected multi-user session holds a byte lock on it. A process that holds the
// database single-user locks every slot byte, so no multi-user process can connect while it
// has the database, and a single-user opener that finds a slot locked gets the database
// read-only. The session list file's whole-file lock serialises connects and disconnects
// between processes; this object's critical section does so between sessions of a process.
// Byte locks die with their process, so a crashed process gives its slots back.
#pragma once

#include <cstdint>

#include "engine/disk/ABSDiskFile.h"
#include "engine/disk/ABSInternalFile.h"
#include "platform/CriticalSection.h"

namespace tabshift {

namespace session_slot_error {
inline constexpr int32_t kModeMismatch = 20235;
inline constexpr int32_t kNoFreeSlot = 20094;
inline constexpr int32_t kConnectUnlock = 20093;
inline constexpr int32_t kDisconnect = 20095;
inline constexpr int32_t kDisconnectUnlock = 20096;
inline constexpr int32_t kSingleUserUnlock = 20240;
inline constexpr int32_t kSingleUserRelease = 20241;
}  // namespace session_slot_error

struct TABSSessionConnection {
  int32_t session_id = -1;
  // The database is held single-user by another process, or multi-user sessions are
  // connected: this single-user process may only read.
  bool read_only = false;
};

class TABSDiskSessionSlots {
 public:
  // `multi_user` is the mode the process opened the database file with.
  TABSDiskSessionSlots(TABSDiskFile& file, TABSInternalDBDirectAccessFile& session_list,
                       bool multi_user);
  TABSDiskSessionSlots(const TABSDiskSessionSlots&) = delete;
  TABSDiskSessionSlots& operator=(const TABSDiskSessionSlots&) = delete;

  // Connects a session asking for `multi_user` mode; a mode other than the process's raises
  // 20235.
  TABSSessionConnection Connect(bool multi_user);
  void Disconnect(int32_t session_id);

  bool MultiUser() const { return multi_user_; }
  int32_t MaxConnections() const { return max_connections_; }
  // Sessions of this process connected now.
  int32_t ConnectedSessions() const { return connected_; }
  // Whether this process holds every slot (single-user, not read-only).
  bool HoldsSingleUser() const { return holds_single_user_; }

 private:
  int32_t ConnectMultiUser();
  void DisconnectMultiUser(int32_t session_id);
  void TakeSingleUser();
  void ReleaseSingleUser();
  // The whole-file lock, tried with the file's lock retry; false when it was not obtained.
  bool LockSessionList();
  void UnlockSessionList(bool locked, int32_t error_code);

  TABSDiskFile& file_;
  TABSInternalDBDirectAccessFile& session_list_;
  bool multi_user_;
  int32_t max_connections_;
  int32_t connected_ = 0;
  bool holds_single_user_ = false;
  bool single_user_read_only_ = false;
  platform::CriticalSection section_;
};

}  // namespace tabshift
