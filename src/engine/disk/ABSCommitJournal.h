// TABSCommitJournal: the rollback journal of the commits of a disk database. Before a commit
// writes its first byte into the database file, the journal file beside it (the database file
// name followed by "-journal") receives the bytes the commit may overwrite: the file header,
// every page it rewrites that held data before, every page it frees, and the free space pages;
// with them the commit counter and the length of the file at the start of the commit, and a
// CRC-32 over all of it. Once the commit has marked the file consistent, the journal is emptied.
//
// A process that ends in the middle of a commit leaves part of the commit in the database file
// and FileState 1. The next open that may write finds a complete journal whose commit counter is
// still the one in the header and writes the journaled bytes back: the file is again what the
// last completed commit left. A journal cut short was cut before the commit touched the file,
// and one whose counter the header has passed belongs to a completed commit; both are dropped.
//
// Journal layout (little-endian): 8 bytes "TSJRNL01"; int32 commit counter; int64 file length;
// uint32 entry count; the entries, each int64 file position, uint32 length and the bytes;
// uint32 CRC-32 of everything before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/disk/ABSDatabaseFile.h"

namespace tabshift {

class TABSCommitJournal {
 public:
  explicit TABSCommitJournal(TABSDatabaseFile& database);
  ~TABSCommitJournal();
  TABSCommitJournal(const TABSCommitJournal&) = delete;
  TABSCommitJournal& operator=(const TABSCommitJournal&) = delete;

  static std::string PathFor(const std::string& database_file);

  // Starts the journal of a commit of the file as it stands.
  void Begin(int32_t commit_counter);
  // Adds the bytes at `position` as the file holds them now; bytes past its end are skipped.
  void Add(int64_t position, int64_t length);
  // Writes the journal (and forces it to the device with `flush`) before the commit's writes.
  void Write(bool flush);
  // Empties the journal after the commit completed.
  void Clear();
  // A journal written and not cleared: its commit did not complete.
  bool Pending() const { return pending_; }
  // Closes the journal file; `remove` deletes it when it is empty.
  void Close(bool remove);

  // Writes back the journaled bytes of an interrupted commit whose counter the header at
  // `header_position` still carries, and empties the journal; true when it wrote anything.
  // The caller holds the file-header lock and may write the file.
  static bool RollBack(TABSDatabaseFile& database, int64_t header_position);

 private:
  TABSDatabaseFile& database_;
  TABSDatabaseFile journal_;
  std::vector<uint8_t> image_;
  uint32_t entries_ = 0;
  int64_t database_size_ = 0;
  bool pending_ = false;
};

}  // namespace tabshift
