/*
 * Runs the filler thread, which appends records from a SourceReadAhead to one of two memory tables
 * while the caller saves the other. The mutex guards the filled_ and recycled_ queues and the
 * flags, and the one condition variable wakes either side on any change. Fill hands each filled
 * table over through Hand, then waits in TakeRecycled until the caller gives a saved table back
 * through Recycle, so at most two batches exist at once. An error or a stop ends Fill, which sets
 * finished_ so that NextBatch stops waiting.
 */
#include "tabshift/upto70500BatchFiller.h"

#include "engine/access/ABSMainTable.h"
#include "udb/UdbTable.h"

namespace tabshift {

namespace {

// The source fields in the order of the paired lists, which is the order of a read record.
std::vector<udb::TUdbField*> SourceFieldsOf(const TdbUpTo70500::FieldLists& lists) {
  std::vector<udb::TUdbField*> fields;
  for (int k = 0; k < lists.source.Count(); ++k) {
    fields.push_back(static_cast<udb::TUdbField*>(lists.source.Objects(k)));
  }
  return fields;
}

}  // namespace

// records_ is built from lists_, not from the moved-from parameter; lists_ is declared before
// records_, so it is already filled.
BatchFiller::BatchFiller(udb::TUdbTable& source, std::array<TABSTable*, 2> tables,
                         TdbUpTo70500::FieldLists lists)
    : source_(source),
      lists_(std::move(lists)),
      records_(source, SourceFieldsOf(lists_)),
      first_table_(tables[0]) {
  // The second table waits as already recycled, so the filler needs no Recycle call before it
  // fills its second batch.
  recycled_.push_back(tables[1]);
  // The thread starts last because Fill uses every other member.
  filler_ = std::thread([this] { Fill(); });
}

BatchFiller::~BatchFiller() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stop_requested_.store(true, std::memory_order_relaxed);
  changed_.notify_all();
  filler_.join();
}

TABSTable& BatchFiller::NextBatch(bool& last) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !filled_.empty() || finished_; });
  if (filled_.empty()) {
    // The filler ended without handing over the last batch: it failed.
    std::rethrow_exception(error_);
  }
  const Batch batch = filled_.front();
  filled_.pop_front();
  last = batch.last;
  return *batch.table;
}

void BatchFiller::Recycle(TABSTable& table) {
  {
    std::lock_guard lock(mutex_);
    recycled_.push_back(&table);
  }
  changed_.notify_all();
}

void BatchFiller::Fill() {
  std::exception_ptr error;
  try {
    TABSTable* table = first_table_;
    while (table != nullptr) {
      const bool more = FillBatch(*table);
      Hand({table, !more});
      table = more ? TakeRecycled() : nullptr;
    }
  } catch (const Stopped&) {
    // Nobody waits for the batches any more.
  } catch (...) {
    error = std::current_exception();
  }
  // Reached on every exit of the loop, so a waiting NextBatch always wakes.
  std::lock_guard lock(mutex_);
  error_ = error;
  finished_ = true;
  changed_.notify_all();
}

bool BatchFiller::FillBatch(TABSTable& table) {
  while (const SourceRecord* record = records_.Next()) {
    table.Append();
    TdbUpTo70500::copyDBFieldsData(lists_, *record, scratch_);
    table.Post();
    // For 25000 source rows the batches hold 10000, 10000 and then 5000 with last set. For exactly
    // 20000 the second batch still returns true, and a third, empty batch follows with last set.
    if (table.RecordCount() % TdbUpTo70500::kBatchRows == 0) return true;
    // The stop is seen only between records, and never after the record that completes a batch.
    if (stop_requested_.load(std::memory_order_relaxed)) throw Stopped{};
  }
  return false;
}

TABSTable* BatchFiller::TakeRecycled() {
  TABSTable* table = nullptr;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stop_ || !recycled_.empty(); });
    // A stop wins even when a table is waiting to be recycled.
    if (stop_) throw Stopped{};
    table = recycled_.front();
    recycled_.pop_front();
  }
  // Emptying happens outside the mutex, so NextBatch and Recycle are not held up meanwhile.
  table->Close();
  table->EmptyTable();
  table->Open();
  // Reopening gave the memory table new field objects.
  TdbUpTo70500::BuildFieldLists(source_, *table, lists_);
  return table;
}

void BatchFiller::Hand(const Batch& batch) {
  {
    std::lock_guard lock(mutex_);
    filled_.push_back(batch);
  }
  changed_.notify_all();
}

}  // namespace tabshift
