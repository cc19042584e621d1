// Lets a session skip the per-page freshness read while it holds a lock that keeps other
// sessions from changing a table. Per session it keeps a stack of the tables whose operation is
// running and, per table, the number of pinning locks of each kind and a stamp: the table's
// change counter as last read under such a lock. A cached page stamped with the table's current
// stamp for the session is known to be current.
#pragma once

#include <cstdint>
#include <vector>

namespace tabshift {

class TABSDiskTablePagesCacheManager {
 public:
  // The lock kinds that keep other sessions from changing a table.
  static constexpr int kReadLock = 1;
  static constexpr int kWriteLock = 4;

  // The table layer brackets every operation of a table with these.
  void PushTable(int32_t session, int32_t table_id);
  void PopTable(int32_t session);
  // Counts pinning locks; when both counts of a table reach 0 its stamp becomes invalid.
  void TableLocked(int32_t session, int32_t table_id, int lock_kind);
  void TableUnlocked(int32_t session, int32_t table_id, int lock_kind);
  // The table's change counter read under a pinning lock; kept unless a valid stamp is set.
  void TableHeaderRead(int32_t session, int32_t table_id, int32_t change_counter);
  // The stamp of the table on top of the session's stack when it is valid and pinned.
  bool CurrentStamp(int32_t session, int32_t& stamp) const;

 private:
  struct TableInfo {
    int32_t table_id = -1;
    int32_t read_locks = 0;
    int32_t write_locks = 0;
    bool valid = false;
    int32_t stamp = -1;
  };
  struct SessionInfo {
    std::vector<int32_t> table_stack;
    std::vector<TableInfo> tables;
  };

  SessionInfo& Session(int32_t session);
  const SessionInfo* FindSession(int32_t session) const;
  static TableInfo& Table(SessionInfo& info, int32_t table_id);
  static const TableInfo* FindTable(const SessionInfo& info, int32_t table_id);

  std::vector<SessionInfo> sessions_;  // indexed by session id + 2
};

}  // namespace tabshift
