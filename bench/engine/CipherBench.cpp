// Cost of encrypting and decrypting one page data area (4056 bytes of a 4096-byte page) per
// cipher id, with the key schedule cached across calls (EncryptPage/DecryptPage) and built
// afresh for every call, and of the page checksum. A round trip (encrypt, then decrypt) counts
// its page once in bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/ABSDecUtil.h"
#include "engine/disk/ABSCipher.h"

namespace {

constexpr size_t kDataAreaSize = 4056;
constexpr std::string_view kPassword = "benchmark password";

std::vector<uint8_t> Page() {
  std::vector<uint8_t> page(kDataAreaSize);
  // i * 31 + 7 truncated to a byte gives varied, repeatable data. Because 31 is odd, the pattern
  // repeats every 256 bytes.
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 31 + 7);
  return page;
}

// range(0) is the cipher id and also the index into kCipherNames. A round trip's page is counted
// once, although it is processed twice.
void Label(benchmark::State& state) {
  state.SetLabel(std::string(tabshift::kCipherNames[static_cast<size_t>(state.range(0))]));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataAreaSize);
}

// The page is encrypted and then decrypted in place on the same buffer, so each iteration starts
// from the bytes the previous decrypt left.
void BM_RoundTripCached(benchmark::State& state) {
  const int id = static_cast<int>(state.range(0));
  std::vector<uint8_t> page = Page();
  for (auto _ : state) {
    tabshift::EncryptPage(id, page.data(), page.size(), kPassword);
    tabshift::DecryptPage(id, page.data(), page.size(), kPassword);
    benchmark::DoNotOptimize(page.data());
  }
  Label(state);
}
// DenseRange registers every cipher id from 0 to kCipherCount - 1.
BENCHMARK(BM_RoundTripCached)->DenseRange(0, tabshift::kCipherCount - 1);

void BM_RoundTripUncached(benchmark::State& state) {
  const int id = static_cast<int>(state.range(0));
  std::vector<uint8_t> page = Page();
  for (auto _ : state) {
    // A new cipher is created from the password for each of the two calls, so both setups are
    // timed alongside the encoding.
    tabshift::CreateCipher(id, kPassword)->EncodeBuffer(page.data(), page.size());
    tabshift::CreateCipher(id, kPassword)->DecodeBuffer(page.data(), page.size());
    benchmark::DoNotOptimize(page.data());
  }
  Label(state);
}
BENCHMARK(BM_RoundTripUncached)->DenseRange(0, tabshift::kCipherCount - 1);

void BM_EncryptCached(benchmark::State& state) {
  const int id = static_cast<int>(state.range(0));
  std::vector<uint8_t> page = Page();
  for (auto _ : state) {
    // The same buffer is encrypted again on each iteration, so after the first pass it works on
    // its own output. Only id 0 is registered.
    tabshift::EncryptPage(id, page.data(), page.size(), kPassword);
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataAreaSize);
}
BENCHMARK(BM_EncryptCached)->Arg(0);

void BM_DecryptCached(benchmark::State& state) {
  const int id = static_cast<int>(state.range(0));
  std::vector<uint8_t> page = Page();
  for (auto _ : state) {
    tabshift::DecryptPage(id, page.data(), page.size(), kPassword);
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataAreaSize);
}
BENCHMARK(BM_DecryptCached)->Arg(0);

void BM_Crc32(benchmark::State& state) {
  const std::vector<uint8_t> page = Page();
  // The checksum covers the 4056-byte data area only.
  for (auto _ : state) benchmark::DoNotOptimize(tabshift::Crc32(page.data(), page.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDataAreaSize);
}
BENCHMARK(BM_Crc32);

}  // namespace
