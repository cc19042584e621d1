// The read lock of a shared disk table around one read operation (navigation, locate, find
// key, record numbers and counts): kind 1 of the table, with the table on top of the session's
// stack of running tables and its header file read again, so that pages stamped with the
// table's change counter count as current. Nested reads share the outermost one's lock. A
// table of a database held single-user takes nothing but the database lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "engine/disk/ABSDiskEngine.h"

namespace tabshift {

class TABSDiskTableData::ReadScope {
 public:
  // Raises "Table is locked" when the read lock cannot be had.
  ReadScope(TABSDiskTableData& table, int32_t session);
  ~ReadScope();
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  void End();

  TABSDiskTableData& table_;
  std::lock_guard<platform::CriticalSection> guard_;
  int32_t session_;
  bool active_ = false;
};

}  // namespace tabshift
