// The blocks a reader's repairs wrote while its file set is open read-only. A read-only reader
// may not change the file, yet it must read what a writing reader would read after the same
// repairs; so its writes are kept here, in memory, and laid over every read of the file. The
// overlay grows the file's apparent size when a write lands past its end (a page index block
// is appended there); bytes between the real end and such a write read as zeros.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace tabshift::udb {

class TUdbOverlay {
 public:
  bool Empty() const { return extents_.empty(); }
  void Clear();
  // Offset just past the last byte written; 0 when empty.
  uint64_t End() const { return end_; }
  void Write(uint64_t offset, const uint8_t* bytes, uint64_t length);
  // Replaces the bytes of [offset, offset + length) that the overlay holds.
  void Patch(uint64_t offset, uint8_t* buffer, uint64_t length) const;
  bool Touches(uint64_t offset, uint64_t length) const;

 private:
  // Written ranges by their start; they never overlap (a write merges those it overlaps).
  std::map<uint64_t, std::vector<uint8_t>> extents_;
  uint64_t end_ = 0;
};

}  // namespace tabshift::udb
