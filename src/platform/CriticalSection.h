// A lock that the thread holding it may take again, as the engine's nested bookkeeping
// expects of its critical sections. It knows which thread holds it, so code whose callers
// must serialise through it can check that they do.
//
// The engine holds its locks for short steps (one row, one page), and two threads working in
// one database hand the lock back and forth for every row: a thread that finds the lock taken
// spins briefly before it sleeps, so that such a hand-over does not cost two system calls and a
// wake-up each time.
#pragma once

#include <atomic>
#include <cassert>
#include <mutex>
#include <thread>

namespace tabshift::platform {

class CriticalSection {
 public:
  void Enter() {
    const std::thread::id self = std::this_thread::get_id();
    // Only the holder itself can find its own id here.
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    Acquire();
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }
  void Leave() {
    assert(HeldByCurrentThread() && "a critical section is left by a thread that does not hold it");
    if (--depth_ > 0) return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  // For std::lock_guard and std::unique_lock.
  void lock() { Enter(); }
  void unlock() { Leave(); }

  bool HeldByCurrentThread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  // About the time of a short engine step; longer waits sleep.
  static constexpr int kSpins = 2000;

  void Acquire() {
    for (int spin = 0; spin < kSpins; ++spin) {
      // Reading the owner keeps the waiting core off the lock's cache line until it looks free.
      if (owner_.load(std::memory_order_relaxed) == std::thread::id() && mutex_.try_lock()) return;
      Pause();
    }
    mutex_.lock();
  }

  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }

  std::mutex mutex_;
  // Written only by the holder; depth_ counts its nested Enters.
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;
};

}  // namespace tabshift::platform
