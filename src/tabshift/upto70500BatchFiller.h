// Fills the converter's batches on a thread of its own: two tables of the memory database take
// turns, the filler thread appending the next source records to one while the caller saves the
// other into the target. Every batch is exactly what the one-threaded copy would have saved: a
// table is handed over when its record count reaches a multiple of 10000 and once more at the
// end of the source, whatever it then holds. An error of the filler (reading the source, or a
// field pairing assertion) reaches the caller after every batch filled before it; when the
// caller stops early, the filler stops too. The source records themselves are read ahead on a
// third thread (SourceReadAhead), so that locking and decoding them overlaps filling.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "framework/Stream.h"
#include "tabshift/upto70500.h"
#include "tabshift/upto70500ReadAhead.h"

namespace tabshift {

class TABSTable;

namespace udb {
class TUdbTable;
}  // namespace udb

class BatchFiller {
 public:
  // `tables` are open, empty memory tables of the target table's structure; `lists` pairs the
  // source's fields with the first table's. Starts filling the first table.
  BatchFiller(udb::TUdbTable& source, std::array<TABSTable*, 2> tables,
              TdbUpTo70500::FieldLists lists);
  // Stops the filler, if it still runs, and waits for it.
  ~BatchFiller();
  BatchFiller(const BatchFiller&) = delete;
  BatchFiller& operator=(const BatchFiller&) = delete;

  // The next filled table, open, with `last` true for the batch that ends the source. Raises
  // the filler's error in place of the batch it could not fill. Not called again after `last`.
  TABSTable& NextBatch(bool& last);
  // Gives a saved batch table back: the filler closes, empties and reopens it for the next one.
  void Recycle(TABSTable& table);

 private:
  struct Batch {
    TABSTable* table;
    bool last;
  };
  // Raised inside the filler thread when the caller stopped waiting for batches.
  struct Stopped {};

  void Fill();
  // Appends source records to `table` until its record count is a multiple of 10000; false
  // when the source ended first.
  bool FillBatch(TABSTable& table);
  // The table to fill next, emptied and reopened.
  TABSTable* TakeRecycled();
  void Hand(const Batch& batch);

  udb::TUdbTable& source_;
  TdbUpTo70500::FieldLists lists_;
  SourceReadAhead records_;
  TMemoryStream scratch_;
  TABSTable* first_table_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> filled_;
  std::deque<TABSTable*> recycled_;
  bool finished_ = false;
  bool stop_ = false;
  // stop_ as the filler checks it between records, without the mutex.
  std::atomic<bool> stop_requested_{false};
  std::exception_ptr error_;

  std::thread filler_;
};

}  // namespace tabshift
