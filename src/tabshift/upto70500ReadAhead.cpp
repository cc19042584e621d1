/*
 * Passes source records from the reader thread to the consumer in chunks. Read fills a chunk
 * outside the mutex and queues it in ready_; Next takes chunks from ready_ and gives each finished
 * one back through spare_, so record buffers are reused. Only the reader touches source_ and
 * blob_, and only the consumer touches current_, current_count_ and position_; the rest is guarded
 * by mutex_, with changed_ waking either side. The reader ends by setting finished_, together with
 * any error.
 */
#include "tabshift/upto70500ReadAhead.h"

#include <cassert>
#include <string>
#include <utility>

#include "framework/Stream.h"
#include "udb/UdbTable.h"

namespace tabshift {

SourceReadAhead::SourceReadAhead(udb::TUdbTable& source, std::vector<udb::TUdbField*> fields)
    : source_(source), fields_(std::move(fields)), reader_([this] { Read(); }) {}

SourceReadAhead::~SourceReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  reader_.join();
}

const SourceRecord* SourceReadAhead::Next() {
  // Within the current chunk, records are served without taking the lock.
  if (position_ < current_count_) return &current_[position_++];
  std::unique_lock lock(mutex_);
  if (!current_.empty()) spare_.push_back(std::move(current_));
  current_ = {};
  current_count_ = 0;
  position_ = 0;
  while (true) {
    changed_.wait(lock, [this] { return !ready_.empty() || finished_; });
    if (ready_.empty()) break;
    auto [chunk, count] = std::move(ready_.front());
    ready_.pop_front();
    // ready_ just shrank, which may release a reader waiting in TakeSpareChunk.
    changed_.notify_all();
    // A chunk with no records arises when the source ends exactly at a chunk boundary, for example
    // after 256 records. It is skipped here.
    if (count == 0) continue;
    current_ = std::move(chunk);
    current_count_ = count;
    position_ = 1;
    return &current_[0];
  }
  // The error is cleared as it is raised, so a later call returns null.
  if (error_ != nullptr) std::rethrow_exception(std::exchange(error_, nullptr));
  return nullptr;
}

void SourceReadAhead::Read() {
  Chunk chunk;
  size_t count = 0;
  std::exception_ptr error;
  try {
    source_.First();
    bool more = true;
    while (more) {
      chunk = TakeSpareChunk();
      if (chunk.empty()) break;  // the consumer stopped reading
      count = 0;
      more = FillChunk(chunk, count);
      std::lock_guard lock(mutex_);
      // Resetting count keeps the final block from queuing this chunk a second time.
      ready_.emplace_back(std::move(chunk), std::exchange(count, 0));
      changed_.notify_all();
    }
  } catch (...) {
    error = std::current_exception();
  }
  std::lock_guard lock(mutex_);
  // The records read before a failure come first.
  if (count > 0) ready_.emplace_back(std::move(chunk), count);
  error_ = error;
  finished_ = true;
  changed_.notify_all();
}

SourceReadAhead::Chunk SourceReadAhead::TakeSpareChunk() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stop_ || ready_.size() < kChunksAhead; });
  if (stop_) return {};
  // A new chunk has kChunkRecords empty records whose buffers grow as they are filled.
  if (spare_.empty()) return Chunk(kChunkRecords);
  Chunk chunk = std::move(spare_.back());
  spare_.pop_back();
  return chunk;
}

bool SourceReadAhead::FillChunk(Chunk& chunk, size_t& count) {
  assert(chunk.size() == kChunkRecords);
  size_t bytes = 0;
  // The byte bound is checked before each record, so records with a 3 MiB BLOB each fit two to a
  // chunk: 3 MiB is under 4 MiB, and 6 MiB is not.
  while (count < chunk.size() && bytes < kChunkBytes) {
    if (!source_.FetchNext()) return false;
    bytes += ReadRecord(chunk[count]);
    ++count;
  }
  return true;
}

size_t SourceReadAhead::ReadRecord(SourceRecord& record) {
  record.resize(fields_.size());
  size_t bytes = 0;
  for (size_t k = 0; k < fields_.size(); ++k) {
    udb::TUdbField& field = *fields_[k];
    SourceValue& value = record[k];
    // Oversized buffers are released, so one huge value does not keep its memory in the slot.
    if (value.bytes.capacity() > kKeptValueBytes) std::string().swap(value.bytes);
    switch (field.FieldType()) {
      case 0:
      case 1:
      case 2:
      case 4:
        value.integer = field.AsInteger();
        break;
      case 3:
        value.real = field.AsFloat();
        break;
      case 5:
        value.bytes = field.AsString();
        break;
      case 6:
        // The field's fixed size sets how many bytes GetData writes.
        value.bytes.resize(field.FieldSize());
        field.GetData(value.bytes.data());
        break;
      case 7: {
        blob_.Clear();
        field.ReadBlob(blob_);
        value.bytes.assign(reinterpret_cast<const char*>(blob_.Memory()),
                           static_cast<size_t>(blob_.Size()));
        break;
      }
      case 8:
        value.integer = field.AsLargeint();
        break;
      default:
        break;  // no table with another type code gets this far
    }
    bytes += value.bytes.size();
  }
  return bytes;
}

}  // namespace tabshift
