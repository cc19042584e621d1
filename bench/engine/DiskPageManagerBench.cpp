// Committing 10,000 changed 4096-byte pages of an encrypted database ("Rijndael_128") with
// flush, beside writing the same bytes with plain pwrite per page and one fsync in the same
// run; and reading the pages back through a fresh page manager after the system's page cache
// dropped the file. Files go to $TABSHIFT_BENCH_DIR, else $TMPDIR, else /tmp: on tmpfs the
// flushes cost nothing, so run it on a disk-backed directory for the figures that matter.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/disk/ABSDiskPageManager.h"

namespace tabshift {
namespace {

constexpr int kPages = 10000;
constexpr int32_t kSession = 1;
constexpr size_t kPageSize = 4096;

std::string BenchDirectory() {
  for (const char* name : {"TABSHIFT_BENCH_DIR", "TMPDIR"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

std::string BenchFile(const char* name) {
  return BenchDirectory() + "/" + name + "." + std::to_string(getpid());
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPages * kPageSize);
}

// A database of kPages committed pages.
std::vector<int32_t> CreateDatabase(const std::string& path) {
  auto pages = TABSDiskPageManager::Create(path, {"benchmark password", 0});
  std::vector<int32_t> page_nos;
  for (int i = 0; i < kPages; ++i) {
    TABSPage* page = pages->AddPage(kSession, 10);
    std::memset(page->Data(), i & 0xFF, pages->PageDataSize());
    page_nos.push_back(page->PageNo());
    pages->ReleasePage(page);
  }
  pages->CommitSessionPages(kSession);
  return page_nos;
}

void BM_CommitEncryptedWithFlush(benchmark::State& state) {
  const std::string path = BenchFile("commit.abs");
  const std::vector<int32_t> page_nos = CreateDatabase(path);
  auto pages = TABSDiskPageManager::Open(path, {"benchmark password", 0}, {});
  pages->SetFlushOnCommit(true);
  uint8_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (int32_t page_no : page_nos) {
      TABSPage* page = pages->GetPage(kSession, page_no, false, 10);
      std::memset(page->Data(), round, pages->PageDataSize());
      page->SetDirty(true);
      pages->ReleasePage(page);
    }
    state.ResumeTiming();
    pages->CommitSessionPages(kSession);
  }
  SetBytes(state);
  pages.reset();
  unlink(path.c_str());
}
BENCHMARK(BM_CommitEncryptedWithFlush)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_PlainWriteAndFsync(benchmark::State& state) {
  const std::string path = BenchFile("plain.bin");
  const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  std::vector<uint8_t> page(kPageSize, 0x5A);
  for (auto _ : state) {
    for (int i = 0; i < kPages; ++i) {
      if (pwrite(descriptor, page.data(), kPageSize, static_cast<off_t>(i) * kPageSize) !=
          static_cast<ssize_t>(kPageSize)) {
        state.SkipWithError("write failed");
        break;
      }
    }
    fsync(descriptor);
    ++page[0];
  }
  SetBytes(state);
  close(descriptor);
  unlink(path.c_str());
}
BENCHMARK(BM_PlainWriteAndFsync)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ReadBackCold(benchmark::State& state) {
  const std::string path = BenchFile("read.abs");
  const std::vector<int32_t> page_nos = CreateDatabase(path);
  for (auto _ : state) {
    state.PauseTiming();
    {
      const int descriptor = open(path.c_str(), O_RDONLY);
      fdatasync(descriptor);
      posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
      close(descriptor);
    }
    state.ResumeTiming();
    auto pages = TABSDiskPageManager::Open(path, {"benchmark password", 0}, {});
    for (int32_t page_no : page_nos) {
      TABSPage* page = pages->GetPage(kSession, page_no, false, 10);
      benchmark::DoNotOptimize(page->Data()[0]);
      pages->ReleasePage(page);
    }
  }
  SetBytes(state);
  unlink(path.c_str());
}
BENCHMARK(BM_ReadBackCold)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace tabshift
