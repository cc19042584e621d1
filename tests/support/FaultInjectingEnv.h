// A file-system environment that passes every call to another one and fails chosen calls:
// the Nth call of a kind (counted from 1 over all files opened through it) and, when asked,
// the calls after it, with a chosen errno. A write can also be cut short: half of its bytes
// reach the file. A hook sees every call before it runs, for tests that end the process at a
// chosen point.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystemEnv.h"

namespace tabshift::testing {

enum class FileCall { Open, Read, Write, Size, SetSize, Flush, Lock, Unlock };
inline constexpr size_t kFileCallKinds = 8;
const char* FileCallName(FileCall call);

struct Fault {
  FileCall call = FileCall::Write;
  int64_t nth = 1;           // the first call that fails
  int64_t times = 1;         // how many calls from there fail; -1 for all that follow
  int error = 0;             // errno reported
  bool short_write = false;  // a failing write first writes half of its bytes
};

class FaultInjectingEnv final : public platform::FileSystemEnv {
 public:
  explicit FaultInjectingEnv(platform::FileSystemEnv& target = platform::FileSystemEnv::Real())
      : target_(target) {}

  void AddFault(const Fault& fault) { faults_.push_back(fault); }
  void ClearFaults() { faults_.clear(); }
  // Counts start again from 0.
  void ResetCounts() { counts_.fill(0); }
  int64_t Count(FileCall call) const { return counts_[static_cast<size_t>(call)]; }
  // Flushes succeed without reaching the device: for tests where only the end of a process
  // matters, whose written data the system keeps anyway.
  void SetSkipFlush(bool value) { skip_flush_ = value; }
  bool SkipFlush() const { return skip_flush_; }
  // Called with the kind and the number of every call before it runs.
  void SetHook(std::function<void(FileCall, int64_t)> hook) { hook_ = std::move(hook); }

  std::unique_ptr<platform::RandomAccessFile> Open(const std::string& path,
                                                   platform::FileAccess access,
                                                   platform::FileShare share,
                                                   platform::FileCreation creation,
                                                   int& error) override;
  bool Exists(const std::string& path) override { return target_.Exists(path); }
  bool IsReadOnly(const std::string& path) override { return target_.IsReadOnly(path); }
  bool Delete(const std::string& path, int& error) override { return target_.Delete(path, error); }

  // Counts the call and returns the fault that hits it, or null.
  const Fault* Next(FileCall call);

 private:
  platform::FileSystemEnv& target_;
  std::vector<Fault> faults_;
  std::array<int64_t, kFileCallKinds> counts_{};
  std::function<void(FileCall, int64_t)> hook_;
  bool skip_flush_ = false;
};

}  // namespace tabshift::testing
