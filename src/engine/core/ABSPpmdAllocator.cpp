#include "engine/core/ABSPpmdAllocator.h"

namespace tabshift::ppmd {

constexpr SubAllocator::Tables::Tables() {
  // 4 classes in steps of 1, 4 in steps of 2, 4 in steps of 3, the rest in steps of 4.
  int units = 0;
  for (int index = 0; index < kIndexCount; ++index) {
    units += index < 4 ? 1 : index < 8 ? 2 : index < 12 ? 3 : 4;
    index_to_units[index] = static_cast<uint8_t>(units);
  }
  int index = 0;
  for (int n = 1; n <= kMaxUnitsPerBlock; ++n) {
    if (index_to_units[index] < n) ++index;
    units_to_index[n - 1] = static_cast<uint8_t>(index);
  }
}

const SubAllocator::Tables SubAllocator::kTables;

SubAllocator::SubAllocator(uint32_t size) : arena_(size), size_(size) {
  Reset();
}

void SubAllocator::Reset() {
  free_lists_.fill(0);
  high_unit_ = size_;
  // One eighth of the arena is text, the rest units.
  low_unit_ = units_start_ = high_unit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
  text_ = 0;
  Base()[0] = 0;
  glue_count_ = 0;
}

void SubAllocator::InsertNode(uint32_t block, int index) {
  SetNext(block, free_lists_[index]);
  free_lists_[index] = block;
}

uint32_t SubAllocator::RemoveNode(int index) {
  const uint32_t block = free_lists_[index];
  free_lists_[index] = Next(block);
  return block;
}

void SubAllocator::SplitBlock(uint32_t block, int old_index, int new_index) {
  int rest = IndexToUnits(old_index) - IndexToUnits(new_index);
  uint32_t tail = block + uint32_t(IndexToUnits(new_index)) * kUnitSize;
  int index = UnitsToIndex(rest);
  if (IndexToUnits(index) != rest) {
    --index;
    InsertNode(tail, index);
    tail += uint32_t(IndexToUnits(index)) * kUnitSize;
    rest -= IndexToUnits(index);
  }
  InsertNode(tail, UnitsToIndex(rest));
}

void SubAllocator::GlueFreeBlocks() {
  // The gap between the two ends is not a free block: mark its first unit as in use.
  if (low_unit_ != high_unit_) SetStamp(low_unit_, 0);
  // Move every free block onto one doubly linked chain, newest first, stamped with its size.
  uint32_t head = 0;
  for (int index = 0; index < kIndexCount; ++index) {
    while (free_lists_[index] != 0) {
      const uint32_t block = RemoveNode(index);
      SetStamp(block, kFreeStamp);
      SetUnitCount(block, IndexToUnits(index));
      SetPrev(block, 0);
      SetNext(block, head);
      if (head != 0) SetPrev(head, block);
      head = block;
    }
  }
  // Merge each block with the free blocks that follow it in the arena. A block in use starts
  // with a context's symbol count or a symbol and its frequency, never with the free stamp.
  for (uint32_t block = head; block != 0; block = Next(block)) {
    for (;;) {
      const uint32_t follower = block + uint32_t(UnitCount(block)) * kUnitSize;
      if (follower >= size_ || Stamp(follower) != kFreeStamp ||
          int(UnitCount(block)) + UnitCount(follower) >= 0x10000) {
        break;
      }
      const uint32_t before = Prev(follower);
      const uint32_t after = Next(follower);
      if (before != 0)
        SetNext(before, after);
      else
        head = after;
      if (after != 0) SetPrev(after, before);
      SetStamp(follower, 0);
      SetUnitCount(block, UnitCount(block) + UnitCount(follower));
    }
  }
  // Cut the merged blocks back into the size classes.
  while (head != 0) {
    uint32_t block = head;
    head = Next(block);
    int units = UnitCount(block);
    SetStamp(block, 0);
    for (; units > kMaxUnitsPerBlock; units -= kMaxUnitsPerBlock) {
      InsertNode(block, kIndexCount - 1);
      block += kMaxUnitsPerBlock * kUnitSize;
    }
    int index = UnitsToIndex(units);
    if (IndexToUnits(index) != units) {
      const int rest = units - IndexToUnits(--index);
      InsertNode(block + uint32_t(units - rest) * kUnitSize, rest - 1);
    }
    InsertNode(block, index);
  }
}

uint32_t SubAllocator::AllocUnitsRare(int index) {
  if (glue_count_ == 0) {
    glue_count_ = 255;
    GlueFreeBlocks();
    if (free_lists_[index] != 0) return RemoveNode(index);
  }
  int larger = index;
  do {
    if (++larger == kIndexCount) {
      --glue_count_;
      const uint32_t bytes = uint32_t(IndexToUnits(index)) * kUnitSize;
      if (units_start_ - text_ <= bytes) return 0;
      units_start_ -= bytes;
      return units_start_;
    }
  } while (free_lists_[larger] == 0);
  const uint32_t block = RemoveNode(larger);
  SplitBlock(block, larger, index);
  return block;
}

uint32_t SubAllocator::AllocContext() {
  if (high_unit_ != low_unit_) return high_unit_ -= kUnitSize;
  if (free_lists_[0] != 0) return RemoveNode(0);
  return AllocUnitsRare(0);
}

uint32_t SubAllocator::AllocUnits(int index) {
  if (free_lists_[index] != 0) return RemoveNode(index);
  const uint32_t bytes = uint32_t(IndexToUnits(index)) * kUnitSize;
  if (high_unit_ - low_unit_ >= bytes) {
    const uint32_t block = low_unit_;
    low_unit_ += bytes;
    return block;
  }
  return AllocUnitsRare(index);
}

uint32_t SubAllocator::ExpandUnits(uint32_t block, int units) {
  const int old_index = UnitsToIndex(units);
  const int new_index = UnitsToIndex(units + 1);
  if (old_index == new_index) return block;
  const uint32_t moved = AllocUnits(new_index);
  if (moved != 0) {
    std::memcpy(Base() + moved, Base() + block, uint32_t(units) * kUnitSize);
    InsertNode(block, old_index);
  }
  return moved;
}

uint32_t SubAllocator::ShrinkUnits(uint32_t block, int old_units, int new_units) {
  const int old_index = UnitsToIndex(old_units);
  const int new_index = UnitsToIndex(new_units);
  if (old_index == new_index) return block;
  if (free_lists_[new_index] != 0) {
    const uint32_t moved = RemoveNode(new_index);
    std::memcpy(Base() + moved, Base() + block, uint32_t(new_units) * kUnitSize);
    InsertNode(block, old_index);
    return moved;
  }
  SplitBlock(block, old_index, new_index);
  return block;
}

}  // namespace tabshift::ppmd
