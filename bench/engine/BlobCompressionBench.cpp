// Throughput of compressed BLOBs: writing (compressing) and reading (decompressing) a 4 MB
// BLOB of text-like bytes through TABSCompressedBLOBStream with the field's default block
// size of 102400 bytes; and the codecs alone on 4 MB of generated log text and of binary
// records, with the compression ratio (compressed / original) as a counter.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "engine/core/ABSCompressedBLOBStream.h"
#include "engine/core/ABSCompression.h"
#include "engine/core/BlobTestData.h"

namespace {

using tabshift::TABSBLOBDescriptor;
using tabshift::TABSCompressedBLOBStream;
using tabshift::TABSMemoryStream;

// 4 << 20 is 4,194,304 bytes.
constexpr size_t kBlobSize = 4 << 20;

// The arguments come from each registration: range(0) is the compression algorithm and range(1)
// the mode, each narrowed to uint8_t.
TABSBLOBDescriptor Descriptor(benchmark::State& state) {
  TABSBLOBDescriptor descriptor;
  descriptor.block_size = 102400;
  descriptor.compression_algorithm = static_cast<uint8_t>(state.range(0));
  descriptor.compression_mode = static_cast<uint8_t>(state.range(1));
  return descriptor;
}

// Each iteration builds a fresh memory stream, presized to kBlobSize, and a fresh writer, so every
// pass compresses into empty storage. The writer's destruction at the end of the loop body is
// timed as well.
void BM_BlobWrite(benchmark::State& state) {
  const auto data = tabshift::testing::CompressibleBytes(kBlobSize);
  for (auto _ : state) {
    TABSMemoryStream stored(kBlobSize);
    TABSCompressedBLOBStream blob(stored, true, Descriptor(state));
    blob.Write(data.data(), data.size());
    benchmark::DoNotOptimize(stored.Size());
  }
  // Bytes per second counts the uncompressed 4 MB, so different algorithms are measured against
  // the same input amount.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlobSize));
}
// Each Args pair is (algorithm, mode) as read by Descriptor.
BENCHMARK(BM_BlobWrite)
    ->Args({1, 1})
    ->Args({1, 6})
    ->Args({2, 1})
    ->Args({2, 9})
    ->Args({3, 1})
    ->Args({3, 9})
    ->Unit(benchmark::kMillisecond);

void BM_BlobRead(benchmark::State& state) {
  const auto data = tabshift::testing::CompressibleBytes(kBlobSize);
  TABSMemoryStream stored(kBlobSize);
  TABSBLOBDescriptor descriptor;
  {
    TABSCompressedBLOBStream blob(stored, true, Descriptor(state));
    blob.Write(data.data(), data.size());
    // The BLOB is written once, untimed, inside its own scope. Its descriptor is copied out before
    // the writer is destroyed, and every read pass opens the same stored bytes with that copy.
    descriptor = blob.Descriptor();
  }
  std::vector<uint8_t> buffer(65536);
  for (auto _ : state) {
    TABSCompressedBLOBStream blob(stored, false, descriptor);
    // Reads 64 KB chunks until Read returns 0, so each iteration decompresses the whole BLOB. The
    // loop body is empty because only the reading is measured.
    while (blob.Read(buffer.data(), buffer.size()) > 0) {
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlobSize));
}
BENCHMARK(BM_BlobRead)
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({2, 9})
    ->Args({3, 1})
    ->Args({3, 9})
    ->Unit(benchmark::kMillisecond);

constexpr size_t kCodecInputSize = 4 << 20;

// Server log lines with varying times, levels, workers, paths and durations.
std::vector<uint8_t> LogText(size_t size) {
  // "INFO " fills three of the six slots, so random() % 6 picks it half the time.
  static const char* const kLevels[] = {"INFO ", "INFO ", "INFO ", "DEBUG", "WARN ", "ERROR"};
  static const char* const kPaths[] = {"/api/items", "/api/orders",    "/login",
                                       "/api/stock", "/static/app.js", "/api/customers/search"};
  static const char* const kNotes[] = {
      "ok",         "cache miss",     "retrying upstream",
      "slow query", "user not found", "validation failed: missing field"};
  std::mt19937 random(11);
  std::vector<uint8_t> bytes;
  // The extra 256 bytes cover the overshoot of the last line, which is written into the 256-byte
  // line buffer.
  bytes.reserve(size + 256);
  char line[256];
  // second advances by 0, 1 or 2 per line, so neighbouring lines can share a timestamp. The loop
  // stops once at least size bytes are collected.
  for (uint32_t second = 0; bytes.size() < size; second += random() % 3) {
    const int length = std::snprintf(
        line, sizeof line,
        "2026-12-12 %02u:%02u:%02u.%03u %s [worker-%u] %s/%u took %u ms (status %u) %s\n",
        second / 3600 % 24, second / 60 % 60, second % 60, unsigned(random() % 1000),
        kLevels[random() % 6], unsigned(random() % 8), kPaths[random() % 6],
        unsigned(random() % 20000), unsigned(random() % 40 * (random() % 5 + 1)),
        random() % 10 == 0 ? 404u : 200u, kNotes[random() % 6]);
    bytes.insert(bytes.end(), line, line + length);
  }
  // Trims the last line's overshoot so the input is exactly size bytes.
  bytes.resize(size);
  return bytes;
}

// Fixed-layout records: an id, a date, a price as a double, a quantity, a status byte and a
// padded name.
std::vector<uint8_t> BinaryRecords(size_t size) {
  std::mt19937 random(12);
  std::vector<uint8_t> bytes;
  bytes.reserve(size + 64);
  for (uint32_t id = 1; bytes.size() < size; ++id) {
    // Each zero-filled 40-byte record holds the id at offset 0, the date at 4, the price at 8, the
    // quantity at 16, the status at 20 and the name from 21. memcpy stores them in host byte
    // order.
    uint8_t record[40] = {};
    // The date steps once every 50 ids, so runs of 50 records share it.
    const uint32_t date = 45000 + id / 50;
    const double price = double(random() % 100000) / 100.0;
    const uint32_t quantity = random() % 100;
    std::memcpy(record, &id, 4);
    std::memcpy(record + 4, &date, 4);
    std::memcpy(record + 8, &price, 8);
    std::memcpy(record + 16, &quantity, 4);
    record[20] = static_cast<uint8_t>(random() % 4);
    // A limit of 19 lets snprintf write at most 18 characters plus the terminator, which ends by
    // byte 39, inside the record.
    std::snprintf(reinterpret_cast<char*>(record + 21), 19, "item %u", unsigned(random() % 500));
    bytes.insert(bytes.end(), record, record + sizeof record);
  }
  bytes.resize(size);
  return bytes;
}

// The function-local statics build both 4 MB inputs on the first call, whichever kind is asked
// for, and all codec runs share them. Any kind other than 0 gets the records.
const std::vector<uint8_t>& CodecInput(int64_t kind) {
  static const auto text = LogText(kCodecInputSize);
  static const auto records = BinaryRecords(kCodecInputSize);
  return kind == 0 ? text : records;
}

// Args: algorithm, mode, input (0 log text, 1 binary records).
void BM_CodecCompress(benchmark::State& state) {
  const auto& input = CodecInput(state.range(2));
  const auto algorithm = static_cast<uint8_t>(state.range(0));
  const auto mode = static_cast<uint8_t>(state.range(1));
  // Holds the size from the last iteration, which the ratio uses after the loop.
  size_t compressed_size = 0;
  for (auto _ : state) {
    // A new output block per iteration, so each call compresses into empty memory.
    tabshift::TABSMemoryBlock output;
    if (!tabshift::CompressBuffer(algorithm, mode, input.data(), input.size(), output,
                                  compressed_size)) {
      state.SkipWithError("compression failed");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
  // For example, 1 MB of compressed output from 4 MB of input gives 0.25.
  state.counters["ratio"] = double(compressed_size) / double(input.size());
}

void BM_CodecDecompress(benchmark::State& state) {
  const auto& input = CodecInput(state.range(2));
  const auto algorithm = static_cast<uint8_t>(state.range(0));
  tabshift::TABSMemoryBlock compressed;
  size_t compressed_size = 0;
  // Compresses once, untimed, with the mode from range(1). Decompression is then given the
  // algorithm, the compressed size and the original size.
  if (!tabshift::CompressBuffer(algorithm, static_cast<uint8_t>(state.range(1)), input.data(),
                                input.size(), compressed, compressed_size)) {
    state.SkipWithError("compression failed");
    return;
  }
  for (auto _ : state) {
    tabshift::TABSMemoryBlock output;
    size_t output_size = 0;
    if (!tabshift::DecompressBuffer(algorithm, compressed.data(), compressed_size, input.size(),
                                    output, output_size)) {
      state.SkipWithError("decompression failed");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
  state.counters["ratio"] = double(compressed_size) / double(input.size());
}

// For each input kind it registers five (algorithm, mode) pairs, which makes ten runs per codec
// benchmark. ArgNames labels the three values in the output.
void CodecArgs(benchmark::internal::Benchmark* benchmark) {
  for (int64_t kind : {0, 1}) {
    for (const auto& [algorithm, mode] :
         {std::pair<int64_t, int64_t>{3, 1}, {3, 5}, {3, 9}, {1, 6}, {2, 9}}) {
      benchmark->Args({algorithm, mode, kind});
    }
  }
  benchmark->ArgNames({"alg", "mode", "input"})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_CodecCompress)->Apply(CodecArgs);
BENCHMARK(BM_CodecDecompress)->Apply(CodecArgs);

}  // namespace
