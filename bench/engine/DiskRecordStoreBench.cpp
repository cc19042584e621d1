// Adding 100,000 rows of 96 stored bytes to a disk table's record store, committed in batches
// of 10,000 as the converter does, and reading them back in page order. The page search looks
// at two leaves of the record page directory only, so the cost per row stays flat as the table
// grows. Files go to $TABSHIFT_BENCH_DIR, else $TMPDIR, else /tmp.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/disk/ABSDiskPageManager.h"
#include "engine/disk/ABSDiskRecordManager.h"

namespace tabshift {
namespace {

constexpr int kRows = 100000;
constexpr int kBatch = 10000;
constexpr int32_t kSession = 1;

std::string BenchFile() {
  std::string directory = "/tmp";
  for (const char* name : {"TABSHIFT_BENCH_DIR", "TMPDIR"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
      directory = value;
      break;
    }
  }
  return directory + "/records.abs." + std::to_string(getpid());
}

TABSBaseFieldManager& Fields() {
  static TABSBaseFieldManager fields(nullptr);
  if (fields.FieldDefs().Count() == 0) {
    TABSFieldDefs defs;
    TABSFieldDef& id = defs.AddNewItem();
    id.Name = "ID";
    id.SetDataType(adtInteger, 0);
    TABSFieldDef& name = defs.AddNewItem();
    name.Name = "NAME";
    name.SetDataType(adtString, 90);
    fields.SetFieldDefs(defs);
  }
  return fields;
}

void BM_AddRows(benchmark::State& state) {
  const std::string path = BenchFile();
  std::vector<uint8_t> buffer(static_cast<size_t>(Fields().RecordBufferSize()));
  for (auto _ : state) {
    auto pages = TABSDiskPageManager::Create(path, {"benchmark password", 0});
    TABSDiskRecordManager store(*pages, Fields(), "ROWS", TABSRecordPageOwner{1}, -1);
    TABSRecordId id;
    for (int32_t row = 0; row < kRows; ++row) {
      Fields().SetFieldData(0, &row, buffer.data());
      store.AddRecord(kSession, buffer.data(), id);
      if ((row + 1) % kBatch == 0) pages->CommitSessionPages(kSession);
    }
    TABSNavigationRequest request;
    request.at_beginning = true;
    request.direction = TABSReadDirection::Next;
    request.record_buffer = buffer.data();
    int64_t read = 0;
    for (store.ReadRecord(kSession, request); request.result == TABSReadResult::Found;
         store.ReadRecord(kSession, request)) {
      ++read;
    }
    if (read != kRows) state.SkipWithError("rows lost");
    pages.reset();
    unlink(path.c_str());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_AddRows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tabshift
