// The database-wide internal files of a disk database: the system directory at page 2, the
// session list file (one byte per allowed connection) and the table list. A new database gets
// them in one commit of the database session; opening a database loads them again.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/disk/ABSSystemDirectory.h"

namespace tabshift {

class TABSDiskSystemFiles {
 public:
  // The number of connections of a database created without a setting.
  static constexpr int32_t kDefaultMaxConnections = 500;

  // Writes the internal structures of a new, empty database into a file that holds no page yet,
  // and commits them. On failure nothing of them is committed.
  static std::unique_ptr<TABSDiskSystemFiles> Create(
      TABSDiskPageManager& pages, int32_t max_connections = kDefaultMaxConnections);
  // Loads the structures of an existing database.
  static std::unique_ptr<TABSDiskSystemFiles> Open(TABSDiskPageManager& pages);

  TABSSystemDirectory& Directory() { return directory_; }
  TABSInternalDBDirectAccessFile& SessionList() { return session_list_; }
  TABSTableListFile& TableList() { return table_list_; }
  // The size of the session list file.
  int32_t MaxConnections() const { return max_connections_; }

 private:
  explicit TABSDiskSystemFiles(TABSDiskPageManager& pages);
  void CreateAll(int32_t max_connections);
  void OpenAll();

  TABSDiskPageManager& pages_;
  TABSSystemDirectory directory_;
  TABSInternalDBDirectAccessFile session_list_;
  TABSTableListFile table_list_;
  int32_t max_connections_ = 0;
};

}  // namespace tabshift
