/*
 * Stores fixed-size records in insertion order and addresses them by a zero-based sequence packed
 * into the record id. The first in_memory_limit_ records live in one memory array that grows
 * growth_step_ records at a time. Unless the manager is memory-only, later records are gathered in
 * block_ and written to a temporary file a block at a time, each placed by its sequence. Any read
 * of a file record first flushes the block, so the file holds what the read needs. change_counter_
 * rises with every add and every clear.
 */
#include "engine/core/ABSTempRecordManager.h"

#include <algorithm>
#include <cstring>

#include "engine/base/ABSExcept.h"

namespace tabshift {

namespace {

constexpr int32_t kInvalidRecordSize = 10124;
constexpr int32_t kWriteFailed = 10125;
constexpr int32_t kInvalidBlockCount = 10126;
constexpr int32_t kReadFailed = 10127;
constexpr int32_t kSeekFailed = 10128;

// Raises kSeekFailed, reporting the position actually reached, when the stream does not land where
// asked.
void SeekTo(TStream& stream, int64_t position) {
  const int64_t landed = stream.Seek(position, SeekOrigin::Beginning);
  if (landed != position) {
    RaiseEngineErrorFmt(kSeekFailed, "Cannot set stream position to %d. Position = %d, Size = %d",
                        {position, landed, stream.Size()});
  }
}

}  // namespace

TABSTemporaryRecordManager::TABSTemporaryRecordManager(int32_t record_size, bool memory_only,
                                                       int32_t growth_step,
                                                       int32_t records_per_block,
                                                       uint64_t available_memory)
    : TABSBaseRecordManager(record_size),
      records_per_block_(std::max(records_per_block, 1)),
      growth_step_(growth_step),
      memory_only_(memory_only) {
  // Checked before the limit below divides by record_size.
  if (record_size == 0) RaiseEngineError(kInvalidRecordSize, "Invalid record size = 0");
  if (available_memory == 0) available_memory = MemoryManager().AvailableMemory();
  // The limit is a tenth of the memory counted in records, and at least one; with 1,000,000 bytes
  // and 100-byte records, the first 1000 records stay in memory.
  in_memory_limit_ = std::max<int64_t>(
      1, static_cast<int64_t>(available_memory / 10 / static_cast<uint64_t>(record_size)));
  // The block buffer holds records_per_block_ records, at least one because of the clamp above.
  block_ =
      TABSMemoryBlock(static_cast<size_t>(records_per_block_) * static_cast<size_t>(record_size));
}

TABSTemporaryRecordManager::~TABSTemporaryRecordManager() {
  MemoryManager().Free(records_);
}

int64_t TABSTemporaryRecordManager::SequenceOf(const TABSRecordId& record_id) {
  // The low 32 bits come from page_no and the next 16 from item_no, both read unsigned, so the
  // sequence is never negative. IdOf splits 4294967301 (2^32 + 5) into page_no 5 and item_no 1,
  // and SequenceOf joins them back.
  return static_cast<int64_t>(static_cast<uint32_t>(record_id.page_no)) |
         static_cast<int64_t>(static_cast<uint16_t>(record_id.item_no)) << 32;
}

TABSRecordId TABSTemporaryRecordManager::IdOf(int64_t sequence) {
  return {static_cast<int32_t>(static_cast<uint32_t>(sequence)),
          static_cast<int16_t>(static_cast<uint16_t>(sequence >> 32))};
}

void TABSTemporaryRecordManager::ClearRecords(int32_t) {
  // The session is ignored: records in memory, in the block and in the file all go.
  MemoryManager().Free(records_);
  capacity_ = 0;
  block_records_ = 0;
  record_count_ = 0;
  file_.reset();
  // Emptying is a change: filtered sets made before it must not look current.
  ++change_counter_;
}

void TABSTemporaryRecordManager::WriteBlockBuffer() {
  if (block_records_ == 0) return;
  if (block_records_ > records_per_block_) {
    RaiseEngineErrorFmt(kInvalidBlockCount, "Invalid record count = %d. Limit is %d",
                        {block_records_, records_per_block_});
  }
  // The block holds the last block_records_ records, so its first file slot is the count past the
  // memory limit less the block. With a limit of 1000, 1010 records and 10 in the block, it is
  // written at offset 0. Deriving the offset from record_count_ also places correctly a block
  // flushed early for a read and the block that follows it.
  SeekTo(*file_, (record_count_ - in_memory_limit_ - block_records_) * record_size_);
  const size_t size = static_cast<size_t>(block_records_) * static_cast<size_t>(record_size_);
  if (file_->Write(block_.data(), size) != size) {
    RaiseEngineError(kWriteFailed, "Error writing to stream");
  }
  block_records_ = 0;
}

bool TABSTemporaryRecordManager::AddRecord(int32_t, const uint8_t* record,
                                           TABSRecordId& record_id) {
  if (record == nullptr) return false;
  const auto size = static_cast<size_t>(record_size_);
  // A record goes to memory while the array has room, while the manager is memory-only, or while
  // the array can still grow toward the limit.
  if (record_count_ < capacity_ || memory_only_ || capacity_ < in_memory_limit_) {
    if (record_count_ >= capacity_) {
      // With a step of 100 and a limit of 250, the array grows to 100, 200 and then 250; record
      // 250 then goes to the file.
      int64_t capacity = capacity_ + growth_step_;
      if (!memory_only_) capacity = std::min(capacity, in_memory_limit_);
      MemoryManager().Reallocate(records_, static_cast<size_t>(capacity) * size);
      capacity_ = capacity;
    }
    std::memcpy(records_ + record_count_ * record_size_, record, size);
  } else {
    if (file_ == nullptr) file_ = TABSFileStream::CreateTemporary();
    // A full block is flushed before the new record takes slot 0 of it.
    if (block_records_ == records_per_block_) WriteBlockBuffer();
    std::memcpy(block_.data() + static_cast<size_t>(block_records_) * size, record, size);
    ++block_records_;
  }
  // The id carries the record's sequence, which equals the count before this add.
  record_id = IdOf(record_count_);
  ++record_count_;
  ++change_counter_;
  return true;
}

void TABSTemporaryRecordManager::ReadStoredRecord(int64_t sequence, uint8_t* record) {
  const auto size = static_cast<size_t>(record_size_);
  // In memory-only mode every sequence is in the array; otherwise sequences below the limit are in
  // the array and the rest are in the file.
  if (memory_only_ || sequence < in_memory_limit_) {
    std::memcpy(record, records_ + sequence * record_size_, size);
    return;
  }
  // Flushing first makes records still in the block readable from the file.
  WriteBlockBuffer();
  SeekTo(*file_, (sequence - in_memory_limit_) * record_size_);
  if (file_->Read(record, size) != size) RaiseEngineError(kReadFailed, "Error retrieving record");
}

void TABSTemporaryRecordManager::ReadRecord(int32_t, TABSNavigationRequest& request) {
  int64_t sequence = SequenceOf(request.record_id);
  const bool moving = request.direction != TABSReadDirection::Current;
  // At the start, Prior reports Beginning and any other move starts at sequence 0. At the end,
  // Next reports End and any other move starts at the last record. Elsewhere Next and Prior step
  // one from the current sequence.
  if (moving && request.at_beginning) {
    if (request.direction == TABSReadDirection::Prior) {
      request.result = TABSReadResult::Beginning;
      return;
    }
    sequence = 0;
  } else if (moving && request.at_end) {
    if (request.direction == TABSReadDirection::Next) {
      request.result = TABSReadResult::End;
      return;
    }
    sequence = record_count_ - 1;
  } else if (request.direction == TABSReadDirection::Next) {
    ++sequence;
  } else if (request.direction == TABSReadDirection::Prior) {
    --sequence;
  }
  // On an empty table, Next from the start reaches sequence 0 with no records and reports End;
  // Current on a sequence past the end reports NotFound.
  if (sequence >= record_count_) {
    request.result = moving ? TABSReadResult::End : TABSReadResult::NotFound;
    return;
  }
  if (sequence < 0) {
    request.result = moving ? TABSReadResult::Beginning : TABSReadResult::NotFound;
    return;
  }
  // With no buffer the read only moves the position.
  if (request.record_buffer != nullptr) ReadStoredRecord(sequence, request.record_buffer);
  request.record_id = IdOf(sequence);
  request.at_beginning = false;
  request.at_end = false;
  request.result = TABSReadResult::Found;
}

int TABSTemporaryRecordManager::CompareRecordIds(const TABSRecordId& left,
                                                 const TABSRecordId& right) const {
  const int64_t a = SequenceOf(left);
  const int64_t b = SequenceOf(right);
  // Ids compare by sequence, so record order is insertion order.
  return a == b ? 0 : (a > b ? 1 : -1);
}

int64_t TABSTemporaryRecordManager::EstimateRecordPosition(int32_t, const TABSRecordId& record_id) {
  const int64_t sequence = SequenceOf(record_id);
  // The estimate is exact: sequence 4 is position 5, and a sequence past the last record gives -1.
  return sequence < record_count_ ? sequence + 1 : -1;
}

}  // namespace tabshift
