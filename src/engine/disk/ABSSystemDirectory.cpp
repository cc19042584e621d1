/*
 * Loads, edits and writes the system directory and the table list. Each is held in memory as a
 * vector of entries and stored whole in its own transacted internal file. Load reads the entire
 * file and decodes fixed-size entries, and Write encodes the whole vector and writes it from
 * offset 0. The edit methods change only the vector, so their changes reach the file only through
 * a later Write. Both loaders raise the corruption error when the byte count is not a multiple of
 * the entry size.
 */
#include "engine/disk/ABSSystemDirectory.h"

#include <cstring>

#include "engine/base/ABSExcept.h"

namespace tabshift {

namespace {

// Both loaders raise this error for a malformed file, and so does TABSTableListFile::Get for page
// numbers outside the database.
[[noreturn]] void RaiseCorrupt() {
  RaiseEngineError(internal_file_error::kDecompression,
                   "Table file decompression error. Possible table corruption");
}

// memcpy avoids an unaligned read; the integer is taken in the host's byte order, and PutInt
// stores it the same way.
int32_t GetInt(const uint8_t* data) {
  int32_t value = 0;
  std::memcpy(&value, data, sizeof value);
  return value;
}

void PutInt(uint8_t* data, int32_t value) {
  std::memcpy(data, &value, sizeof value);
}

// Only a to z change; every other byte, including non-ASCII bytes, must match exactly in SameName.
char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

// ---- system directory ----

TABSSystemDirectory::TABSSystemDirectory(TABSPageManager& pages)
    : pages_(pages), file_(pages, page_type::kFileSystemDirectory) {}

void TABSSystemDirectory::Create(int32_t session) {
  const int32_t page_no = file_.Create(session);
  // Load always opens the directory at page 2, so a directory created on any other page could
  // never be found again; the message gives both page numbers.
  if (page_no != system_directory::kFirstPageNo) {
    RaiseEngineErrorFmt(system_directory_error::kWrongPage,
                        "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.",
                        {system_directory::kFirstPageNo, page_no});
  }
  entries_.clear();
}

void TABSSystemDirectory::Load(int32_t session) {
  // The file is opened at the fixed first page only when it is not open already, so Load can
  // follow Create directly.
  if (!file_.IsOpen()) file_.Open(system_directory::kFirstPageNo);
  const std::vector<uint8_t> bytes = file_.ReadAll(session);
  if (bytes.size() % system_directory::kEntrySize != 0) RaiseCorrupt();
  std::vector<Entry> entries;
  for (size_t at = 0; at < bytes.size(); at += system_directory::kEntrySize) {
    // Byte 0 of each 5-byte entry is the kind, and bytes 1 to 4 are the first page.
    entries.push_back({bytes[at], GetInt(bytes.data() + at + 1)});
  }
  // entries_ is replaced only after the size check passes, so a malformed file leaves the
  // previously loaded entries in place.
  entries_ = std::move(entries);
}

void TABSSystemDirectory::Write(int32_t session) {
  std::vector<uint8_t> bytes(entries_.size() * system_directory::kEntrySize);
  for (size_t i = 0; i < entries_.size(); ++i) {
    uint8_t* at = bytes.data() + i * system_directory::kEntrySize;
    at[0] = entries_[i].kind;
    PutInt(at + 1, entries_[i].first_page_no);
  }
  file_.Write(session, bytes.data(), 0, 0, static_cast<int32_t>(bytes.size()));
}

void TABSSystemDirectory::AddEntry(uint8_t kind, int32_t first_page_no) {
  // No duplicate check is made; if a kind is added twice, Find returns the first entry of that
  // kind.
  entries_.push_back({kind, first_page_no});
}

int32_t TABSSystemDirectory::Find(uint8_t kind) const {
  for (const Entry& entry : entries_) {
    if (entry.kind == kind) return entry.first_page_no;
  }
  return -1;
}

// ---- table list ----

bool table_list::SameName(std::string_view a, std::string_view b) {
  // Names of different lengths cannot match, so the character loop assumes equal sizes.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

TABSTableListFile::TABSTableListFile(TABSPageManager& pages)
    : pages_(pages), file_(pages, page_type::kTableList) {}

int32_t TABSTableListFile::Create(int32_t session) {
  // The new list starts empty; the caller receives its first page number.
  const int32_t page_no = file_.Create(session);
  entries_.clear();
  return page_no;
}

void TABSTableListFile::Open(int32_t first_page_no) {
  // Opening an already open list raises 30393 instead of reopening it at another page.
  if (file_.IsOpen()) {
    RaiseEngineError(system_directory_error::kListOpen, "Table list file already opened.");
  }
  file_.Open(first_page_no);
}

void TABSTableListFile::Load(int32_t session) {
  const std::vector<uint8_t> bytes = file_.ReadAll(session);
  if (bytes.size() % table_list::kEntrySize != 0) RaiseCorrupt();
  std::vector<TABSTableListEntry> entries;
  entries.reserve(bytes.size() / table_list::kEntrySize);
  for (size_t at = 0; at < bytes.size(); at += table_list::kEntrySize) {
    const uint8_t* raw = bytes.data() + at;
    TABSTableListEntry entry;
    // The length byte can name at most 255 characters, which all fall within the 256-byte name
    // field; bytes after the name are ignored.
    entry.name.assign(reinterpret_cast<const char*>(raw + 1), raw[0]);
    // The four integers sit at offsets 256, 260, 264 and 268; 268 + 4 = 272 is kEntrySize.
    entry.table_id = GetInt(raw + 256);
    entry.metadata_page_no = GetInt(raw + 260);
    entry.header_page_no = GetInt(raw + 264);
    entry.lock_page_no = GetInt(raw + 268);
    entries.push_back(std::move(entry));
  }
  entries_ = std::move(entries);
}

void TABSTableListFile::Write(int32_t session) {
  // The bytes after a name are zero, so that equal lists are stored alike.
  std::vector<uint8_t> bytes(entries_.size() * table_list::kEntrySize, 0);
  for (size_t i = 0; i < entries_.size(); ++i) {
    const TABSTableListEntry& entry = entries_[i];
    uint8_t* raw = bytes.data() + i * table_list::kEntrySize;
    // The length fits in one byte because CheckNewName refuses names over 255 characters, and
    // loaded names cannot exceed 255.
    raw[0] = static_cast<uint8_t>(entry.name.size());
    std::memcpy(raw + 1, entry.name.data(), entry.name.size());
    PutInt(raw + 256, entry.table_id);
    PutInt(raw + 260, entry.metadata_page_no);
    PutInt(raw + 264, entry.header_page_no);
    PutInt(raw + 268, entry.lock_page_no);
  }
  file_.Write(session, bytes.data(), 0, 0, static_cast<int32_t>(bytes.size()));
}

int32_t TABSTableListFile::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (table_list::SameName(entries_[i].name, name)) return static_cast<int32_t>(i);
  }
  return -1;
}

void TABSTableListFile::RaiseNoTable(int32_t error, std::string_view name) {
  // The caller's code distinguishes opening (30396), renaming (30397) and dropping (30405).
  RaiseEngineErrorFmt(error, "Table '%s' not exists.", {std::string(name)});
}

void TABSTableListFile::Add(const TABSTableListEntry& entry) {
  // Passing -1 as own_index means any existing entry with the same name, in any letter case, is a
  // conflict.
  CheckNewName(entry.name, -1);
  entries_.push_back(entry);
}

void TABSTableListFile::CheckNewName(std::string_view name, int32_t own_index) const {
  const int32_t other = IndexOf(name);
  // own_index lets Rename change only the case of a name; for example, renaming Orders to ORDERS
  // finds the entry itself and passes.
  if (other >= 0 && other != own_index) {
    RaiseEngineErrorFmt(system_directory_error::kTableExists,
                        "Cannot create table. Table '%s' already exists", {std::string(name)});
  }
  // The entry has room for 255 characters; a longer name is refused, never cut.
  if (name.size() > table_list::kMaxNameLength) {
    // An overlong name raises the same code, 30395, as a duplicate name, with a different message.
    RaiseEngineErrorFmt(system_directory_error::kTableExists,
                        "Cannot create table. Table name '%s' is longer than 255 characters",
                        {std::string(name)});
  }
}

const TABSTableListEntry& TABSTableListFile::Get(std::string_view name, int32_t error) const {
  const int32_t index = IndexOf(name);
  if (index < 0) RaiseNoTable(error, name);
  const TABSTableListEntry& entry = entries_[static_cast<size_t>(index)];
  // All three page numbers must lie in [0, page count), so a damaged entry is reported as
  // corruption instead of being followed. The returned reference stays valid only until entries_
  // next changes.
  const int32_t page_count = pages_.GetPageCount();
  for (const int32_t page_no : {entry.metadata_page_no, entry.header_page_no, entry.lock_page_no}) {
    if (page_no < 0 || page_no >= page_count) RaiseCorrupt();
  }
  return entry;
}

bool TABSTableListFile::Contains(std::string_view name) const {
  return IndexOf(name) >= 0;
}

void TABSTableListFile::Delete(std::string_view name) {
  const int32_t index = IndexOf(name);
  if (index < 0) RaiseNoTable(system_directory_error::kNoTableDrop, name);
  // erase keeps the remaining entries in creation order.
  entries_.erase(entries_.begin() + index);
}

void TABSTableListFile::Rename(std::string_view name, std::string_view new_name) {
  const int32_t index = IndexOf(name);
  // Existence is checked before the new name, so a missing table is reported even when the new
  // name is also bad.
  if (index < 0) RaiseNoTable(system_directory_error::kNoTableRename, name);
  CheckNewName(new_name, index);
  entries_[static_cast<size_t>(index)].name = std::string(new_name);
}

std::vector<std::string> TABSTableListFile::Names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const TABSTableListEntry& entry : entries_) names.push_back(entry.name);
  return names;
}

}  // namespace tabshift
