// Reads the records of one source table on a thread of its own, ahead of the copy into the
// memory table, so that locking and decoding the next records overlaps saving the previous
// batch. Records arrive in the source's order, in chunks, at most a few chunks ahead; an error
// of the reader reaches the consumer at the record where it happened, after every record read
// before it. Until the object is destroyed the source table is used by the reader thread alone,
// apart from its field list and field names, which do not change while the table is open.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/Stream.h"
#include "tabshift/upto70500SourceRecord.h"

namespace tabshift {

namespace udb {
class TUdbField;
class TUdbTable;
}  // namespace udb

class SourceReadAhead {
 public:
  // Starts reading `source` from its first record; `fields` are fields of `source`.
  SourceReadAhead(udb::TUdbTable& source, std::vector<udb::TUdbField*> fields);
  // Stops the reader, if it still runs, and waits for it.
  ~SourceReadAhead();
  SourceReadAhead(const SourceReadAhead&) = delete;
  SourceReadAhead& operator=(const SourceReadAhead&) = delete;

  // The next record, valid until the next call; null after the last one. Raises the reader's
  // error in place of the record it could not read.
  const SourceRecord* Next();

 private:
  // At most kChunksAhead chunks wait, each of up to kChunkRecords records and (but for its last
  // record) kChunkBytes bytes of texts and BLOBs, so the memory ahead stays bounded whatever
  // the BLOBs; a record slot keeps a buffer of up to kKeptValueBytes for the next record.
  static constexpr size_t kChunkRecords = 256;
  static constexpr size_t kChunksAhead = 4;
  static constexpr size_t kChunkBytes = size_t{4} << 20;
  static constexpr size_t kKeptValueBytes = size_t{64} << 10;
  using Chunk = std::vector<SourceRecord>;

  void Read();
  // Fills `chunk` (keeping its records' buffers) with records up to the chunk's bounds; false
  // when the source has no more records.
  bool FillChunk(Chunk& chunk, size_t& count);
  // Reads the current source record into `record`; returns its bytes of texts and BLOBs.
  size_t ReadRecord(SourceRecord& record);
  // A chunk to fill, waiting while kChunksAhead chunks are ready; empty when told to stop.
  Chunk TakeSpareChunk();

  udb::TUdbTable& source_;
  const std::vector<udb::TUdbField*> fields_;
  TMemoryStream blob_;  // the reader's buffer for BLOBs

  std::mutex mutex_;
  std::condition_variable changed_;
  // Filled chunks with their record counts, oldest first.
  std::deque<std::pair<Chunk, size_t>> ready_;
  // Consumed chunks, given back so that their buffers are reused.
  std::vector<Chunk> spare_;
  bool finished_ = false;
  bool stop_ = false;
  std::exception_ptr error_;

  // The consumer's chunk and its position.
  Chunk current_;
  size_t current_count_ = 0;
  size_t position_ = 0;

  std::thread reader_;
};

}  // namespace tabshift
