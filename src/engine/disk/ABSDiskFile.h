// The disk database file as a whole: creates and opens it, finds its header (also inside a
// larger file), checks the password, keeps the in-memory images of the file header and the
// encryption block, addresses pages in 64 bits, takes the file-header lock (counted within the
// process) and issues object ids. The page manager and the free space manager work through it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/ABSPassword.h"
#include "engine/disk/ABSDatabaseFile.h"
#include "engine/disk/ABSDiskFileLayout.h"

namespace tabshift {

// Native error codes of the database file as a whole.
namespace disk_error {
inline constexpr int32_t kHeaderReadClosed = 10459;   // "Error - database file is not opened."
inline constexpr int32_t kHeaderWriteClosed = 10460;  // "Error - database file is not opened."
inline constexpr int32_t kCreateInUse = 10461;        // "Error - database file %s is in use."
inline constexpr int32_t kOpenInUse = 10462;
inline constexpr int32_t kHeaderWrite = 10462;
inline constexpr int32_t kHeaderRead = 10464;
inline constexpr int32_t kPageWrite = 10469;
inline constexpr int32_t kSignature = 10470;
inline constexpr int32_t kInvalidPageNo = 10471;
inline constexpr int32_t kPartialPageRead = 10474;
inline constexpr int32_t kPartialPageWrite = 10475;
inline constexpr int32_t kPartialReadOffset = 10476;
inline constexpr int32_t kPartialWriteOffset = 10477;
inline constexpr int32_t kCounterRead = 20197;
inline constexpr int32_t kCounterWrite = 20198;
inline constexpr int32_t kLockedAtOpen = 20230;
inline constexpr int32_t kInvalidFormat = 20237;  // "Invalid database format"
inline constexpr int32_t kNextIdClosed = 30399;
inline constexpr int32_t kNextIdRead = 30400;
inline constexpr int32_t kNextIdLocked = 30401;
inline constexpr int32_t kNextIdWrite = 30404;
inline constexpr int32_t kNextIdCreate = 30406;
inline constexpr int32_t kEncryptionWrite = 30438;
inline constexpr int32_t kEncryptionRead = 30439;
inline constexpr int32_t kLockAreaRead = 30442;
inline constexpr int32_t kLockAreaWrite = 30444;
inline constexpr int32_t kWrongPassword = 30445;
}  // namespace disk_error

struct TABSDiskOpenOptions {
  bool multi_user = false;
  bool exclusive = false;
  bool read_only = false;
};

struct TABSDiskOpenResult {
  bool needs_repair = false;
  bool read_only = false;
  bool multi_user = false;
};

class TABSDiskFile {
 public:
  // Byte locks are tried this often, this far apart, before giving up.
  static constexpr int kLockAttempts = 4500;
  static constexpr uint32_t kLockPauseMs = 20;
  // The header is searched for in windows of this many bytes.
  static constexpr int64_t kScanWindow = 10000;

  explicit TABSDiskFile(platform::FileSystemEnv& env = platform::FileSystemEnv::Default());
  TABSDiskFile(const TABSDiskFile&) = delete;
  TABSDiskFile& operator=(const TABSDiskFile&) = delete;

  // Writes a new file holding the header areas and no page; the file is open afterwards.
  void Create(const std::string& name, const TABSPassword& password, uint16_t page_size,
              uint16_t extent_page_count);
  TABSDiskOpenResult Open(const std::string& name, const TABSPassword& password,
                          const TABSDiskOpenOptions& options);
  void Close();
  bool IsOpen() const { return file_.IsOpen(); }
  bool ReadOnly() const { return read_only_; }

  TABSDatabaseFile& File() { return file_; }
  TABSFileHeader& Header() { return header_; }
  const TABSEncryptionBlock& EncryptionBlock() const { return encryption_; }
  bool Encrypted() const { return header_.Encrypted != 0; }
  // The password of the open database with the cipher id of its encryption block.
  const TABSPassword& Password() const { return password_; }

  // Re-reads the 76-byte header and checks that it still describes this file.
  void ReadHeader();
  void WriteHeader();

  uint16_t PageSize() const { return header_.PageSize; }
  uint16_t PageDataSize() const { return static_cast<uint16_t>(header_.PageSize - 40); }
  int64_t BaseOffset() const { return base_offset_; }
  int64_t LockAreaPosition() const { return lock_area_position_; }
  int64_t NextObjectIdPosition() const { return next_object_id_position_; }
  int64_t PagePosition(int32_t page_no) const;

  // Whole pages; a failed read answers false, a failed write raises 10469.
  bool ReadPage(int32_t page_no, uint8_t* buffer);
  void WritePage(int32_t page_no, const uint8_t* buffer);
  // A byte range inside a page.
  void ReadPagePart(int32_t page_no, int32_t offset, int32_t length, uint8_t* buffer);
  void WritePagePart(int32_t page_no, int32_t offset, int32_t length, const uint8_t* buffer);
  // The counter of a page on disk; kFreedWriteCounter when it cannot be read.
  int32_t ReadWriteCounter(int32_t page_no);
  void WriteWriteCounter(int32_t page_no, int32_t counter);

  // The file-header lock, counted within the process: only the first acquisition locks the
  // byte and only the last release unlocks it. Raises "Database is locked" with `error_code`.
  void LockHeader(int32_t error_code, int attempts = kLockAttempts);
  void UnlockHeader();
  int HeaderLockCount() const { return header_lock_count_; }
  // Tries a byte lock up to `attempts` times, the lock pause apart.
  bool LockWithRetry(int64_t position, int attempts);
  // Tests shorten the lock loops.
  void SetLockRetry(int attempts, uint32_t pause_ms);
  int LockAttempts() const { return lock_attempts_; }
  uint32_t LockPauseMs() const { return lock_pause_ms_; }

  // The next object id: stored when the file is writable; read-only files get an unstored one.
  int32_t NextObjectID();

  // Grows the file by `pages` pages and adds them to TotalPageCount; new pages stay unwritten.
  void GrowBy(int32_t pages);
  // Removes `pages` pages from the end and writes the header.
  void ShrinkBy(int32_t pages);
  void Flush() { file_.Flush(); }

 private:
  bool ProbeWritable(const std::string& name, bool multi_user);
  void LocateHeader();
  bool HeaderAt(const uint8_t* bytes) const;
  void CheckPassword(const std::string& password);
  void ReadLockArea();
  void CheckHeaderFields(const TABSFileHeader& header) const;
  void CheckPageNo(int32_t page_no) const;
  int64_t HeaderLockPosition() const;

  TABSDatabaseFile file_;
  TABSFileHeader header_;
  TABSEncryptionBlock encryption_;
  TABSPassword password_;
  bool read_only_ = false;
  int64_t base_offset_ = 0;
  int64_t lock_area_position_ = 0;
  int64_t next_object_id_position_ = 0;
  int64_t pages_position_ = 0;
  int header_lock_count_ = 0;
  int lock_attempts_ = kLockAttempts;
  uint32_t lock_pause_ms_ = kLockPauseMs;
};

}  // namespace tabshift
