/*
 * Thin wrappers over POSIX and the C++ clocks. Random32 keeps one Mersenne Twister per thread,
 * seeded from getrandom, and reseeds it after a fork. NewGuidText builds its text from sixteen
 * random bytes.
 */
#include "platform/System.h"

#include <pthread.h>
#include <sys/random.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

namespace tabshift::platform {

MemoryStatus QueryMemoryStatus() {
  MemoryStatus status;
  const long page = sysconf(_SC_PAGESIZE);
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long available = sysconf(_SC_AVPHYS_PAGES);
  // sysconf returns -1 when a value is unknown, leaving that field at zero.
  if (page > 0 && pages > 0) status.total_physical = uint64_t(page) * uint64_t(pages);
  if (page > 0 && available > 0) status.available_physical = uint64_t(page) * uint64_t(available);
  return status;
}

uint32_t ProcessId() {
  return static_cast<uint32_t>(getpid());
}

std::string ExecutablePath() {
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink adds no terminator, and a result that fills the whole buffer may have been cut short,
  // so both cases give "".
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

LocalTime CurrentLocalTime() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  const auto since_epoch = now.time_since_epoch();
  // Keeps only the part within the current second: 5123 ms gives 123.
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
  // tm_year counts from 1900 and tm_mon from 0.
  return LocalTime{parts.tm_year + 1900,
                   parts.tm_mon + 1,
                   parts.tm_mday,
                   parts.tm_hour,
                   parts.tm_min,
                   parts.tm_sec,
                   static_cast<int>(milliseconds)};
}

uint64_t TickCount() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void SleepMilliseconds(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void RandomBytes(void* buffer, size_t length) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    const ssize_t count = getrandom(bytes, length, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    bytes += count;
    length -= static_cast<size_t>(count);
  }
}

namespace {

// Bumped in a forked child, so that parent and child do not go on with one sequence (two
// processes backing off from a lock by the same random pauses would keep colliding).
std::atomic<uint32_t> fork_generation{0};

struct RandomGenerator {
  std::mt19937 engine;
  // UINT32_MAX differs from the starting generation 0, so each thread seeds on its first call.
  uint32_t generation = UINT32_MAX;
};

}  // namespace

// A seeded generator per thread: the engine asks for a random number for every new page, and
// a system call each time cost more than writing the page.
uint32_t Random32() {
  static std::once_flag registered;
  // The handler runs in the child after each fork and bumps the generation, so each thread there
  // reseeds on its next call.
  std::call_once(registered,
                 [] { pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1); }); });
  thread_local RandomGenerator generator;
  const uint32_t generation = fork_generation.load(std::memory_order_relaxed);
  if (generator.generation != generation) {
    std::array<uint32_t, 8> seed{};
    RandomBytes(seed.data(), sizeof seed);
    std::seed_seq sequence(seed.begin(), seed.end());
    generator.engine.seed(sequence);
    generator.generation = generation;
  }
  return static_cast<uint32_t>(generator.engine());
}

std::string NewGuidText() {
  uint8_t bytes[16];
  RandomBytes(bytes, sizeof bytes);
  // Sets the version nibble to 4 and the top two variant bits to 10.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "{";
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the groups of 8, 4, 4, 4 and 12 hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text + "}";
}

}  // namespace tabshift::platform
