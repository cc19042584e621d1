/*
 * Stores fixed-size records in one growing array of slots, with a bitmap whose set bits mark
 * deleted or never-used slots. A record's id is its slot number with a zero second field, so ids
 * follow insertion order and stay fixed until the record is removed. Records are appended after
 * the highest live slot, or at slot 0 when none is live. lowest_ and highest_ bound the live
 * slots, so navigation can start and stop without scanning. Record numbers (1-based positions
 * among live records) map to slots directly while nothing has ever been deleted; otherwise they
 * are found by counting clear bits a byte at a time.
 */
#include "engine/core/ABSMemRecordManager.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "engine/base/ABSExcept.h"
#include "engine/core/ABSMemory.h"

namespace tabshift {

namespace {

constexpr int32_t kInvalidRecordSize = 10011;

// For each byte value, the number of 0 bits in it: the live slots of one bitmap byte.
constexpr std::array<uint8_t, 256> kZeroBits = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned value = 0; value < 256; ++value) {
    table[value] = static_cast<uint8_t>(8 - std::popcount(value));
  }
  return table;
}();

// Bytes needed for one bit per slot, rounded up: 9 slots take 2 bytes, and 0 slots take none.
int64_t BitmapBytes(int64_t slots) {
  return (slots + 7) / 8;
}

}  // namespace

TABSMemoryRecordManager::TABSMemoryRecordManager(int32_t record_size, int32_t growth_step)
    : TABSBaseRecordManager(record_size), growth_step_(growth_step) {
  // Zero-size records are refused before any slot exists.
  if (record_size == 0) RaiseEngineError(kInvalidRecordSize, "Invalid record size = 0");
}

TABSMemoryRecordManager::~TABSMemoryRecordManager() {
  MemoryManager().Free(records_);
  MemoryManager().Free(deleted_);
}

bool TABSMemoryRecordManager::IsDeleted(int64_t slot) const {
  return (deleted_[slot / 8] >> (slot % 8) & 1) != 0;
}

void TABSMemoryRecordManager::SetDeleted(int64_t slot, bool deleted) {
  const auto bit = static_cast<uint8_t>(1u << (slot % 8));
  deleted_[slot / 8] = deleted ? deleted_[slot / 8] | bit : deleted_[slot / 8] & ~bit;
}

void TABSMemoryRecordManager::Grow() {
  // Whole growth steps, but at least half the capacity: a copy of every record per step would
  // make appending a million records quadratic.
  const int64_t steps = std::max<int64_t>(1, capacity_ / 2 / growth_step_);
  // With a growth step of 100, capacity 0 becomes 100, and capacity 1000 becomes 1500 (five
  // steps).
  const int64_t capacity = capacity_ + steps * growth_step_;
  const int64_t old_bytes = BitmapBytes(capacity_);
  // The bitmap first: when the records cannot grow, a longer bitmap does no harm.
  MemoryManager().Reallocate(deleted_, static_cast<size_t>(BitmapBytes(capacity)));
  // Slots never used count as deleted, so that counting live slots can walk whole bytes.
  std::memset(deleted_ + old_bytes, 0xFF, static_cast<size_t>(BitmapBytes(capacity) - old_bytes));
  // Marks the bits of the old last byte that lie beyond capacity_ as unused: at capacity 10, the
  // byte at index 1 gets 0xFC, which covers slots 10 to 15.
  if (capacity_ % 8 != 0) deleted_[old_bytes - 1] |= static_cast<uint8_t>(0xFF << (capacity_ % 8));
  MemoryManager().Reallocate(records_, static_cast<size_t>(capacity * record_size_));
  capacity_ = capacity;
}

void TABSMemoryRecordManager::ClearRecords(int32_t) {
  // Both blocks are freed and capacity_ drops to 0, so the next AddRecord grows from nothing.
  MemoryManager().Free(records_);
  MemoryManager().Free(deleted_);
  record_count_ = 0;
  capacity_ = 0;
  lowest_ = 0;
  highest_ = 0;
  never_deleted_ = true;
  // Emptying is a change: filtered sets made before it must not look current.
  ++change_counter_;
}

bool TABSMemoryRecordManager::AddRecord(int32_t, const uint8_t* record, TABSRecordId& record_id) {
  if (record == nullptr) return false;
  // Deleted slots below highest_ are never reused; numbering restarts at slot 0 only once no live
  // record is left.
  const int64_t slot = record_count_ > 0 ? highest_ + 1 : 0;
  // The slot must fit in the int32 page_no of a record id.
  if (slot > INT32_MAX) return false;
  if (slot >= capacity_) Grow();
  std::memcpy(Slot(slot), record, static_cast<size_t>(record_size_));
  // Clears the bit that Grow set when it marked the slot unused.
  SetDeleted(slot, false);
  if (record_count_ == 0 || slot < lowest_) lowest_ = slot;
  if (record_count_ == 0 || slot > highest_) highest_ = slot;
  ++record_count_;
  ++change_counter_;
  record_id = {static_cast<int32_t>(slot), 0};
  return true;
}

bool TABSMemoryRecordManager::ReplaceRecord(int32_t, const uint8_t* record,
                                            const TABSRecordId& record_id) {
  // Overwrites the record in place, so its id stays the same.
  if (record == nullptr || !IsLive(record_id.page_no)) return false;
  std::memcpy(Slot(record_id.page_no), record, static_cast<size_t>(record_size_));
  ++change_counter_;
  return true;
}

