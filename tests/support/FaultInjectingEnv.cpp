/*
 * Wraps a real file system environment so that tests can fail chosen calls.
 * FaultInjectingEnv::Open and every FaultyFile method first pass through Next. Next counts calls
 * for each kind across all files opened through one env and returns the first Fault that covers
 * that call number. An injected error is kept in the file's error_ and reported by LastError
 * before the real file's. When SkipFlush is set, Flush and StartWriteBack succeed without reaching
 * the real file.
 */
#include "support/FaultInjectingEnv.h"

namespace tabshift::testing {
namespace {

// Holds a reference to the env, so the env must outlive every file it opened.
class FaultyFile final : public platform::RandomAccessFile {
 public:
  FaultyFile(FaultInjectingEnv& env, std::unique_ptr<platform::RandomAccessFile> target)
      : env_(env), target_(std::move(target)) {}

  int64_t ReadAt(uint64_t offset, void* buffer, size_t length) override {
    if (Failed(FileCall::Read)) return -1;
    return target_->ReadAt(offset, buffer, length);
  }

  int64_t WriteAt(uint64_t offset, const void* buffer, size_t length) override {
    // On a short-write fault the error is recorded and half the length goes to the real file,
    // whose byte count is returned; without short_write nothing is written.
    const Fault* fault = env_.Next(FileCall::Write);
    if (fault == nullptr) return target_->WriteAt(offset, buffer, length);
    error_ = fault->error;
    if (!fault->short_write) return -1;
    return target_->WriteAt(offset, buffer, length / 2);
  }

  int64_t Size() override { return Failed(FileCall::Size) ? -1 : target_->Size(); }
  // Not counted and never faulted; it is only skipped when SkipFlush is set.
  void StartWriteBack(uint64_t offset, uint64_t length) override {
    if (!env_.SkipFlush()) target_->StartWriteBack(offset, length);
  }
  bool SetSize(uint64_t size) override {
    return !Failed(FileCall::SetSize) && target_->SetSize(size);
  }
  bool Flush() override {
    // With SkipFlush set, Flush reports success without flushing the real file; an injected Flush
    // fault is still checked first.
    return !Failed(FileCall::Flush) && (env_.SkipFlush() || target_->Flush());
  }
  bool Lock(uint64_t offset, uint64_t length) override {
    return !Failed(FileCall::Lock) && target_->Lock(offset, length);
  }
  bool Unlock(uint64_t offset, uint64_t length) override {
    return !Failed(FileCall::Unlock) && target_->Unlock(offset, length);
  }
  // An injected error takes priority; otherwise the real file's error shows through.
  int LastError() const override { return error_ != 0 ? error_ : target_->LastError(); }

 private:
  bool Failed(FileCall call) {
    const Fault* fault = env_.Next(call);
    // Clears error_ when no fault fires, so an error injected on an earlier call does not hide the
    // real file's error.
    error_ = fault == nullptr ? 0 : fault->error;
    return fault != nullptr;
  }

  FaultInjectingEnv& env_;
  std::unique_ptr<platform::RandomAccessFile> target_;
  int error_ = 0;
};

}  // namespace

const char* FileCallName(FileCall call) {
  // Indexed by the FileCall value, so the order here must match the order of the FileCall values.
  static const char* const kNames[kFileCallKinds] = {"Open",    "Read",  "Write", "Size",
                                                     "SetSize", "Flush", "Lock",  "Unlock"};
  return kNames[static_cast<size_t>(call)];
}

const Fault* FaultInjectingEnv::Next(FileCall call) {
  // Counts start at 1 and are incremented before matching, so the hook and the fault test both see
  // the number of this call.
  const int64_t number = ++counts_[static_cast<size_t>(call)];
  if (hook_) hook_(call, number);
  for (const Fault& fault : faults_) {
    if (fault.call != call || number < fault.nth) continue;
    // The first matching fault in list order wins. A negative times means every call from nth on;
    // for example, nth 2 and times 3 cover calls 2, 3 and 4.
    if (fault.times < 0 || number < fault.nth + fault.times) return &fault;
  }
  return nullptr;
}

std::unique_ptr<platform::RandomAccessFile> FaultInjectingEnv::Open(const std::string& path,
                                                                    platform::FileAccess access,
                                                                    platform::FileShare share,
                                                                    platform::FileCreation creation,
                                                                    int& error) {
  // A failed open still counts as an Open call; the fault's error goes to the caller and no file
  // is made.
  if (const Fault* fault = Next(FileCall::Open)) {
    error = fault->error;
    return nullptr;
  }
  auto file = target_.Open(path, access, share, creation, error);
  if (file == nullptr) return nullptr;
  // Only files that really opened get wrapped, so every FaultyFile has a non-null target.
  return std::make_unique<FaultyFile>(*this, std::move(file));
}

}  // namespace tabshift::testing
