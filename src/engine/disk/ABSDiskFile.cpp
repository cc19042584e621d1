/*
 * Creates and opens one database file, finds its header even when the database sits at some offset
 * inside a larger file, checks the password against the encryption block, and reads and writes
 * pages at positions derived from that header. Open follows a fixed order: locate the header, take
 * the header-lock byte, roll back any commit journal, parse and check the header, then compute the
 * lock-area, next-object-id and page positions from base_offset_. Page addressing is only
 * meaningful after Create or Open has set those positions. header_lock_count_ lets nested
 * LockHeader/UnlockHeader pairs touch the lock byte only at the outermost level. NextObjectID
 * serialises id allocation between processes with a byte lock on the stored counter.
 */
#include "engine/disk/ABSDiskFile.h"

#include <algorithm>
#include <cstring>

#include "engine/base/ABSDecUtil.h"
#include "engine/base/ABSExcept.h"
#include "engine/disk/ABSCipher.h"
#include "engine/disk/ABSCommitJournal.h"
#include "platform/System.h"

namespace tabshift {
namespace {

// Signed, so it can be mixed with the 64-bit file offsets and sizes used below.
constexpr int64_t kSignatureSize = static_cast<int64_t>(disk_layout::kSignature.size());
// A header is recognised by its signature followed by the int16 header size.
constexpr int64_t kHeaderMarkSize = kSignatureSize + 2;
// The first lock-area size that leaves room for both lock bytes.
constexpr int16_t kMinLockAreaSize = 5;
constexpr char kInUse[] = "Error - database file %s is in use.";
constexpr char kNotOpened[] = "Error - database file is not opened.";

// Every structural check ends here, so all damaged-format cases report one error code;
// [[noreturn]] lets callers use it in a branch with no value after it.
[[noreturn]] void RaiseInvalidFormat() {
  RaiseEngineError(disk_error::kInvalidFormat, "Invalid database format");
}

}  // namespace

TABSDiskFile::TABSDiskFile(platform::FileSystemEnv& env) : file_(env) {}

void TABSDiskFile::Create(const std::string& name, const TABSPassword& password, uint16_t page_size,
                          uint16_t extent_page_count) {
  // An open object is never pointed at a second file; Close must come first.
  if (IsOpen()) RaiseEngineErrorFmt(disk_error::kCreateInUse, kInUse, {name});
  // Rejects the same page and extent values that CheckHeaderFields rejects at open, so a created
  // file always passes that check later.
  if (page_size < disk_layout::kMinPageSize || extent_page_count == 0) RaiseInvalidFormat();
  // A journal left by the file this one replaces must never be rolled back into it.
  const std::string journal = TABSCommitJournal::PathFor(name);
  int delete_error = 0;
  // A missing journal is fine; only a journal that exists and cannot be deleted stops the create,
  // reporting the platform error code and its message.
  if (file_.Env().Exists(journal) && !file_.Env().Delete(journal, delete_error)) {
    RaiseEngineErrorFmt(file_error::kCreate,
                        "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                        {journal, delete_error, platform::ErrorMessage(delete_error)});
  }
  file_.SetFileName(name);
  // From here on, any failure closes the file before rethrowing, so the object never stays open
  // with only some areas written.
  file_.Create();
  try {
    // An empty password means an unencrypted file; the header's Encrypted mark follows from this
    // alone.
    const bool encrypted = !password.Password.empty();
    header_ = TABSFileHeader::New(page_size, extent_page_count, encrypted);
    encryption_ = TABSEncryptionBlock{};
    password_ = password;
    if (encrypted) {
      encryption_.CipherId = password.CipherId;
      // Random check bytes get a CRC of their plain form, then are encrypted in place;
      // CheckPassword later decrypts with the given password and accepts it only if the CRC
      // matches again.
      platform::RandomBytes(encryption_.CheckBytes.data(), encryption_.CheckBytes.size());
      encryption_.CheckCrc = Crc32(encryption_.CheckBytes.data(), encryption_.CheckBytes.size());
      EncryptPage(encryption_.CipherId, encryption_.CheckBytes.data(),
                  encryption_.CheckBytes.size(), password.Password);
    }
    read_only_ = false;
    // A new file starts at offset 0 with its areas back to back: header, encryption block, lock
    // area, next object id, pages; ReadLockArea derives the same positions at open from the stored
    // lock-area size.
    base_offset_ = 0;
    lock_area_position_ = disk_layout::kHeaderSize + disk_layout::kEncryptionBlockSize;
    next_object_id_position_ = lock_area_position_ + disk_layout::kLockAreaSize;
    pages_position_ = next_object_id_position_ + disk_layout::kNextObjectIdSize;
    // No header lock is held on a fresh file, so the count starts at zero.
    header_lock_count_ = 0;
    // WriteHeader requires an open file, which file_.Create() has just provided.
    WriteHeader();
    const auto block = encryption_.Serialize();
    file_.WriteBuffer(disk_layout::kHeaderSize, block.data(), block.size(),
                      disk_error::kEncryptionWrite);
    std::array<uint8_t, disk_layout::kLockAreaSize> lock_area{};
    // The lock area's first two bytes hold its own size and the rest stay zero; ReadLockArea reads
    // that size back to find the next-object-id position.
    std::memcpy(lock_area.data(), &disk_layout::kLockAreaSize, sizeof(int16_t));
    file_.WriteBuffer(lock_area_position_, lock_area.data(), lock_area.size(),
                      disk_error::kLockAreaWrite);
    // Stored as 0, so the first NextObjectID call on a writable file returns 1.
    const int32_t next_object_id = 0;
    file_.WriteBuffer(next_object_id_position_, &next_object_id, sizeof next_object_id,
                      disk_error::kNextIdCreate);
  } catch (...) {
    file_.Close();
    throw;
  }
}

TABSDiskOpenResult TABSDiskFile::Open(const std::string& name, const TABSPassword& password,
                                      const TABSDiskOpenOptions& options) {
  if (IsOpen()) RaiseEngineErrorFmt(disk_error::kOpenInUse, kInUse, {name});
  // Starts from the caller's options; the checks below can only lower it to read-only, never raise
  // it.
  TABSDiskOpenResult result{false, options.read_only, options.multi_user};
  if (!result.read_only && file_.Env().Exists(name)) {
    // A file marked read-only on disk opens read-only and single-user.
    if (file_.Env().IsReadOnly(name)) {
      result.read_only = true;
      result.multi_user = false;
    } else if (!ProbeWritable(name, options.multi_user)) {
      result.read_only = true;
    }
  }
  file_.SetFileName(name);
  if (result.read_only) {
    // A read-only open still shares read and write, so other processes can keep writing the file.
    file_.SetAccessMode(TABSDatabaseFile::kAccessRead);
    file_.SetShareMode(TABSDatabaseFile::kShareReadWrite);
  } else {
    file_.SetAccessMode(TABSDatabaseFile::kAccessReadWrite);
    // An exclusive open denies all sharing, so multi-user is switched off in the result.
    file_.SetShareMode(options.exclusive ? TABSDatabaseFile::kShareNone
                                         : TABSDatabaseFile::kShareReadWrite);
    if (options.exclusive) result.multi_user = false;
  }
  file_.Open();
  // Set before the rollback below, which runs only for writable opens.
  read_only_ = result.read_only;
  header_lock_count_ = 0;
  try {
    // The lock byte lies at a fixed distance from the header, so the header is found first.
    LocateHeader();
    // The header is rolled back and read under the same lock byte that other openers take.
    LockHeader(disk_error::kLockedAtOpen);
    // The inner handler releases the header lock on failure; the outer one then closes the file.
    try {
      // A commit interrupted by the end of its process is undone from its journal.
      if (!read_only_) TABSCommitJournal::RollBack(file_, base_offset_);
      const auto bytes = [&] {
        TABSFileHeader::Bytes raw{};
        file_.ReadBuffer(base_offset_, raw.data(), raw.size(), disk_error::kHeaderRead);
        return raw;
      }();
      header_ = TABSFileHeader::Parse(bytes);
    } catch (...) {
      UnlockHeader();
      throw;
    }
    UnlockHeader();
    // A file in an inconsistent state or of an older version still opens; the caller decides what
    // to do with needs_repair.
    result.needs_repair = header_.FileState != disk_layout::kStateConsistent ||
                          header_.Version < disk_layout::kOldestCurrentVersion;
    // A signature without the header size after it is no header either.
    if (!header_.HasSignature() || header_.HeaderSize != disk_layout::kHeaderSize) {
      RaiseEngineErrorFmt(disk_error::kSignature,
                          "Invalid file format. Found signature: '%s', expected: '%s'",
                          {header_.SignatureText(), disk_layout::kSignature});
    }
    // Sizes and counts are checked before any page position is computed from them.
    CheckHeaderFields(header_);
    TABSEncryptionBlock::Bytes block{};
    file_.ReadBuffer(base_offset_ + header_.HeaderSize, block.data(), block.size(),
                     disk_error::kEncryptionRead);
    encryption_ = TABSEncryptionBlock::Parse(block);
    // The cipher id comes from the file, not from the caller's password object.
    password_ = TABSPassword{password.Password, encryption_.CipherId};
    // An unencrypted file ignores whatever password was given.
    if (Encrypted()) CheckPassword(password.Password);
    // ReadLockArea and HeaderLockPosition assume the fixed block size, so a different stored size
    // would misplace the lock area.
    if (encryption_.Size != disk_layout::kEncryptionBlockSize) RaiseInvalidFormat();
    ReadLockArea();
    // The file is grown before pages are counted and shrunk after, so a file too short for its
    // pages has a damaged count.
    if (PagePosition(header_.TotalPageCount) > file_.GetSize()) RaiseInvalidFormat();
  } catch (...) {
    // Cleared so the next Open does not see a header lock as still held.
    header_lock_count_ = 0;
    file_.Close();
    throw;
  }
  return result;
}

// Opens a second handle and rewrites the first byte with its own value, leaving the content
// unchanged; it succeeds only when a write is actually accepted, not merely allowed by attributes.
// An empty file fails the one-byte read and so opens read-only.
bool TABSDiskFile::ProbeWritable(const std::string& name, bool multi_user) {
  int error = 0;
  auto probe =
      file_.Env().Open(name, platform::FileAccess::ReadWrite,
                       multi_user ? platform::FileShare::ReadWrite : platform::FileShare::Write,
                       platform::FileCreation::OpenExisting, error);
  if (probe == nullptr) return false;
  uint8_t first = 0;
  return probe->ReadAt(0, &first, 1) == 1 && probe->WriteAt(0, &first, 1) == 1;
}

// The caller must supply kHeaderMarkSize bytes: the signature followed by the int16 header size.
bool TABSDiskFile::HeaderAt(const uint8_t* bytes) const {
  int16_t header_size = 0;
  std::memcpy(&header_size, bytes + kSignatureSize, sizeof header_size);
  return std::memcmp(bytes, disk_layout::kSignature.data(), kSignatureSize) == 0 &&
         header_size == disk_layout::kHeaderSize;
}

// Finds the lowest offset holding the signature and the header size; 0 when there is none,
// so that the signature check then fails. Windows overlap so that every candidate offset is
// seen together with the two bytes after its signature.
void TABSDiskFile::LocateHeader() {
  base_offset_ = 0;
  const int64_t size = file_.GetSize();
  std::array<uint8_t, kHeaderMarkSize> start{};
  // A header at offset 0 is found without the scan; files shorter than one mark skip the scan
  // entirely and keep offset 0.
  if (size >= kHeaderMarkSize) {
    file_.ReadBuffer(0, start.data(), start.size(), disk_error::kHeaderRead);
    if (HeaderAt(start.data())) return;
  }
  std::vector<uint8_t> window(static_cast<size_t>(std::min(size, kScanWindow)));
  for (int64_t start = 0; start + kHeaderMarkSize <= size;
       start += kScanWindow - kHeaderMarkSize + 1) {
    // The last window is shorter when fewer than kScanWindow bytes remain.
    const int64_t length = std::min(kScanWindow, size - start);
    file_.ReadBuffer(start, window.data(), static_cast<size_t>(length), disk_error::kHeaderRead);
    for (int64_t at = 0; at + kHeaderMarkSize <= length; ++at) {
      if (HeaderAt(window.data() + at)) {
        base_offset_ = start + at;
        return;
      }
    }
  }
}

void TABSDiskFile::CheckPassword(const std::string& password) {
  // Works on a copy, so encryption_ keeps the encrypted bytes for later checks.
  auto check_bytes = encryption_.CheckBytes;
  DecryptPage(encryption_.CipherId, check_bytes.data(), check_bytes.size(), password);
  if (Crc32(check_bytes.data(), check_bytes.size()) != encryption_.CheckCrc) {
    RaiseEngineError(disk_error::kWrongPassword, "Cannot open database - incorrect password");
  }
}

void TABSDiskFile::ReadLockArea() {
  // Depends on base_offset_ and the already checked HeaderSize, so it must run after LocateHeader
  // and CheckHeaderFields.
  lock_area_position_ = base_offset_ + header_.HeaderSize + disk_layout::kEncryptionBlockSize;
  int16_t lock_area_size = 0;
  file_.ReadBuffer(lock_area_position_, &lock_area_size, sizeof lock_area_size,
                   disk_error::kLockAreaRead);
  // Smaller sizes, including negative ones, are rejected before they can shift the next-id and
  // page positions.
  if (lock_area_size < kMinLockAreaSize) RaiseInvalidFormat();
  // The stored size is used, not the constant, so a file with a larger lock area places its pages
  // further on.
  next_object_id_position_ = lock_area_position_ + lock_area_size;
  pages_position_ = next_object_id_position_ + disk_layout::kNextObjectIdSize;
}

// Every stored size and count is checked before anything is addressed or sized by it.
void TABSDiskFile::CheckHeaderFields(const TABSFileHeader& header) const {
  // LastUsedPageNo of -1 means no page is used; with TotalPageCount 0 only -1 passes.
  const bool valid = header.HeaderSize == disk_layout::kHeaderSize &&
                     header.PageSize >= disk_layout::kMinPageSize && header.ExtentPageCount > 0 &&
                     header.TotalPageCount >= 0 && header.LastUsedPageNo >= -1 &&
                     header.LastUsedPageNo < header.TotalPageCount;
  if (!valid) RaiseInvalidFormat();
}

void TABSDiskFile::Close() {
  // The count is reset even when the file was not open.
  header_lock_count_ = 0;
  if (IsOpen()) file_.Close();
}

void TABSDiskFile::ReadHeader() {
  if (!IsOpen()) RaiseEngineError(disk_error::kHeaderReadClosed, kNotOpened);
  TABSFileHeader::Bytes bytes{};
  file_.ReadBuffer(base_offset_, bytes.data(), bytes.size(), disk_error::kHeaderRead);
  TABSFileHeader stored = TABSFileHeader::Parse(bytes);
  // Page size and extent count cannot change while the file is open, because every page position
  // depends on them.
  if (!stored.HasSignature() || stored.PageSize != header_.PageSize ||
      stored.ExtentPageCount != header_.ExtentPageCount) {
    RaiseInvalidFormat();
  }
  CheckHeaderFields(stored);
  // header_ is replaced only after all checks pass, so a failure leaves the previous image in
  // place.
  header_ = stored;
}

void TABSDiskFile::WriteHeader() {
  if (!IsOpen()) RaiseEngineError(disk_error::kHeaderWriteClosed, kNotOpened);
  // Writes the in-memory image; callers change it through Header() first.
  const auto bytes = header_.Serialize();
  file_.WriteBuffer(base_offset_, bytes.data(), bytes.size(), disk_error::kHeaderWrite);
}

void TABSDiskFile::CheckPageNo(int32_t page_no) const {
  if (page_no < 0)
    RaiseEngineErrorFmt(disk_error::kInvalidPageNo, "Invalid PageNo = %d", {page_no});
}

int64_t TABSDiskFile::PagePosition(int32_t page_no) const {
  CheckPageNo(page_no);
  // Multiplied in 64 bits, so page 1000000 of 8192 bytes lands past 2 GiB without overflowing.
  return pages_position_ + int64_t{page_no} * header_.PageSize;
}

bool TABSDiskFile::ReadPage(int32_t page_no, uint8_t* buffer) {
  // A negative page number returns false here instead of reaching the raise in PagePosition.
  return page_no >= 0 && file_.TryReadBuffer(PagePosition(page_no), buffer, header_.PageSize);
}

void TABSDiskFile::WritePage(int32_t page_no, const uint8_t* buffer) {
  file_.WriteBuffer(PagePosition(page_no), buffer, header_.PageSize, disk_error::kPageWrite);
}

void TABSDiskFile::ReadPagePart(int32_t page_no, int32_t offset, int32_t length, uint8_t* buffer) {
  // The sum is taken in 64 bits: offset 4000 with length 200 in a 4096-byte page gives 4200 and
  // raises.
  if (offset < 0 || length < 0 || int64_t{offset} + length > header_.PageSize) {
    RaiseEngineErrorFmt(disk_error::kPartialReadOffset,
                        "Error - invalid page offset = %d, page size = %d",
                        {offset, header_.PageSize});
  }
  file_.ReadBuffer(PagePosition(page_no) + offset, buffer, static_cast<size_t>(length),
                   disk_error::kPartialPageRead);
}

void TABSDiskFile::WritePagePart(int32_t page_no, int32_t offset, int32_t length,
                                 const uint8_t* buffer) {
  if (offset < 0 || length < 0 || int64_t{offset} + length > header_.PageSize) {
    RaiseEngineErrorFmt(disk_error::kPartialWriteOffset,
                        "Error - invalid page offset = %d, page size = %d",
                        {offset, header_.PageSize});
  }
  file_.WriteBuffer(PagePosition(page_no) + offset, buffer, static_cast<size_t>(length),
                    disk_error::kPartialPageWrite);
}

int32_t TABSDiskFile::ReadWriteCounter(int32_t page_no) {
  int32_t counter = page_layout::kFreedWriteCounter;
  // A negative page, or a counter past the end of the file, reads as kFreedWriteCounter.
  if (page_no < 0 || !file_.TryReadBuffer(PagePosition(page_no) + page_layout::kWriteCounterOffset,
                                          &counter, sizeof counter)) {
    return page_layout::kFreedWriteCounter;
  }
  return counter;
}

void TABSDiskFile::WriteWriteCounter(int32_t page_no, int32_t counter) {
  file_.WriteBuffer(PagePosition(page_no) + page_layout::kWriteCounterOffset, &counter,
                    sizeof counter, disk_error::kCounterWrite);
}

void TABSDiskFile::SetLockRetry(int attempts, uint32_t pause_ms) {
  // At least one attempt is always made.
  lock_attempts_ = std::max(attempts, 1);
  lock_pause_ms_ = pause_ms;
}

bool TABSDiskFile::LockWithRetry(int64_t position, int attempts) {
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (file_.LockByte(position)) return true;
    // There is no pause after the last failure: with the defaults, 4499 pauses of 20 ms wait about
    // 90 s in all.
    if (attempt < attempts) platform::SleepMilliseconds(lock_pause_ms_);
  }
  return false;
}

// The lock area follows the header and the encryption block, whose sizes are fixed, so the
// lock byte is known as soon as the header has been found.
int64_t TABSDiskFile::HeaderLockPosition() const {
  return base_offset_ + disk_layout::kHeaderSize + disk_layout::kEncryptionBlockSize +
         disk_layout::kFileHeaderLockOffset;
}

void TABSDiskFile::LockHeader(int32_t error_code, int attempts) {
  if (header_lock_count_ == 0) {
    // Capped by lock_attempts_, so SetLockRetry shortens every header-lock wait. On failure the
    // count is not raised, so no UnlockHeader is owed.
    if (!LockWithRetry(HeaderLockPosition(), std::min(attempts, lock_attempts_))) {
      RaiseEngineError(error_code, "Database is locked");
    }
  }
  ++header_lock_count_;
}

void TABSDiskFile::UnlockHeader() {
  // An unlock without a matching lock is ignored.
  if (header_lock_count_ <= 0) return;
  // When the file has already been closed, only the count drops.
  if (--header_lock_count_ == 0 && IsOpen()) {
    file_.UnlockByte(HeaderLockPosition());
  }
}

int32_t TABSDiskFile::NextObjectID() {
  if (!IsOpen()) RaiseEngineError(disk_error::kNextIdClosed, kNotOpened);
  // The byte lock on the stored id keeps two processes from reading and incrementing the same
  // value.
  if (!LockWithRetry(next_object_id_position_, lock_attempts_)) {
    RaiseEngineError(disk_error::kNextIdLocked, "Cannot get NextObjectID. File area is Locked.");
  }
  int32_t value = 0;
  try {
    file_.ReadBuffer(next_object_id_position_, &value, sizeof value, disk_error::kNextIdRead);
    // After INT32_MAX the id wraps to 0.
    value = value == INT32_MAX ? 0 : value + 1;
    if (!read_only_) {
      file_.WriteBuffer(next_object_id_position_, &value, sizeof value, disk_error::kNextIdWrite);
    } else {
      // Nothing is stored on a read-only file, so repeated calls read the same value; the random 0
      // to 9999 term is what makes their results differ.
      value += static_cast<int32_t>(platform::Random32() % 10000);
    }
  } catch (...) {
    // The byte is unlocked on both paths.
    file_.UnlockByte(next_object_id_position_);
    throw;
  }
  file_.UnlockByte(next_object_id_position_);
  return value;
}

void TABSDiskFile::GrowBy(int32_t pages) {
  // With 10 pages of 4096 bytes, growing by 2 needs the file to reach pages_position_ + 49152. The
  // header is not written here, so callers must call WriteHeader.
  const int64_t end = pages_position_ + (int64_t{header_.TotalPageCount} + pages) * PageSize();
  // A database inside a larger file never cuts off what follows it.
  if (file_.GetSize() < end) file_.SetSize(end);
  // The count changes only after SetSize succeeds, so a failed resize leaves it unchanged.
  header_.TotalPageCount += pages;
}

void TABSDiskFile::ShrinkBy(int32_t pages) {
  // Clamped at 0. LastUsedPageNo is pulled down to keep it below TotalPageCount as
  // CheckHeaderFields requires: 10 pages shrunk by 3 turn a last used page of 8 into 6.
  header_.TotalPageCount = std::max(header_.TotalPageCount - pages, 0);
  if (header_.LastUsedPageNo >= header_.TotalPageCount) {
    header_.LastUsedPageNo = header_.TotalPageCount - 1;
  }
  // The file is cut to the end of the last remaining page.
  file_.SetSize(pages_position_ + int64_t{header_.TotalPageCount} * PageSize());
  WriteHeader();
}

}  // namespace tabshift
