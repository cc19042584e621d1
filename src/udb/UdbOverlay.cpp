/*
 * Keeps bytes written to a file in memory as non-overlapping extents keyed by start offset, and
 * lays them over buffers read from that file. Write merges the new range with every extent it
 * overlaps into one extent, with the new bytes on top. Patch and Touches find the first candidate
 * by stepping back one from upper_bound, then walk forward while extents start before the range's
 * end. End tracks the furthest byte written until Clear.
 */
#include "udb/UdbOverlay.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tabshift::udb {

void TUdbOverlay::Clear() {
  extents_.clear();
  end_ = 0;
}

// Repairs rewrite whole blocks at fixed places, so a write mostly replaces one extent of the
// same range; ranges that merely touch are kept apart so that rewriting many neighbouring pages
// never copies a growing extent.
void TUdbOverlay::Write(uint64_t offset, const uint8_t* bytes, uint64_t length) {
  if (length == 0) return;
  uint64_t begin = offset;
  uint64_t finish = offset + length;
  auto first = extents_.lower_bound(offset);
  if (first != extents_.begin()) {
    const auto before = std::prev(first);
    // Steps back only when the previous extent reaches past offset; one ending exactly at offset
    // merely touches and stays separate.
    if (before->first + before->second.size() > offset) first = before;
  }
  auto last = first;
  for (; last != extents_.end() && last->first < offset + length; ++last) {
    begin = std::min(begin, last->first);
    finish = std::max<uint64_t>(finish, last->first + last->second.size());
  }
  // Example: extents [0,10) and [20,30) with 20 bytes written at 5 give begin 0 and finish 30, so
  // all three become one 30-byte extent.
  std::vector<uint8_t> merged(finish - begin);
  for (auto it = first; it != last; ++it) {
    std::memcpy(merged.data() + (it->first - begin), it->second.data(), it->second.size());
  }
  // Old extents are copied first so the new bytes overwrite them where they overlap; gaps between
  // merged extents stay zero.
  std::memcpy(merged.data() + (offset - begin), bytes, length);
  extents_.erase(first, last);
  extents_.emplace(begin, std::move(merged));
  end_ = std::max(end_, finish);
}

void TUdbOverlay::Patch(uint64_t offset, uint8_t* buffer, uint64_t length) const {
  if (length == 0) return;
  auto it = extents_.upper_bound(offset);
  // upper_bound gives the first extent starting after offset; the one before it may still cover
  // offset.
  if (it != extents_.begin()) --it;
  for (; it != extents_.end() && it->first < offset + length; ++it) {
    const uint64_t from = std::max(offset, it->first);
    const uint64_t to = std::min(offset + length, it->first + it->second.size());
    if (from < to) {
      std::memcpy(buffer + (from - offset), it->second.data() + (from - it->first), to - from);
    }
  }
}

bool TUdbOverlay::Touches(uint64_t offset, uint64_t length) const {
  auto it = extents_.upper_bound(offset);
  if (it != extents_.begin()) --it;
  for (; it != extents_.end() && it->first < offset + length; ++it) {
    if (it->first + it->second.size() > offset) return true;
  }
  return false;
}

}  // namespace tabshift::udb
