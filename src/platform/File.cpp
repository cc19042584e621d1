/*
 * Implements File over POSIX descriptors. Open opens the path, rejects directories, claims its
 * sharing marks, and truncates only after that claim holds. Reads and writes loop over pread and
 * pwrite until the whole length is done. Lock and Unlock set open-file-description locks and keep
 * their own list of held ranges. Each failing call stores its error through Fail and returns false
 * or -1.
 */
#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tabshift::platform {
namespace {

// Sharing modes are kept as shared open-file-description locks on four marker bytes far beyond
// any data or lock range. Each open handle marks what it does and what it denies; an opener
// first sets its own marks and then looks for a conflicting mark of another handle. Of two
// racing openers the later one to look always sees the other, so two conflicting opens can
// never both succeed.
constexpr uint64_t kSharingBase = 0x7FFFFFFFFFFFFF00ULL;
// These are offsets from kSharingBase; ClaimSharing indexes its marks array in this same order.
enum SharingMark : uint64_t { kReads = 0, kWrites = 1, kDeniesRead = 2, kDeniesWrite = 3 };

flock MakeLock(short type, uint64_t offset, uint64_t length) {
  flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  return lock;
}

bool SetLock(int descriptor, short type, uint64_t offset, uint64_t length) {
  flock lock = MakeLock(type, offset, length);
  return fcntl(descriptor, F_OFD_SETLK, &lock) == 0;
}

// Asks whether a write lock on the marker byte would be blocked. Locks of the same open file
// description never block it, so only other handles are seen; a failing query counts as held.
bool HeldByOther(int descriptor, SharingMark mark) {
  flock lock = MakeLock(F_WRLCK, kSharingBase + mark, 1);
  if (fcntl(descriptor, F_OFD_GETLK, &lock) != 0) return true;
  return lock.l_type != F_UNLCK;
}

bool Readable(FileAccess access) {
  return access != FileAccess::Write;
}
bool Writable(FileAccess access) {
  return access != FileAccess::Read;
}
// Bit 1 of FileShare is Read and bit 2 is Write, so ReadWrite (3) passes both tests and None (0)
// passes neither.
bool SharesRead(FileShare share) {
  return (static_cast<int>(share) & 1) != 0;
}
bool SharesWrite(FileShare share) {
  return (static_cast<int>(share) & 2) != 0;
}

// There is no truncation flag here: Open truncates only after the sharing claim succeeds, so an
// open refused for sharing leaves the file's content intact.
int CreationFlags(FileCreation creation) {
  switch (creation) {
    case FileCreation::CreateNew:
      return O_CREAT | O_EXCL;
    case FileCreation::CreateAlways:
    case FileCreation::OpenAlways:
      return O_CREAT;
    case FileCreation::OpenExisting:
    case FileCreation::TruncateExisting:
      return 0;
  }
  return 0;
}

}  // namespace

File::~File() {
  Close();
}

File::File(File&& other) noexcept {
  *this = std::move(other);
}

// Close first releases this handle's own descriptor and locks; exchange leaves other holding -1,
// so its destructor does not close the moved descriptor.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    descriptor_ = std::exchange(other.descriptor_, -1);
    read_write_descriptor_ = other.read_write_descriptor_;
    write_allowed_ = other.write_allowed_;
    last_error_ = other.last_error_;
    path_ = std::move(other.path_);
    locked_ = std::move(other.locked_);
  }
  return *this;
}

bool File::Fail(int error) {
  last_error_ = error;
  return false;
}

bool File::Open(const std::string& path, FileAccess access, FileShare share,
                FileCreation creation) {
  Close();
  const int flags = CreationFlags(creation) | O_CLOEXEC;
  // Byte-range locks need a descriptor open for writing, so a read-only handle still asks for
  // one where the file permits it; writes through it are refused below.
  int descriptor = open(path.c_str(), flags | O_RDWR, 0644);
  // Remembers whether the read-write open succeeded; Lock chooses its lock type from this.
  const bool read_write = descriptor >= 0;
  // Only a read access falls back, and only when write permission or a read-only file system was
  // the cause; other errors fail at once.
  if (descriptor < 0 && !Writable(access) && (errno == EACCES || errno == EROFS)) {
    descriptor = open(path.c_str(), flags | O_RDONLY, 0644);
  }
  if (descriptor < 0) return Fail(errno);
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
    // A zeroed status means fstat failed, so its errno is kept; otherwise the path names a
    // directory.
    const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
    ::close(descriptor);
    return Fail(error);
  }
  descriptor_ = descriptor;
  read_write_descriptor_ = read_write;
  write_allowed_ = read_write && Writable(access);
  path_ = path;
  // The fields are set first because ClaimSharing and Close work on descriptor_; Close also drops
  // any marks already set.
  if (!ClaimSharing(access, share)) {
    const int error = last_error_;
    Close();
    return Fail(error);
  }
  if (creation == FileCreation::CreateAlways || creation == FileCreation::TruncateExisting) {
    // A handle without write access cannot truncate and reports EACCES; for example, CreateAlways
    // with FileAccess::Read fails here.
    if (!write_allowed_ || ftruncate(descriptor_, 0) != 0) {
      const int error = write_allowed_ ? errno : EACCES;
      Close();
      return Fail(error);
    }
  }
  last_error_ = 0;
  return true;
}

