// Creating, opening, renaming, emptying and dropping the tables of a disk database. Every change
// to the table list, and every first open of a table, runs under the database-tables lock (byte
// 3 of the lock area), which serialises them between processes; the table list is reloaded under
// that lock before it is read or changed. Structure changes run under the database session and
// are committed at once; a failed creation or rename commits nothing.
//
// Like every user of the page manager, callers hold its caller lock (their database's lock).
//
// The record and BLOB stores, the indexes and the table locks live elsewhere: callers hand in
// their part of each step as a function.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/disk/ABSDiskSystemFiles.h"
#include "engine/disk/ABSDiskTableFiles.h"

namespace tabshift {

namespace table_catalog_error {
inline constexpr int32_t kTablesLocked = 20210;  // "Database tables are locked"
inline constexpr int32_t kTablesUnlock = 20211;  // "Cannot unlock database tables"
}  // namespace table_catalog_error

// A table whose internal files are open, with their contents read.
struct TABSDiskOpenTable {
  explicit TABSDiskOpenTable(TABSDiskPageManager& pages) : files(pages) {}
  TABSTableListEntry entry;
  TABSDiskTableFiles files;
  TABSDiskTableMetadata metadata;
  TABSDiskTableHeader header;
  // Opened for repair with a header file that could not be read: `header` is a new one.
  bool header_unreadable = false;
};

class TABSDiskTableCatalog {
 public:
  // Runs in the middle of a step under the step's session, with the table's files open: it may
  // create or free the table's pages and change the metadata and header about to be written.
  using TableStep = std::function<void(TABSDiskOpenTable&)>;

  TABSDiskTableCatalog(TABSDiskPageManager& pages, TABSDiskSystemFiles& system);

  // Creates the table's files, writes its definitions and header, adds its table list entry
  // and commits; returns the new table id. `setup` runs before the files are written.
  int32_t CreateTable(std::string_view name, const TABSDiskTableMetadata& metadata,
                      const TableStep& setup = {});
  // Opened for repair, a table whose header file cannot be read gets a new header.
  std::unique_ptr<TABSDiskOpenTable> OpenTable(std::string_view name, bool for_repair = false);
  void RenameTable(std::string_view name, std::string_view new_name);
  // Resets the header under the session and commits the session; `clear` frees the records.
  void EmptyTable(int32_t session, std::string_view name, const TableStep& clear = {});
  // Deletes the table's files and entry and commits; `release` frees its records and indexes.
  // Once the table is open, its entry is deleted and the commit done even when a step fails.
  void DropTable(std::string_view name, const TableStep& release = {});
  // The names in the table list, reloaded first.
  std::vector<std::string> TableNames();

 private:
  class TablesLock;

  std::unique_ptr<TABSDiskOpenTable> OpenLocked(std::string_view name, int32_t not_found_error,
                                                bool for_repair = false);
  void ReloadTableList();
  // Undoes the database session's uncommitted work and the in-memory list changes.
  void DiscardChanges();

  TABSDiskPageManager& pages_;
  TABSDiskSystemFiles& system_;
};

}  // namespace tabshift
