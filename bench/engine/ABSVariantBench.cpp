// Cost of the value operations done on every row a table copy converts: comparing INTEGER,
// FLOAT and STRING(40) values and converting an INTEGER to text. The "allocs" counter gives
// heap allocations per operation, which should be 0 for values that fit the inline storage.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine/base/ABSVariant.h"

namespace {

// Every allocation made through the replaced global operator new adds one here, from any thread.
// Relaxed ordering is enough because only the totals read before and after a timed loop are
// compared.
std::atomic<int64_t> allocations{0};

}  // namespace

// The replaced global operators pair malloc with free; GCC cannot see that through the
// benchmark library's inlined allocations.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request asks malloc for one byte, so each successful new returns a distinct
  // non-null pointer. When malloc returns null, bad_alloc is thrown after the count was already
  // taken.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
// Both delete forms free memory that the replaced new took from malloc. The sized form ignores the
// size.
void operator delete(void* memory, size_t) noexcept {
  std::free(memory);
}

namespace {

using tabshift::TABSVariant;

// The counter is read once before the timed loop and once after it, so any allocation made while
// the loop runs is counted. kAvgIterations divides the difference by the iteration count: 2048
// allocations over 1024 iterations reports 2.
template <typename Operation>
void RunCountingAllocations(benchmark::State& state, Operation operation) {
  const int64_t before = allocations.load();
  for (auto _ : state) operation();
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations.load() - before),
                                                benchmark::Counter::kAvgIterations);
}

// There are 1024 values so the index can wrap with "& 1023" instead of a modulo. The seed's
// uint32_t arithmetic wraps modulo 2^32, so every run builds the same values, and the cast to
// int32_t yields negative as well as positive integers.
std::vector<TABSVariant> Integers() {
  std::vector<TABSVariant> values(1024);
  uint32_t seed = 1;
  for (TABSVariant& value : values) {
    seed = seed * 1103515245 + 12345;
    value.SetAsInteger(static_cast<int32_t>(seed));
  }
  return values;
}

void BM_CompareInteger(benchmark::State& state) {
  const auto values = Integers();
  size_t i = 0;
  RunCountingAllocations(state, [&] {
    // Both indexes are masked, so at i = 1023 the pair is values[1023] and values[0].
    benchmark::DoNotOptimize(values[i & 1023].Compare(values[(i + 1) & 1023]));
    ++i;
  });
}
BENCHMARK(BM_CompareInteger);

void BM_CompareFloat(benchmark::State& state) {
  std::vector<TABSVariant> values(1024);
  // The values rise as 0, 0.37, 0.74 and so on. Comparing i with i + 7 sets a smaller value
  // against a larger one, except where the +7 wraps: i from 1017 to 1023 meets values 0 to 6.
  for (size_t i = 0; i < values.size(); ++i) values[i].SetAsFloat(static_cast<double>(i) * 0.37);
  size_t i = 0;
  RunCountingAllocations(state, [&] {
    benchmark::DoNotOptimize(values[i & 1023].Compare(values[(i + 7) & 1023]));
    ++i;
  });
}
BENCHMARK(BM_CompareFloat);

void BM_CompareString40(benchmark::State& state) {
  std::vector<TABSVariant> values(1024);
  uint32_t seed = 12345;
  for (TABSVariant& value : values) {
    std::string word;
    for (int j = 0; j < 40; ++j) {
      seed = seed * 1103515245 + 12345;
      // (seed >> 16) % 26 takes a lowercase letter from the seed's upper bits. Forty letters fill
      // every value to the full STRING(40) length.
      word += static_cast<char>('a' + (seed >> 16) % 26);
    }
    value.SetAsString(word);
  }
  size_t i = 0;
  RunCountingAllocations(state, [&] {
    benchmark::DoNotOptimize(values[i & 1023].Compare(values[(i + 1) & 1023]));
    ++i;
  });
}
BENCHMARK(BM_CompareString40);

void BM_CompareIntegerWithFloat(benchmark::State& state) {
  TABSVariant left;
  left.SetAsInteger(5);
  TABSVariant right;
  right.SetAsFloat(5.5);
  // The same pair is used on every iteration, INTEGER 5 against FLOAT 5.5, so this times a compare
  // across the two types rather than within one type.
  RunCountingAllocations(state, [&] { benchmark::DoNotOptimize(left.Compare(right)); });
}
BENCHMARK(BM_CompareIntegerWithFloat);

void BM_ConvertBufferIntegerToString(benchmark::State& state) {
  const auto values = Integers();
  // The result is declared once outside the loop and reused by every conversion. The allocs
  // counter therefore shows what each ConvertBuffer call allocates, not the cost of building a new
  // result each time.
  tabshift::TABSValueBuffer result;
  size_t i = 0;
  RunCountingAllocations(state, [&] {
    const TABSVariant& value = values[i++ & 1023];
    tabshift::ConvertBuffer(value.Buffer(), value.Size(), tabshift::bdtInteger, tabshift::bdtString,
                            result);
    benchmark::DoNotOptimize(result.Data());
  });
}
BENCHMARK(BM_ConvertBufferIntegerToString);

void BM_ConvertToIntegerToString(benchmark::State& state) {
  const auto values = Integers();
  size_t i = 0;
  RunCountingAllocations(state, [&] {
    // The copy leaves the elements of the const vector untouched for later iterations. The copy's
    // own time and allocations are timed and counted together with ConvertTo.
    TABSVariant value = values[i++ & 1023];
    value.ConvertTo(tabshift::bdtString);
    benchmark::DoNotOptimize(value.Buffer());
  });
}
BENCHMARK(BM_ConvertToIntegerToString);

}  // namespace
