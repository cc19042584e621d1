// The system directory and the table list: the two transacted internal files through which a
// disk database finds everything else it keeps about itself.
//
// The system directory always starts at page 2 and holds 5-byte entries (uint8 kind, int32 first
// page of the internal file of that kind). The table list holds one 272-byte entry per table in
// creation order: the name as a length byte and up to 255 characters in 256 bytes, then int32
// table id and the int32 first pages of the table's metadata, header and lock files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/disk/ABSInternalFile.h"

namespace tabshift {

namespace system_directory_error {
inline constexpr int32_t kWrongPage = 30392;  // "Error Creating SystemDirectory. ..."
inline constexpr int32_t kListOpen = 30393;   // "Table list file already opened."
inline constexpr int32_t kTableExists = 30395;
inline constexpr int32_t kNoTable = 30396;        // "Table '%s' not exists." (open)
inline constexpr int32_t kNoTableRename = 30397;  // (rename)
inline constexpr int32_t kNoTableDrop = 30405;    // (drop)
}  // namespace system_directory_error

namespace system_directory {
inline constexpr int32_t kFirstPageNo = 2;
inline constexpr int32_t kEntrySize = 5;
inline constexpr uint8_t kTableList = 1;
inline constexpr uint8_t kSessionList = 2;
}  // namespace system_directory

class TABSSystemDirectory {
 public:
  struct Entry {
    uint8_t kind = 0;
    int32_t first_page_no = -1;
  };

  explicit TABSSystemDirectory(TABSPageManager& pages);

  // Creates the directory file, which must receive page 2.
  void Create(int32_t session);
  void Load(int32_t session);
  void Write(int32_t session);
  void AddEntry(uint8_t kind, int32_t first_page_no);
  // The first page of the file of that kind, or -1.
  int32_t Find(uint8_t kind) const;
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  TABSPageManager& pages_;
  TABSInternalDBTransactedAccessFile file_;
  std::vector<Entry> entries_;
};

struct TABSTableListEntry {
  std::string name;
  int32_t table_id = 0;
  int32_t metadata_page_no = -1;
  int32_t header_page_no = -1;
  int32_t lock_page_no = -1;
};

namespace table_list {
inline constexpr int32_t kEntrySize = 272;
inline constexpr int32_t kNameSize = 256;
inline constexpr size_t kMaxNameLength = 255;
// Names match without regard to ASCII letter case.
bool SameName(std::string_view a, std::string_view b);
}  // namespace table_list

class TABSTableListFile {
 public:
  explicit TABSTableListFile(TABSPageManager& pages);

  int32_t Create(int32_t session);
  void Open(int32_t first_page_no);
  bool IsOpen() const { return file_.IsOpen(); }
  int32_t FirstPageNo() const { return file_.FirstPageNo(); }
  void Load(int32_t session);
  void Write(int32_t session);

  // Raises "Cannot create table. Table '%s' already exists" for a name in use.
  void Add(const TABSTableListEntry& entry);
  // The entry of the first table of that name; raises "Table '%s' not exists." with `error`
  // when there is none, and the corruption error when its pages are no pages of the file.
  const TABSTableListEntry& Get(std::string_view name,
                                int32_t error = system_directory_error::kNoTable) const;
  bool Contains(std::string_view name) const;
  void Delete(std::string_view name);
  void Rename(std::string_view name, std::string_view new_name);
  std::vector<std::string> Names() const;
  const std::vector<TABSTableListEntry>& Entries() const { return entries_; }

 private:
  // The index of the first entry of that name, or -1.
  int32_t IndexOf(std::string_view name) const;
  // Refuses a name used by another entry than `own_index`, and a name too long to store.
  void CheckNewName(std::string_view name, int32_t own_index) const;
  [[noreturn]] static void RaiseNoTable(int32_t error, std::string_view name);

  TABSPageManager& pages_;
  TABSInternalDBTransactedAccessFile file_;
  std::vector<TABSTableListEntry> entries_;
};

}  // namespace tabshift
