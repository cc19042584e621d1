// Rows shaped like a converted table appended to a table of an encrypted database file
// ("Rijndael_128"): ten fields (integers, a float, a date, texts of 20 and 60 characters, 16
// fixed bytes, a 64-bit integer and a BLOB of 0 to 2 KB in one row of ten), one two-field
// index, transactions of 10,000 rows committed with flush; then every row read back in index
// order. Reports rows per second each way, by the wall clock (the flushes of the commits
// count), and the process's resident peak.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <array>
#include <filesystem>
#include <string>

#include "PeakMemory.h"
#include "engine/access/ABSMainDatabase.h"
#include "engine/access/ABSMainTable.h"
#include "framework/Stream.h"

namespace tabshift {
namespace {

constexpr int kBatchRows = 10000;
constexpr uint8_t kRijndael128 = 0;

class BenchDatabase {
 public:
  // The tag and the process id in the file name keep the append and read runs, and concurrent
  // processes, on separate files under the system's temp directory.
  explicit BenchDatabase(const std::string& tag)
      : path_(std::filesystem::temp_directory_path() /
              ("tabshift_disk_bench_" + tag + "_" + std::to_string(getpid()) + ".abs")) {
    database_.SetDatabaseName("DISKBENCH");
    database_.SetDatabaseFileName(path_.string());
    database_.SetPassword("bench password");
    database_.SetCipherId(kRijndael128);
    database_.CreateDatabase();
    database_.Open();
    table_.SetDatabaseName("DISKBENCH");
    table_.SetTableName("ITEMS");
    TFieldDefs& defs = table_.FieldDefs();
    defs.Add("ID", ftInteger);
    defs.Add("FLAGS", ftSmallint);
    defs.Add("QTY", ftSmallint);
    defs.Add("PRICE", ftFloat);
    defs.Add("DAY", ftDate);
    defs.Add("CODE", ftString, 20);
    defs.Add("NAME", ftString, 60);
    defs.Add("HASH", ftBytes, 16);
    defs.Add("SERIAL", ftLargeint);
    defs.Add("DOC", ftBlob);
    table_.CreateTable();
    table_.AddIndex("ByIdSerial", "ID;SERIAL");
    // Selecting the index before Open makes First and Next in ReadInIndexOrder walk rows by ID,
    // then SERIAL.
    table_.SetIndexName("ByIdSerial");
    table_.Open();
    // Pointers are cached in definition order, so fields_[0] is ID and fields_[9] is DOC. The
    // indexes used in Append must match the order of the defs.Add calls.
    for (int i = 0; i < table_.FieldCount(); ++i)
      fields_[static_cast<size_t>(i)] = &table_.Fields()[i];
  }
  // Closes the table before the database, then deletes the file.
  ~BenchDatabase() {
    table_.Close();
    database_.Close();
    std::filesystem::remove(path_);
  }

  void Append(int32_t rows) {
    const std::string code(20, 'c');
    const std::string name(60, 'n');
    std::array<uint8_t, 16> hash{};
    TMemoryStream blob;
    // For 25,000 rows the transactions cover [0, 10000), [10000, 20000) and [20000, 25000). end
    // clamps the last batch.
    for (int32_t batch = 0; batch < rows; batch += kBatchRows) {
      database_.StartTransaction();
      const int32_t end = std::min(rows, batch + kBatchRows);
      for (int32_t i = batch; i < end; ++i) {
        table_.Append();
        fields_[0]->SetAsInteger(i);
        fields_[1]->SetAsInteger(i & 7);
        fields_[2]->SetAsInteger(i % 3000);
        fields_[3]->SetAsFloat(i * 0.01);
        fields_[4]->SetAsDateTime(40000 + i % 3650);
        fields_[5]->SetAsString(code);
        fields_[6]->SetAsString(name);
        hash[0] = static_cast<uint8_t>(i);
        hash[1] = static_cast<uint8_t>(i >> 8);
        fields_[7]->SetData(hash.data());
        fields_[8]->SetAsLargeInt(int64_t{i} * 1000003);
        // Every tenth row gets a BLOB of (i * 7919) % 2049 bytes, which ranges from 0 to 2048. For
        // example, i = 10 gives 79190 % 2049 = 1328. Other rows leave DOC unset.
        if (i % 10 == 0) {
          blob.SetSize((i * 7919) % 2049);
          for (int64_t b = 0; b < blob.Size(); ++b)
            blob.Memory()[b] = static_cast<uint8_t>(b * 31 + i);
          // Rewinds after filling through Memory(), so the field loads from the start of the
          // stream.
          blob.SetPosition(0);
          fields_[9]->LoadFromStream(blob);
        }
        table_.Post();
      }
      // Each batch is committed before the next StartTransaction opens.
      database_.Commit(true);
    }
  }

  int64_t ReadInIndexOrder() {
    int64_t rows = 0;
    double sum = 0;
    for (table_.First(); !table_.Eof(); table_.Next()) {
      sum += fields_[0]->AsInteger() + fields_[3]->AsFloat() +
             static_cast<double>(fields_[8]->AsLargeInt() + fields_[6]->AsString().size());
      ++rows;
    }
    benchmark::DoNotOptimize(sum);
    return rows;
  }

 private:
  std::filesystem::path path_;
  TABSDatabase database_{nullptr};
  TABSTable table_{nullptr};
  std::array<TField*, 10> fields_{};
};

// Only Append is timed. Creating the database and destroying it, including the file removal, run
// while timing is paused. Real time is used so the flushes count.
void BM_DiskAppendConvertedRows(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    {
      // The scope closes while timing is paused, so the destructor's close and delete are left
      // out.
      BenchDatabase bench("append");
      state.ResumeTiming();
      bench.Append(rows);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows);
  // VmHWM is the peak over the whole process, so it can include earlier benchmarks in the same
  // run.
  state.counters["peak_process_MB"] = bench::PeakResidentMegabytes();
}
BENCHMARK(BM_DiskAppendConvertedRows)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_DiskReadConvertedRowsInIndexOrder(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  // The database is built and filled before the timed loop. Only the read pass is measured.
  BenchDatabase bench("read");
  bench.Append(rows);
  for (auto _ : state) {
    // A count that differs from rows marks the run as an error instead of reporting a speed.
    if (bench.ReadInIndexOrder() != rows) state.SkipWithError("rows missing");
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["peak_process_MB"] = bench::PeakResidentMegabytes();
}
BENCHMARK(BM_DiskReadConvertedRowsInIndexOrder)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tabshift
