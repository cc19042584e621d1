// The sub-allocator of the PPM model. One arena of exactly the model memory holds everything:
// the text area grows up from the start and keeps the bytes already coded; the units area
// above it holds contexts and symbol tables in 12-byte units. Contexts are taken from the top
// down, symbol tables from the bottom of the units area up; freed blocks go to one of 38
// free lists by size (1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, 28, 32, ... 128 units).
// When a list is empty and the gap between the two ends is used up, neighbouring free
// blocks are glued together and cut again, and as a last resort units are taken from the
// unused end of the text area.
//
// Blocks are addressed by 32-bit offsets into the arena; offset 0 is never a block, so it
// serves as "none". Every offset handed out lies inside the arena, whatever the model asks.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "engine/core/ABSMemory.h"

namespace tabshift::ppmd {

inline constexpr uint32_t kUnitSize = 12;
inline constexpr int kIndexCount = 38;
inline constexpr int kMaxUnitsPerBlock = 128;

class SubAllocator {
 public:
  // Takes the arena of `size` bytes from the engine memory manager.
  explicit SubAllocator(uint32_t size);
  SubAllocator(const SubAllocator&) = delete;
  SubAllocator& operator=(const SubAllocator&) = delete;

  uint8_t* Base() const { return arena_.data(); }
  uint32_t Size() const { return size_; }

  // Empties the arena: no blocks in use, no text.
  void Reset();

  // Each returns 0 when the arena is exhausted.
  uint32_t AllocContext();
  uint32_t AllocUnits(int index);
  // Moves a block of `units` units to a block one unit larger when its size class changes.
  uint32_t ExpandUnits(uint32_t block, int units);
  // Moves a block of `old_units` units to a smaller size class, or cuts it in place.
  uint32_t ShrinkUnits(uint32_t block, int old_units, int new_units);
  void FreeUnits(uint32_t block, int units) { InsertNode(block, UnitsToIndex(units)); }

  // The text area: appends one byte and answers false when it runs into the units area.
  // The byte after the text is kept at zero, so that the model never sees memory the run
  // has not written.
  bool AppendText(uint8_t byte) {
    Base()[text_++] = byte;
    if (text_ >= units_start_) return false;
    Base()[text_] = 0;
    return true;
  }
  void StepTextBack() { --text_; }
  uint32_t Text() const { return text_; }
  uint32_t UnitsStart() const { return units_start_; }

  static int UnitsToIndex(int units) { return kTables.units_to_index[units - 1]; }
  static int IndexToUnits(int index) { return kTables.index_to_units[index]; }

 private:
  struct Tables {
    std::array<uint8_t, kIndexCount> index_to_units{};
    std::array<uint8_t, kMaxUnitsPerBlock> units_to_index{};
    constexpr Tables();
  };
  static const Tables kTables;

  // A free block begins with a 16-bit stamp, its 16-bit unit count and two links. They are
  // read and written bytewise, since the same bytes serve as contexts and symbols in use.
  static constexpr uint16_t kFreeStamp = 0xFFFF;
  static constexpr uint32_t kStampAt = 0, kUnitCountAt = 2, kNextAt = 4, kPrevAt = 8;
  template <typename T>
  T Load(uint32_t block, uint32_t at) const {
    T value;
    std::memcpy(&value, Base() + block + at, sizeof value);
    return value;
  }
  template <typename T>
  void Store(uint32_t block, uint32_t at, T value) {
    std::memcpy(Base() + block + at, &value, sizeof value);
  }
  uint16_t Stamp(uint32_t block) const { return Load<uint16_t>(block, kStampAt); }
  uint16_t UnitCount(uint32_t block) const { return Load<uint16_t>(block, kUnitCountAt); }
  uint32_t Next(uint32_t block) const { return Load<uint32_t>(block, kNextAt); }
  uint32_t Prev(uint32_t block) const { return Load<uint32_t>(block, kPrevAt); }
  void SetStamp(uint32_t block, uint16_t stamp) { Store(block, kStampAt, stamp); }
  void SetUnitCount(uint32_t block, int units) {
    Store(block, kUnitCountAt, static_cast<uint16_t>(units));
  }
  void SetNext(uint32_t block, uint32_t next) { Store(block, kNextAt, next); }
  void SetPrev(uint32_t block, uint32_t prev) { Store(block, kPrevAt, prev); }

  void InsertNode(uint32_t block, int index);
  uint32_t RemoveNode(int index);
  void SplitBlock(uint32_t block, int old_index, int new_index);
  void GlueFreeBlocks();
  uint32_t AllocUnitsRare(int index);

  TABSMemoryBlock arena_;
  uint32_t size_;
  std::array<uint32_t, kIndexCount> free_lists_{};
  uint32_t text_ = 0;
  uint32_t units_start_ = 0;
  uint32_t low_unit_ = 0;
  uint32_t high_unit_ = 0;
  int glue_count_ = 0;
};

}  // namespace tabshift::ppmd
