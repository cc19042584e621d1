// TABSDiskPageManager: the page manager of a disk database. Pages live in the database file,
// each with a 40-byte header; in an encrypted database the data area of every page but the
// free space pages is stored encrypted, with the CRC-32 of its plain bytes in the header, so a
// wrong key or a damaged page is caught on read. A commit marks the file as being written
// (FileState 1), writes the session's changed pages in ascending order, then counts the commit
// and marks the file consistent again (FileState 2). Before the first write, the bytes the
// commit may overwrite go to the commit journal, from which the next open undoes a commit that
// was interrupted; a file found in state 1 without such a journal needs repair. When other
// processes share the file, cached pages are checked against the write counter on disk, unless a
// table lock pins the table being worked on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ABSPageManager.h"
#include "engine/disk/ABSCommitJournal.h"
#include "engine/disk/ABSDatabaseFreeSpaceManager.h"
#include "engine/disk/ABSDiskFile.h"
#include "engine/disk/ABSDiskTablePagesCacheManager.h"

namespace tabshift {

namespace disk_page_error {
inline constexpr int32_t kLockedAtCommit = 20213;
inline constexpr int32_t kLockedAtPageCount = 20236;
inline constexpr int32_t kDecryptCrc = 30446;  // "Decrypt page error. Check CRC failed. ..."
}  // namespace disk_page_error

class TABSDiskPageManager : public TABSPageManager {
 public:
  // Writes a new database file and returns its page manager; the file holds no page yet.
  static std::unique_ptr<TABSDiskPageManager> Create(
      const std::string& name, const TABSPassword& password,
      uint16_t page_size = disk_layout::kDefaultPageSize,
      uint16_t extent_page_count = disk_layout::kDefaultExtentPageCount,
      platform::FileSystemEnv& env = platform::FileSystemEnv::Default());
  // Opens an existing database file; `result` receives NeedsRepair and the effective modes.
  static std::unique_ptr<TABSDiskPageManager> Open(
      const std::string& name, const TABSPassword& password, const TABSDiskOpenOptions& options,
      TABSDiskOpenResult* result = nullptr,
      platform::FileSystemEnv& env = platform::FileSystemEnv::Default());
  ~TABSDiskPageManager() override;

  TABSDiskFile& File() { return *file_; }
  TABSDatabaseFreeSpaceManager& FreeSpace() { return free_space_; }
  TABSDiskTablePagesCacheManager& TablePagesCache() { return table_pages_cache_; }
  // Whether a commit forces its pages and header to the device.
  bool FlushOnCommit() const { return flush_on_commit_; }
  void SetFlushOnCommit(bool value) { flush_on_commit_ = value; }

  int32_t GetPageCount() override;
  bool IsPageFresh(int32_t session, const TABSPage& page) override;
  void MarkPageFresh(int32_t session, TABSPage& page) override;
  void DeletePage(int32_t session, int32_t page_no) override;
  TABSPage* GetPage(int32_t session, int32_t page_no, bool check_freshness,
                    uint8_t expected_type) override;
  void CommitSessionPages(int32_t session) override;

  // Direct access inside a page, for the internal files read and written in place.
  void ReadPagePart(int32_t page_no, int32_t offset, int32_t length, uint8_t* buffer);
  void WritePagePart(int32_t page_no, int32_t offset, int32_t length, const uint8_t* buffer);
  bool LockPageByte(int32_t page_no, int32_t offset);
  bool UnlockPageByte(int32_t page_no, int32_t offset);
  bool IsPageByteLocked(int32_t page_no, int32_t offset);
  int32_t ReadDiskWriteCounter(int32_t page_no) { return file_->ReadWriteCounter(page_no); }
  int32_t NextObjectID() { return file_->NextObjectID(); }
  // Writes what the free space manager kept back, then closes the file; the page manager is
  // unusable afterwards.
  void Close();

 protected:
  void AllocatePageNo(TABSPage& page) override;
  void FreePageNo(int32_t page_no) override;
  bool ReadPage(TABSPage& page) override;
  void WritePage(TABSPage& page) override;
  void RefreshPage(TABSPage& page) override;

 private:
  explicit TABSDiskPageManager(std::unique_ptr<TABSDiskFile> file);
  bool Encrypts(const TABSPage& page) const;
  // Re-reads the header, stores the state (and counts the commit); returns the state found.
  uint8_t MarkFileState(uint8_t state, bool count_commit);
  // Writes the pages gathered by WritePage.
  void WriteBatch();
  // Keeps in the journal what the session's commit may overwrite, before it writes anything;
  // false when no journal was written (the file already holds an interrupted commit).
  bool JournalCommit(int32_t session);

  // Consecutive pages of a commit are gathered, up to this many, and written with one call, so
  // that each block of the system's cache is written once.
  static constexpr int32_t kBatchPages = 64;

  std::unique_ptr<TABSDiskFile> file_;
  TABSDatabaseFreeSpaceManager free_space_;
  TABSDiskTablePagesCacheManager table_pages_cache_;
  TABSCommitJournal journal_;
  bool flush_on_commit_ = false;
  // The images of consecutive pages on their way to the file, encrypted where the pages are;
  // the pages themselves stay plain.
  std::vector<uint8_t> batch_;
  int32_t batch_first_ = -1;
  int32_t batch_count_ = 0;
  // The data areas of the batch's pages that are still to be encrypted.
  std::vector<uint8_t*> batch_to_encrypt_;
};

}  // namespace tabshift
