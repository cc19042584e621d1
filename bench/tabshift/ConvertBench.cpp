// Conversion speed: the converter end to end, from a generated source file set of 100,000 rows
// (the synthetic set's first table, nine fields of every type code) into the in-process
// stand-in for the disk database, in rows per second. The synthetic set's four tables (items,
// partners, documents with large BLOBs, totals) give a second figure, and 1,000,000 rows of the
// first table the size of the comparison with other pipelines. The stand-in figures show the
// reader, the batch loop and the datasets without the target file's writes; ConvertToFile runs the
// same conversions into a real database file of the disk engine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "SyntheticSet.h"
#include "platform/FileSystem.h"
#include "tabshift/StandInTarget.h"
#include "tabshift/upto70500.h"

namespace {

using namespace tabshift;
using namespace tabshift::udbgen;

std::string SourceFile(uint64_t rows, uint32_t tables) {
  const std::string file = platform::TemporaryDirectory() + "tabshift_convert_bench." +
                           std::to_string(rows) + "." + std::to_string(tables) + ".udb";
  SyntheticOptions options;
  options.rows = rows;
  options.tables = tables;
  options.password = TdbUpTo70500::GetPassword();
  WriteSyntheticFile(file, options);
  return file;
}

uint64_t TotalRows(uint64_t first_table_rows, uint32_t tables) {
  SyntheticOptions options;
  options.rows = first_table_rows;
  options.tables = tables;
  uint64_t rows = 0;
  for (uint32_t t = 0; t < tables; ++t) rows += SyntheticRowCount(options, t);
  return rows;
}

// The converter's log lines go to /dev/null while it runs, not between the benchmark's lines.
class QuietConsole {
 public:
  QuietConsole() : saved_(dup(1)) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietConsole() {
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

void RunConversions(benchmark::State& state, bool stand_in) {
  const auto rows = static_cast<uint64_t>(state.range(0));
  const auto tables = static_cast<uint32_t>(state.range(1));
  const std::string source = SourceFile(rows, tables);
  const std::string target = platform::TemporaryDirectory() + "tabshift_convert_bench.abs";
  for (auto _ : state) {
    std::optional<testing::StandInEngine> engine;
    if (stand_in) engine.emplace();
    QuietConsole quiet;
    TdbUpTo70500::Run(source, target);
  }
  platform::DeleteFile(source);
  platform::DeleteFile(target);
  state.counters["rows/s"] = benchmark::Counter(
      static_cast<double>(TotalRows(rows, tables)) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void Convert(benchmark::State& state) {
  RunConversions(state, true);
}

void ConvertToFile(benchmark::State& state) {
  RunConversions(state, false);
}

BENCHMARK(Convert)
    ->Args({100000, 1})
    ->Args({100000, 4})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(ConvertToFile)
    ->Args({100000, 1})
    ->Args({100000, 4})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
