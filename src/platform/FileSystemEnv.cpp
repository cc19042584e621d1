/*
 * RealFile forwards each call to the File it owns, and RealEnv opens through File, returning the
 * error code when the open fails. Its other members answer directly through stat, access, chmod
 * and unlink. Default hands out the environment installed by ReplaceDefault, or the single static
 * RealEnv when none is installed.
 */
#include "platform/FileSystemEnv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tabshift::platform {
namespace {

class RealFile final : public RandomAccessFile {
 public:
  explicit RealFile(File file) : file_(std::move(file)) {}

  int64_t ReadAt(uint64_t offset, void* buffer, size_t length) override {
    return file_.ReadAt(offset, buffer, length);
  }
  int64_t WriteAt(uint64_t offset, const void* buffer, size_t length) override {
    return file_.WriteAt(offset, buffer, length);
  }
  int64_t Size() override { return file_.Size(); }
  bool SetSize(uint64_t size) override { return file_.SetSize(size); }
  bool Flush() override { return file_.Flush(); }
  void StartWriteBack(uint64_t offset, uint64_t length) override {
    file_.StartWriteBack(offset, length);
  }
  bool Lock(uint64_t offset, uint64_t length) override { return file_.Lock(offset, length); }
  bool Unlock(uint64_t offset, uint64_t length) override { return file_.Unlock(offset, length); }
  int LastError() const override { return file_.LastError(); }

 private:
  File file_;
};

class RealEnv final : public FileSystemEnv {
 public:
  std::unique_ptr<RandomAccessFile> Open(const std::string& path, FileAccess access,
                                         FileShare share, FileCreation creation,
                                         int& error) override {
    File file;
    if (!file.Open(path, access, share, creation)) {
      error = file.LastError();
      return nullptr;
    }
    error = 0;
    return std::make_unique<RealFile>(std::move(file));
  }

  bool Exists(const std::string& path) override {
    struct stat status {};
    // Only a regular file counts as existing; a directory, device or missing name gives false.
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  }

  // access reports failure for a missing file too, so a missing name also counts as read-only.
  bool IsReadOnly(const std::string& path) override { return access(path.c_str(), W_OK) != 0; }

  bool Delete(const std::string& path, int& error) override {
    struct stat status {};
    // Adds owner write permission before removing the file; a failing stat or chmod does not stop
    // the unlink.
    if (stat(path.c_str(), &status) == 0) chmod(path.c_str(), status.st_mode | S_IWUSR);
    if (unlink(path.c_str()) != 0) {
      error = errno;
      return false;
    }
    error = 0;
    return true;
  }
};

}  // namespace

FileSystemEnv& FileSystemEnv::Real() {
  // A function-local static is built on first use, once, even with concurrent callers.
  static RealEnv env;
  return env;
}

namespace {

// The pointer is atomic so that threads calling Default see either the old or the new environment;
// it owns nothing, so the caller keeps env alive.
std::atomic<FileSystemEnv*> replaced_default{nullptr};

}  // namespace

FileSystemEnv& FileSystemEnv::Default() {
  FileSystemEnv* env = replaced_default.load();
  return env != nullptr ? *env : Real();
}

void FileSystemEnv::ReplaceDefault(FileSystemEnv* env) {
  replaced_default.store(env);
}

}  // namespace tabshift::platform
