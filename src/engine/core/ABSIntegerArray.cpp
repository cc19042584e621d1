/*
 * Stores a growable list of 32-bit integers in one memory block. Every item is checked against the
 * count and fails with an engine error when out of range. Capacity grows and shrinks in steps that
 * double each time they are used, up to max_step. Items added by a larger count start as zero.
 */
#include "engine/core/ABSIntegerArray.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/base/ABSExcept.h"

namespace tabshift {
namespace {

constexpr int32_t kInvalidItemNo = 10414;

}  // namespace

// Both steps start from first_step, and every step is at least 1.
TABSIntegerArray::TABSIntegerArray(int32_t count, int32_t max_step, int32_t first_step)
    : grow_step_(std::max(first_step, 1)),
      shrink_step_(std::max(first_step, 1)),
      max_step_(std::max(max_step, 1)) {
  SetCount(count);
}

void TABSIntegerArray::CheckIndex(int32_t index) const {
  if (index < 0 || index >= count_) {
    RaiseEngineErrorFmt(kInvalidItemNo, "Invalid item number - ItemNo = %d, ItemCount = %d",
                        {index, count_});
  }
}

void TABSIntegerArray::SetCapacity(int32_t capacity) {
  if (capacity == 0) {
    block_.Free();
  } else {
    block_.Resize(static_cast<size_t>(capacity) * sizeof(int32_t));
  }
  capacity_ = capacity;
}

void TABSIntegerArray::SetCount(int32_t count) {
  count = std::max(count, 0);
  if (count > capacity_) {
    // The step doubles before it is used. With capacity 0, grow_step_ 4 and max_step_ 100, a count
    // of 1 gives a step of 8 and a capacity of max(1, 8) = 8.
    grow_step_ = static_cast<int32_t>(std::min<int64_t>(int64_t(grow_step_) * 2, max_step_));
    SetCapacity(static_cast<int32_t>(
        std::max<int64_t>(count, std::min<int64_t>(int64_t(capacity_) + grow_step_, INT32_MAX))));
  } else if (count < count_ && capacity_ - count > shrink_step_) {
    shrink_step_ = static_cast<int32_t>(std::min<int64_t>(int64_t(shrink_step_) * 2, max_step_));
    SetCapacity(count);
  }
  if (count > count_) {
    // Slots that have just become part of the count are zeroed.
    std::memset(Items() + count_, 0, static_cast<size_t>(count - count_) * sizeof(int32_t));
  }
  count_ = count;
}

void TABSIntegerArray::Append(int32_t value) {
  SetCount(count_ + 1);
  Items()[count_ - 1] = value;
}

void TABSIntegerArray::Delete(int32_t index) {
  CheckIndex(index);
  int32_t* items = Items();
  // Shifts the tail down one place over the deleted item before the count drops.
  std::memmove(items + index, items + index + 1,
               static_cast<size_t>(count_ - index - 1) * sizeof(int32_t));
  SetCount(count_ - 1);
}

int32_t TABSIntegerArray::IndexOf(int32_t value) const {
  const int32_t* items = Data();
  for (int32_t i = 0; i < count_; ++i) {
    if (items[i] == value) return i;
  }
  return -1;
}

bool TABSIntegerArray::Contains(int32_t value) const {
  return IndexOf(value) >= 0;
}

int32_t TABSIntegerArray::Item(int32_t index) const {
  CheckIndex(index);
  return Data()[index];
}

void TABSIntegerArray::SetItem(int32_t index, int32_t value) {
  CheckIndex(index);
  Items()[index] = value;
}

}  // namespace tabshift
