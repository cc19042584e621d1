/*
 * Wraps one platform file handle, opened through the file system environment, with the engine's
 * error handling: open and create checks, size, positioned reads and writes, flushing, write-back
 * hints and byte-range locks. Each I/O method records the system error in last_error_ and raises
 * an engine error with the file name and message text, except TryReadBuffer and the lock calls,
 * which return false. Every I/O call goes through WithRetry: a failed operation runs a second
 * time, after reopening the file when its handle no longer reports a size. The access and share
 * modes must be set before opening, because each open and reopen reads them.
 */
#include "engine/disk/ABSDatabaseFile.h"

#include <cerrno>

#include "engine/base/ABSExcept.h"
#include "platform/System.h"

namespace tabshift {
namespace {

// The system errors after which a refused lock means the file's connection is gone rather
// than a lock held elsewhere. The Windows codes they stand for: EACCES/EPERM access denied
// (5), EBADF invalid handle (6), EIO write or read fault and general failure (29, 30, 31),
// ENETDOWN/ENETUNREACH/EHOSTUNREACH bad network path and adapter errors (53, 57),
// ENETRESET/ECONNRESET/ECONNABORTED unexpected network error (59), ESTALE/ENOLINK network name
// deleted or bad (64, 67), and EREMOTEIO network access denied (65).
bool MeansConnectionLost(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EBADF:
    case EIO:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETRESET:
    case ECONNRESET:
    case ECONNABORTED:
    case ESTALE:
    case ENOLINK:
    case EREMOTEIO:
      return true;
    default:
      return false;
  }
}

// Only the two access constants map to a platform access; any other byte raises
// kUnknownAccessMode, so a bad mode fails before any file is touched.
platform::FileAccess ToAccess(uint8_t mode) {
  switch (mode) {
    case TABSDatabaseFile::kAccessRead:
      return platform::FileAccess::Read;
    case TABSDatabaseFile::kAccessReadWrite:
      return platform::FileAccess::ReadWrite;
    default:
      RaiseEngineErrorFmt(file_error::kUnknownAccessMode, "Unknown Access mode: '%d'", {mode});
  }
}

platform::FileShare ToShare(uint8_t mode) {
  switch (mode) {
    case TABSDatabaseFile::kShareNone:
      return platform::FileShare::None;
    case TABSDatabaseFile::kShareReadWrite:
      return platform::FileShare::ReadWrite;
    case TABSDatabaseFile::kShareRead:
      return platform::FileShare::Read;
    default:
      RaiseEngineErrorFmt(file_error::kUnknownShareMode, "Unknown Share mode: '%d'", {mode});
  }
}

}  // namespace

TABSDatabaseFile::TABSDatabaseFile(platform::FileSystemEnv& env) : env_(env) {}

TABSDatabaseFile::~TABSDatabaseFile() = default;

void TABSDatabaseFile::CheckClosed(const char* operation) const {
  if (IsOpen()) {
    RaiseEngineErrorFmt(file_error::kOpenedFile,
                        "Cannot perform this operation (%s) on a opened file", {operation});
  }
}

void TABSDatabaseFile::CheckOpen(const char* operation) const {
  if (!IsOpen()) {
    RaiseEngineErrorFmt(file_error::kClosedFile,
                        "Cannot perform this operation (%s) on a closed file", {operation});
  }
}