bool TABSMemoryRecordManager::RemoveRecord(int32_t, TABSRecordId& record_id) {
  const int64_t slot = record_id.page_no;
  // The count is tested first, so an empty manager refuses any id.
  if (record_count_ == 0 || !IsLive(slot)) return false;
  SetDeleted(slot, true);
  --record_count_;
  never_deleted_ = false;
  ++change_counter_;
  if (record_count_ == 0) {
    lowest_ = 0;
    highest_ = 0;
    return true;
  }
  // Both walks stop, because at least one live slot still lies between lowest_ and highest_.
  if (slot == lowest_) {
    while (IsDeleted(lowest_)) ++lowest_;
  }
  if (slot == highest_) {
    while (IsDeleted(highest_)) --highest_;
    // Removing the last record moves the caller's id onto the new last record.
    record_id = {static_cast<int32_t>(highest_), 0};
  }
  return true;
}

void TABSMemoryRecordManager::ReadRecord(int32_t, TABSNavigationRequest& request) {
  if (record_count_ == 0) {
    request.result = TABSReadResult::End;
    return;
  }
  int64_t slot = -1;
  // A request parked at the beginning moves to lowest_ on Next and reports Beginning on Prior. A
  // request parked at the end is the mirror case. Current ignores both flags.
  if (request.at_beginning && request.direction != TABSReadDirection::Current) {
    if (request.direction == TABSReadDirection::Prior) {
      request.result = TABSReadResult::Beginning;
      return;
    }
    slot = lowest_;
  } else if (request.at_end && request.direction != TABSReadDirection::Current) {
    if (request.direction == TABSReadDirection::Next) {
      request.result = TABSReadResult::End;
      return;
    }
    slot = highest_;
  } else if (request.direction == TABSReadDirection::Current) {
    slot = request.record_id.page_no;
    if (!IsLive(slot)) {
      request.result = TABSReadResult::NotFound;
      return;
    }
  } else if (request.direction == TABSReadDirection::Next) {
    // Next starts one past the given slot, never below lowest_, and skips deleted slots: with live
    // slots 2 and 5, Next from 2 yields 5, and Next from 5 yields End.
    slot = request.record_id.page_no + int64_t{1};
    if (slot < lowest_) slot = lowest_;
    while (slot <= highest_ && slot < capacity_ && IsDeleted(slot)) ++slot;
    if (slot > highest_ || slot >= capacity_) {
      request.result = TABSReadResult::End;
      return;
    }
  } else {
    slot = request.record_id.page_no - int64_t{1};
    if (slot > highest_) slot = highest_;
    while (slot >= lowest_ && slot >= 0 && IsDeleted(slot)) --slot;
    if (slot < lowest_ || slot < 0) {
      request.result = TABSReadResult::Beginning;
      return;
    }
  }
  // A found record clears both parking flags and becomes the request's current id.
  request.at_beginning = false;
  request.at_end = false;
  request.record_id = {static_cast<int32_t>(slot), 0};
  if (request.record_buffer != nullptr) {
    std::memcpy(request.record_buffer, Slot(slot), static_cast<size_t>(record_size_));
  }
  request.result = TABSReadResult::Found;
}

int TABSMemoryRecordManager::CompareRecordIds(const TABSRecordId& left,
                                              const TABSRecordId& right) const {
  // Only the slot is compared; the second field of an id is ignored.
  if (left.page_no == right.page_no) return 0;
  return left.page_no > right.page_no ? 1 : -1;
}

int64_t TABSMemoryRecordManager::EstimateRecordPosition(int32_t, const TABSRecordId& record_id) {
  const int64_t slot = record_id.page_no;
  if (record_count_ == 0 || slot < lowest_ || slot > highest_) return -1;
  if (record_count_ == 1 || highest_ == lowest_) return 1;
  // A linear guess between the bounds: lowest 10, highest 110, 51 records and slot 60 give 1 + 50
  // * 50 / 100 = 26.
  return 1 + (slot - lowest_) * (record_count_ - 1) / (highest_ - lowest_);
}

int64_t TABSMemoryRecordManager::SlotOfRecordNo(int64_t record_no) const {
  if (record_no < 1 || record_no > record_count_) return -1;
  // With no deletion ever, a record number is its slot plus one.
  if (never_deleted_) return record_no - 1;
  int64_t live = 0;
  for (int64_t byte = 0; byte < BitmapBytes(capacity_); ++byte) {
    const uint8_t bits = deleted_[byte];
    // Whole bytes are skipped by their live count, and unused slots are set bits, so they never
    // count. For record 3 with byte 0 equal to 0x05, slots 0 and 2 are deleted, and the bit walk
    // returns slot 4.
    if (live + kZeroBits[bits] < record_no) {
      live += kZeroBits[bits];
      continue;
    }
    for (int bit = 0; bit < 8; ++bit) {
      if ((bits >> bit & 1) == 0 && ++live == record_no) return byte * 8 + bit;
    }
  }
  return -1;
}

int64_t TABSMemoryRecordManager::RecordNoOfSlot(int64_t slot) const {
  if (slot < 0 || slot >= capacity_) return -1;
  if (never_deleted_) return slot + 1;
  int64_t live = 0;
  for (int64_t byte = 0; byte < slot / 8; ++byte) live += kZeroBits[deleted_[byte]];
  // Mask of bits 0 to slot % 8: slot 10 gives 0x07, covering slots 8 to 10, so the result counts
  // the live slots up to and including this one.
  const auto low_bits = static_cast<uint8_t>(0xFF >> (7 - slot % 8));
  return live + std::popcount(static_cast<unsigned>(~deleted_[slot / 8] & low_bits));
}

}  // namespace tabshift
