// The narrow door through which the disk database reaches the operating system's files: open,
// positional read and write, size, flush and byte-range locks. The real environment goes to
// platform::File; tests put an environment in between that fails chosen calls, so that every
// failure path of the storage code can be driven without a broken disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/File.h"

namespace tabshift::platform {

// One open file. Every call reports failure by its result and leaves the reason in LastError()
// (an errno value, or kSharingViolation / kEndOfFile).
class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;

  // Up to `length` bytes at `offset`; fewer only at the end of the file; -1 on failure.
  virtual int64_t ReadAt(uint64_t offset, void* buffer, size_t length) = 0;
  // The number of bytes written: `length`, or fewer after a partial write; -1 on failure.
  virtual int64_t WriteAt(uint64_t offset, const void* buffer, size_t length) = 0;
  virtual int64_t Size() = 0;
  virtual bool SetSize(uint64_t size) = 0;
  virtual bool Flush() = 0;
  // A hint to start writing the range to the device; see File::StartWriteBack.
  virtual void StartWriteBack(uint64_t offset, uint64_t length) = 0;
  // Exclusive lock that fails at once when another handle holds an overlapping range.
  virtual bool Lock(uint64_t offset, uint64_t length) = 0;
  virtual bool Unlock(uint64_t offset, uint64_t length) = 0;
  virtual int LastError() const = 0;
};

class FileSystemEnv {
 public:
  virtual ~FileSystemEnv() = default;

  // Null on failure, with the reason in `error`.
  virtual std::unique_ptr<RandomAccessFile> Open(const std::string& path, FileAccess access,
                                                 FileShare share, FileCreation creation,
                                                 int& error) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // True when the process may not write the file (the read-only attribute of other systems).
  virtual bool IsReadOnly(const std::string& path) = 0;
  // Clears the read-only mark and removes the file; false with `error` on failure.
  virtual bool Delete(const std::string& path, int& error) = 0;

  // The environment files are opened through when the caller names none: the real file
  // system, unless one was put in its place.
  static FileSystemEnv& Default();
  // The environment of the real file system, shared by the whole process.
  static FileSystemEnv& Real();
  // Puts `env` in the place of Default() (null: the real file system again), so that a whole
  // component above the disk database runs over a file system that fails chosen calls.
  static void ReplaceDefault(FileSystemEnv* env);
};

}  // namespace tabshift::platform
