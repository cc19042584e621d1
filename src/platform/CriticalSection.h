// A lock that the thread holding it may take again, as the engine's nested bookkeeping
// expects of its critical sections. It knows which thread holds it, so code whose callers
// must serialise through it can check that they do.
#pragma once

#include <atomic>
#include <cassert>
#include <mutex>
#include <thread>

namespace tabshift::platform {

class CriticalSection {
 public:
  void Enter() {
    mutex_.lock();
    if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void Leave() {
    assert(HeldByCurrentThread() && "a critical section is left by a thread that does not hold it");
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  // For std::lock_guard and std::unique_lock.
  void lock() { Enter(); }
  void unlock() { Leave(); }

  // Only the holder itself can see its own id here, so the answer is exact for the caller.
  bool HeldByCurrentThread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  std::recursive_mutex mutex_;
  // Written only by the holder; depth_ counts its nested Enters.
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;
};

}  // namespace tabshift::platform