// Any existing file is deleted first, and a failed delete raises kCreate with its system error.
// The access and share modes are then overwritten to read-write and unshared, and they keep these
// values for later opens.
void TABSDatabaseFile::Create() {
  CheckClosed("CreateFile");
  if (file_name_.empty()) {
    RaiseEngineError(file_error::kBlankFileName, "Cannot create file with blank FileName");
  }
  if (env_.Exists(file_name_)) {
    int error = 0;
    if (!env_.Delete(file_name_, error)) {
      RaiseEngineErrorFmt(file_error::kCreate,
                          "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                          {file_name_, error, platform::ErrorMessage(error)});
    }
  }
  access_mode_ = kAccessReadWrite;
  share_mode_ = kShareNone;
  OpenHandle(platform::FileCreation::CreateAlways, file_error::kCreate,
             "Cannot create file: '%s' Error code: %d. ErrorMessage: %s");
}

void TABSDatabaseFile::Open() {
  CheckClosed("OpenFile");
  OpenHandle(platform::FileCreation::OpenExisting, file_error::kOpen,
             "Cannot open file:'%s' Error code: %d. ErrorMessage: %s");
}

// Uses the modes already set and creates the file when it is absent; the commit journal opens its
// file this way.
void TABSDatabaseFile::OpenOrCreate() {
  CheckClosed("OpenFile");
  OpenHandle(platform::FileCreation::OpenAlways, file_error::kOpen,
             "Cannot open file:'%s' Error code: %d. ErrorMessage: %s");
}

// Converts the modes before opening, so a bad mode raises before the handle changes. Success
// clears connection_lost_; failure stores the system error and raises `error_code` with `message`
// formatted from the name, code and message text.
void TABSDatabaseFile::OpenHandle(platform::FileCreation creation, int32_t error_code,
                                  const char* message) {
  const platform::FileAccess access = ToAccess(access_mode_);
  const platform::FileShare share = ToShare(share_mode_);
  int error = 0;
  file_ = env_.Open(file_name_, access, share, creation, error);
  if (file_ == nullptr) {
    last_error_ = error;
    RaiseEngineErrorFmt(error_code, message, {file_name_, error, platform::ErrorMessage(error)});
  }
  connection_lost_ = false;
}

void TABSDatabaseFile::Close() {
  CheckOpen("CloseFile");
  file_.reset();
}

// A failure with a healthy handle still gets exactly one repeat. For example, a read fails while
// Size() returns 4096, so the read runs again without a reopen. When Size() is negative, a failed
// reopen restores the first error so the caller reports the original failure.
template <typename Operation>
bool TABSDatabaseFile::WithRetry(Operation operation) {
  if (operation()) return true;
  const int first_error = last_error_;
  if (file_->Size() < 0 && !Reopen()) {
    last_error_ = first_error;
    return false;
  }
  return operation();
}

// The old handle is dropped first. Then up to kReopenAttempts opens of the existing file run with
// the stored modes, with a pause of reopen_pause_ms_ between attempts but none after the last.
bool TABSDatabaseFile::Reopen() {
  file_.reset();
  for (int attempt = 1; attempt <= kReopenAttempts; ++attempt) {
    int error = 0;
    file_ = env_.Open(file_name_, ToAccess(access_mode_), ToShare(share_mode_),
                      platform::FileCreation::OpenExisting, error);
    if (file_ != nullptr) {
      connection_lost_ = false;
      return true;
    }
    if (attempt < kReopenAttempts) platform::SleepMilliseconds(reopen_pause_ms_);
  }
  return false;
}

// The -1 start value marks failure, and a size that stays negative after the retry raises
// kGetSize.
int64_t TABSDatabaseFile::GetSize() {
  CheckOpen("GetSize");
  int64_t size = -1;
  const bool done = WithRetry([&] {
    size = file_->Size();
    if (size < 0) last_error_ = file_->LastError();
    return size >= 0;
  });
  if (!done) {
    RaiseEngineErrorFmt(file_error::kGetSize,
                        "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                        {file_name_, last_error_, platform::ErrorMessage(last_error_)});
  }
  return size;
}

void TABSDatabaseFile::SetSize(int64_t size) {
  CheckOpen("SetSize");
  // A negative size skips the operation entirely and is reported as EINVAL.
  const bool done = size >= 0 && WithRetry([&] {
                      if (file_->SetSize(static_cast<uint64_t>(size))) return true;
                      last_error_ = file_->LastError();
                      return false;
                    });
  if (!done) {
    if (size < 0) last_error_ = EINVAL;
    RaiseEngineErrorFmt(file_error::kSetSize,
                        "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                        {file_name_, size, last_error_, platform::ErrorMessage(last_error_)});
  }
}

// A short read counts as failure and sets platform::kEndOfFile, so reading past the end gives
// false rather than partial data. The journal relies on this to treat an unreadable journal as
// absent.
bool TABSDatabaseFile::TryReadBuffer(int64_t position, void* buffer, size_t count) {
  CheckOpen("ReadBuffer");
  if (position < 0) {
    last_error_ = EINVAL;
    return false;
  }
  return WithRetry([&] {
    const int64_t read = file_->ReadAt(static_cast<uint64_t>(position), buffer, count);
    if (read == static_cast<int64_t>(count)) return true;
    last_error_ = read < 0 ? file_->LastError() : platform::kEndOfFile;
    return false;
  });
}

// `native_error` is the engine error code raised, so each caller names its own failure, as the
// journal does with its read and write codes.
void TABSDatabaseFile::ReadBuffer(int64_t position, void* buffer, size_t count,
                                  int32_t native_error) {
  if (!TryReadBuffer(position, buffer, count)) {
    RaiseTransferError("Read from", position, count, native_error);
  }
}

void TABSDatabaseFile::WriteBuffer(int64_t position, const void* buffer, size_t count,
                                   int32_t native_error) {
  CheckOpen("WriteBuffer");
  const bool done = position >= 0 && WithRetry([&] {
                      const int64_t written =
                          file_->WriteAt(static_cast<uint64_t>(position), buffer, count);
                      if (written == static_cast<int64_t>(count)) return true;
                      // A partial write without a reason is a full device.
                      last_error_ = file_->LastError() != 0 ? file_->LastError() : ENOSPC;
                      return false;
                    });
  if (!done) {
    if (position < 0) last_error_ = EINVAL;
    RaiseTransferError("Write to", position, count, native_error);
  }
}

// The error is copied before the size probe. The message shows the position twice, as Position and
// FilePosition, and shows FileSize as -1 when the file is closed.
void TABSDatabaseFile::RaiseTransferError(const char* verb, int64_t position, size_t count,
                                          int32_t native_error) {
  const int error = last_error_;
  const int64_t size = IsOpen() ? file_->Size() : -1;
  RaiseEngineErrorFmt(
      native_error,
      std::string("Cannot ") + verb +
          " file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = "
          "%d, ErrorCode:%d. ErrorMessage: %s",
      {file_name_, position, count, position, size, error, platform::ErrorMessage(error)});
}

void TABSDatabaseFile::Flush() {
  CheckOpen("FlushFileBuffers");
  const bool done = WithRetry([&] {
    if (file_->Flush()) return true;
    last_error_ = file_->LastError();
    return false;
  });
  if (!done) {
    RaiseEngineErrorFmt(file_error::kFlush,
                        "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                        {file_name_, last_error_, platform::ErrorMessage(last_error_)});
  }
}

// A closed file or an empty or negative range is ignored silently, because the platform call is
// only a hint.
void TABSDatabaseFile::StartWriteBack(int64_t position, int64_t length) {
  if (IsOpen() && position >= 0 && length > 0) {
    file_->StartWriteBack(static_cast<uint64_t>(position), static_cast<uint64_t>(length));
  }
}

// Returns true when the lock call succeeds. On refusal it also returns true when the error is in
// MeansConnectionLost, or when connection_lost_ was already set, so WithRetry does not repeat it.
// The flag stays set until OpenHandle or Reopen clears it.
bool TABSDatabaseFile::LockOnce(bool lock, int64_t position, int64_t length) {
  const auto offset = static_cast<uint64_t>(position);
  const auto count = static_cast<uint64_t>(length);
  if (lock ? file_->Lock(offset, count) : file_->Unlock(offset, count)) return true;
  last_error_ = file_->LastError();
  if (MeansConnectionLost(last_error_)) connection_lost_ = true;
  return connection_lost_;
}

bool TABSDatabaseFile::LockByte(int64_t position, int64_t length) {
  CheckOpen("LockByte");
  if (position < 0 || length <= 0) return false;
  return WithRetry([&] { return LockOnce(true, position, length); });
}

bool TABSDatabaseFile::UnlockByte(int64_t position, int64_t length) {
  CheckOpen("UnlockByte");
  if (position < 0 || length <= 0) return false;
  return WithRetry([&] { return LockOnce(false, position, length); });
}

// Probes by taking and releasing the lock, so any refused lock, including an invalid range, reads
// as locked. The unlock result is ignored. A region whose lock is reported as taken because the
// connection was lost reads as unlocked.
bool TABSDatabaseFile::IsRegionLocked(int64_t position, int64_t length) {
  CheckOpen("IsRegionLocked");
  if (!LockByte(position, length)) return true;
  UnlockByte(position, length);
  return false;
}

}  // namespace tabshift