bool File::ClaimSharing(FileAccess access, FileShare share) {
  // Each true entry is one mark this handle sets; for example, Read access with FileShare::Read
  // sets kReads and kDeniesWrite.
  const bool marks[] = {Readable(access), Writable(access), !SharesRead(share),
                        !SharesWrite(share)};
  for (uint64_t mark = 0; mark < 4; ++mark) {
    if (marks[mark] && !SetLock(descriptor_, F_RDLCK, kSharingBase + mark, 1)) return Fail(errno);
  }
  // Each own access is checked against another handle's denial, and each own denial against
  // another handle's access.
  const bool conflict = (Readable(access) && HeldByOther(descriptor_, kDeniesRead)) ||
                        (Writable(access) && HeldByOther(descriptor_, kDeniesWrite)) ||
                        (!SharesRead(share) && HeldByOther(descriptor_, kReads)) ||
                        (!SharesWrite(share) && HeldByOther(descriptor_, kWrites));
  return conflict ? Fail(kSharingViolation) : true;
}

void File::Close() {
  if (descriptor_ >= 0) ::close(descriptor_);  // also drops every lock of this handle
  descriptor_ = -1;
  read_write_descriptor_ = false;
  write_allowed_ = false;
  path_.clear();
  locked_.clear();
}

int64_t File::ReadAt(uint64_t offset, void* buffer, size_t length) {
  if (descriptor_ < 0) return Fail(EBADF), -1;
  auto* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < length) {
    const ssize_t count =
        pread(descriptor_, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return Fail(errno), -1;
    // pread returning zero means the end of the file, so the count stays short.
    if (count == 0) break;
    done += static_cast<size_t>(count);
  }
  return static_cast<int64_t>(done);
}

int64_t File::WriteAt(uint64_t offset, const void* buffer, size_t length) {
  if (descriptor_ < 0 || !write_allowed_) return Fail(EBADF), -1;
  const auto* bytes = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < length) {
    const ssize_t count =
        pwrite(descriptor_, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (count < 0 && errno == EINTR) continue;
    // A write that makes no progress is reported as ENOSPC instead of looping forever.
    if (count <= 0) return Fail(count < 0 ? errno : ENOSPC), -1;
    done += static_cast<size_t>(count);
  }
  return static_cast<int64_t>(done);
}

int64_t File::Size() {
  struct stat status {};
  if (descriptor_ < 0) return Fail(EBADF), -1;
  if (fstat(descriptor_, &status) != 0) return Fail(errno), -1;
  return status.st_size;
}

bool File::SetSize(uint64_t size) {
  if (descriptor_ < 0 || !write_allowed_) return Fail(EBADF);
  if (ftruncate(descriptor_, static_cast<off_t>(size)) != 0) return Fail(errno);
  return true;
}

bool File::Flush() {
  if (descriptor_ < 0) return Fail(EBADF);
  if (fdatasync(descriptor_) != 0) return Fail(errno);
  return true;
}

void File::StartWriteBack(uint64_t offset, uint64_t length) {
  if (descriptor_ >= 0) {
    sync_file_range(descriptor_, static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
  }
}

bool File::Lock(uint64_t offset, uint64_t length) {
  if (descriptor_ < 0) return Fail(EBADF);
  // Ranges must end at or below kSharingBase so they never reach the sharing marks; the
  // subtraction avoids overflow, e.g. offset kSharingBase - 10 allows a length up to 10.
  if (length == 0 || offset >= kSharingBase || length > kSharingBase - offset) return Fail(EINVAL);
  // Locks of one open file description merge instead of conflicting, so overlap with this handle's
  // own ranges is checked here: held {12, 4} and request {10, 5} overlap, since 10 < 16 and 12 <
  // 15.
  for (const Range& held : locked_) {
    if (offset < held.offset + held.length && held.offset < offset + length) return Fail(EAGAIN);
  }
  // A descriptor opened read-only can only take shared locks; those still keep writers out.
  const short type = read_write_descriptor_ ? F_WRLCK : F_RDLCK;
  // fcntl may report a conflicting lock as EACCES or EAGAIN; both become EAGAIN.
  if (!SetLock(descriptor_, type, offset, length)) return Fail(errno == EACCES ? EAGAIN : errno);
  locked_.push_back({offset, length});
  return true;
}

bool File::Unlock(uint64_t offset, uint64_t length) {
  if (descriptor_ < 0) return Fail(EBADF);
  for (auto it = locked_.begin(); it != locked_.end(); ++it) {
    // Only an exact match is released; a part of a held range gives EINVAL.
    if (it->offset == offset && it->length == length) {
      if (!SetLock(descriptor_, F_UNLCK, offset, length)) return Fail(errno);
      locked_.erase(it);
      return true;
    }
  }
  return Fail(EINVAL);
}

std::string ErrorMessage(int error) {
  if (error == kSharingViolation) {
    return "The process cannot access the file because it is being used by another process";
  }
  if (error == kEndOfFile) return "Reached the end of the file";
  return std::strerror(error);
}

}  // namespace tabshift::platform
