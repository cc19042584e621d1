// Conversion speed: the converter end to end, from a generated source file set of 100,000 rows
// (the synthetic set's first table, ten fields of most types) into the in-process stand-in for
// the disk database, in rows per second. The synthetic set's four tables (items, partners,
// documents with BLOBs, totals) give a second figure. The disk engine is not in this build, so
// the figures show the reader, the batch loop and the datasets without the target file's writes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "SyntheticSet.h"
#include "platform/FileSystem.h"
#include "tabshift/StandInTarget.h"
#include "tabshift/upto70500.h"

namespace {

using namespace tabshift;
using namespace tabshift::udbgen;

constexpr uint64_t kRows = 100000;

std::string SourceFile(uint32_t tables) {
  const std::string file =
      platform::TemporaryDirectory() + "tabshift_convert_bench." + std::to_string(tables) + ".udb";
  SyntheticOptions options;
  options.rows = kRows;
  options.tables = tables;
  options.password = TdbUpTo70500::GetPassword();
  WriteSyntheticFile(file, options);
  return file;
}

uint64_t TotalRows(uint32_t tables) {
  SyntheticOptions options;
  options.rows = kRows;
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

void Convert(benchmark::State& state) {
  const auto tables = static_cast<uint32_t>(state.range(0));
  const std::string source = SourceFile(tables);
  const std::string target = platform::TemporaryDirectory() + "tabshift_convert_bench.abs";
  for (auto _ : state) {
    testing::StandInEngine engine;
    QuietConsole quiet;
    TdbUpTo70500::Run(source, target);
  }
  platform::DeleteFile(source);
  platform::DeleteFile(target);
  state.counters["rows/s"] = benchmark::Counter(
      static_cast<double>(TotalRows(tables)) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

BENCHMARK(Convert)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
