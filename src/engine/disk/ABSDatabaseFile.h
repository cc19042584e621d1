// TABSDatabaseFile: the thin wrapper over the operating-system file through which every byte of
// a disk database is read, written and locked. Reads and writes take the native error code of
// their caller, so that each area of the file reports its own code. An operation that fails is
// retried once; when the handle itself has become unusable (a dropped network connection) the
// file is reopened first. Lock failures that mean a lost connection set the ConnectionLost
// mark, under which refused locks count as taken, so that a broken share does not hang every
// lock loop of the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/FileSystemEnv.h"

namespace tabshift {

// Native error codes of the database file.
namespace file_error {
inline constexpr int32_t kCreate = 30361;
inline constexpr int32_t kOpen = 30364;
inline constexpr int32_t kClose = 30365;
inline constexpr int32_t kUnknownAccessMode = 30366;
inline constexpr int32_t kUnknownShareMode = 30367;
inline constexpr int32_t kSetSize = 30370;
inline constexpr int32_t kGetSize = 30371;
inline constexpr int32_t kBlankFileName = 30374;
inline constexpr int32_t kClosedFile = 30376;
inline constexpr int32_t kOpenedFile = 30377;
inline constexpr int32_t kFlush = 30379;
}  // namespace file_error

class TABSDatabaseFile {
 public:
  // Access modes.
  static constexpr uint8_t kAccessRead = 0;
  static constexpr uint8_t kAccessReadWrite = 1;
  // Share modes.
  static constexpr uint8_t kShareNone = 0;
  static constexpr uint8_t kShareReadWrite = 1;
  static constexpr uint8_t kShareRead = 2;
  // Reopen attempts after a handle became unusable, and the pause after each failed one.
  static constexpr int kReopenAttempts = 3;
  static constexpr uint32_t kReopenPauseMs = 1000;

  explicit TABSDatabaseFile(platform::FileSystemEnv& env = platform::FileSystemEnv::Default());
  // Closes an open file; errors are dropped here.
  ~TABSDatabaseFile();
  TABSDatabaseFile(const TABSDatabaseFile&) = delete;
  TABSDatabaseFile& operator=(const TABSDatabaseFile&) = delete;

  platform::FileSystemEnv& Env() const { return env_; }
  const std::string& FileName() const { return file_name_; }
  void SetFileName(std::string name) { file_name_ = std::move(name); }
  uint8_t AccessMode() const { return access_mode_; }
  void SetAccessMode(uint8_t mode) { access_mode_ = mode; }
  uint8_t ShareMode() const { return share_mode_; }
  void SetShareMode(uint8_t mode) { share_mode_ = mode; }
  bool IsOpen() const { return file_ != nullptr; }
  bool ConnectionLost() const { return connection_lost_; }
  void SetReopenPause(uint32_t milliseconds) { reopen_pause_ms_ = milliseconds; }
  // The system error of the last failed operation (an errno value).
  int LastError() const { return last_error_; }

  // Deletes an existing file of the name and creates it anew, read-write and unshared.
  void Create();
  void Open();
  // Opens the file with the access and share modes set, creating it empty when it is missing;
  // unlike Create, other processes sharing the file are never shut out.
  void OpenOrCreate();
  void Close();

  int64_t GetSize();
  void SetSize(int64_t size);
  // Reads exactly `count` bytes; false when it cannot (also at the end of the file).
  bool TryReadBuffer(int64_t position, void* buffer, size_t count);
  // The same, raising `native_error` on failure.
  void ReadBuffer(int64_t position, void* buffer, size_t count, int32_t native_error);
  void WriteBuffer(int64_t position, const void* buffer, size_t count, int32_t native_error);
  void Flush();
  // Lets the system start writing a range to the device before the next Flush.
  void StartWriteBack(int64_t position, int64_t length);

  // Whether the range was locked; fails at once when another handle holds it.
  bool LockByte(int64_t position, int64_t length = 1);
  bool UnlockByte(int64_t position, int64_t length = 1);
  bool IsByteLocked(int64_t position) { return IsRegionLocked(position, 1); }
  bool IsRegionLocked(int64_t position, int64_t length);

 private:
  void CheckClosed(const char* operation) const;
  void CheckOpen(const char* operation) const;
  void OpenHandle(platform::FileCreation creation, int32_t error_code, const char* message);
  // Runs `operation` once more after a failure, reopening first when the handle is unusable.
  template <typename Operation>
  bool WithRetry(Operation operation);
  bool Reopen();
  bool LockOnce(bool lock, int64_t position, int64_t length);
  [[noreturn]] void RaiseTransferError(const char* verb, int64_t position, size_t count,
                                       int32_t native_error);

  platform::FileSystemEnv& env_;
  std::string file_name_;
  uint8_t access_mode_ = kAccessReadWrite;
  uint8_t share_mode_ = kShareNone;
  std::unique_ptr<platform::RandomAccessFile> file_;
  bool connection_lost_ = false;
  int last_error_ = 0;
  uint32_t reopen_pause_ms_ = kReopenPauseMs;
};

}  // namespace tabshift
