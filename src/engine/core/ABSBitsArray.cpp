/*
 * Fixed-length bit array stored as bytes, bit i living in byte i/8 at bit i%8, with a running
 * count of set bits. SetBit, SetAll and SetSize keep that count in step, and shrinking or loading
 * recounts it. Bits past the end of the last byte are kept zero, which lets counts over whole
 * bytes be exact. On top of this it finds the next or prior bit of a value, ranks a position (set
 * bits below it), selects the position of the n-th set bit, and saves or loads the two counts
 * followed by the raw bytes.
 */
#include "engine/core/ABSBitsArray.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/base/ABSExcept.h"
#include "framework/Stream.h"

namespace tabshift {
namespace {

constexpr int32_t kGetBitOutOfRange = 10394;
constexpr int32_t kSetBitOutOfRange = 10395;
constexpr int32_t kRankOutOfRange = 10429;
constexpr int32_t kSelectOutOfRange = 10430;
constexpr int32_t kLoadShortRead = 10431;
constexpr int32_t kLoadInvalidCounts = 10432;
constexpr int32_t kSaveShortWrite = 10433;

constexpr const char* kInvalidBitNo = "Invalid bit no = %d, number of bits = %d";

size_t ByteCount(int32_t bits) {
  // Rounds up to whole bytes: 9 bits need 2 bytes, 0 bits need 0.
  return (static_cast<size_t>(bits) + 7) / 8;
}

uint64_t Load64(const uint8_t* at) {
  uint64_t value;
  // memcpy allows an unaligned 8-byte load; the bit count of the word is the same whatever the
  // byte order.
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Position of set bit number `index` (from 0) within `byte`.
int32_t SelectInByte(uint8_t byte, int32_t index) {
  for (int32_t bit = 0; bit < 8; ++bit) {
    if ((byte >> bit) & 1) {
      if (index == 0) return bit;
      --index;
    }
  }
  // Reached only when the byte has index or fewer set bits; for 0b00010110 and index 1 the loop
  // returns bit 2.
  return -1;
}

}  // namespace

void TABSBitsArray::CheckPosition(int32_t position, int32_t code) const {
  // Valid positions are 0 to size_-1, so any position in an empty array raises.
  if (position < 0 || position >= size_) {
    RaiseEngineErrorFmt(code, kInvalidBitNo, {position, size_});
  }
}

int32_t TABSBitsArray::CountSetBits(size_t byte_count) const {
  int32_t count = 0;
  size_t i = 0;
  // Counts the first byte_count bytes eight at a time, then the leftover bytes one by one.
  for (; i + 8 <= byte_count; i += 8) count += std::popcount(Load64(bytes_.data() + i));
  for (; i < byte_count; ++i) count += std::popcount(bytes_[i]);
  return count;
}

void TABSBitsArray::ClearBitsPastEnd() {
  // Keeps only the low size_%8 bits of the last byte: for 10 bits the mask is 0x03 on byte 1.
  if (size_ % 8 != 0) bytes_.back() &= static_cast<uint8_t>((1u << (size_ % 8)) - 1);
}

void TABSBitsArray::SetSize(int32_t size) {
  // Negative sizes become 0.
  size = std::max(size, 0);
  const bool shrinking = size < size_;
  // Growth appends zero bytes, and the stale bits of an old partial last byte are already zero, so
  // new bits start clear and set_count_ holds.
  bytes_.resize(ByteCount(size), 0);
  size_ = size;
  if (shrinking) {
    ClearBitsPastEnd();
    // Shrinking can drop set bits, so the count is redone over the bytes that remain.
    set_count_ = CountSetBits(bytes_.size());
  }
}

bool TABSBitsArray::GetBit(int32_t position) const {
  CheckPosition(position, kGetBitOutOfRange);
  return (bytes_[static_cast<size_t>(position) / 8] >> (position % 8)) & 1;
}

void TABSBitsArray::SetBit(int32_t position, bool value) {
  CheckPosition(position, kSetBitOutOfRange);
  uint8_t& byte = bytes_[static_cast<size_t>(position) / 8];
  const auto mask = static_cast<uint8_t>(1u << (position % 8));
  // Nothing changes when the bit already has the value, so set_count_ moves only on a real flip.
  if (((byte & mask) != 0) == value) return;
  byte ^= mask;
  set_count_ += value ? 1 : -1;
}

void TABSBitsArray::SetAll(bool value) {
  std::fill(bytes_.begin(), bytes_.end(), value ? 0xFF : 0x00);
  // After filling with 0xFF the bits past the end are cleared again, keeping byte counts exact.
  if (!bytes_.empty()) ClearBitsPastEnd();
  set_count_ = value ? size_ : 0;
}

int32_t TABSBitsArray::FindNext(int32_t from, bool value) const {
  // The search starts strictly after from; any from of -1 or less starts at bit 0, and -1 means no
  // such bit.
  if (from >= size_ - 1) return -1;
  int32_t position = std::max(from, -1) + 1;
  const uint8_t skip = value ? 0x00 : 0xFF;
  while (position < size_) {
    const uint8_t byte = bytes_[static_cast<size_t>(position) / 8];
    // At a byte boundary a byte holding none of the wanted value is skipped whole; the loop bound
    // stops any result at or past size_.
    if (position % 8 == 0 && byte == skip) {
      position += 8;
      continue;
    }
    if (((byte >> (position % 8)) & 1) == static_cast<int>(value)) return position;
    ++position;
  }
  return -1;
}

int32_t TABSBitsArray::FindPrior(int32_t from, bool value) const {
  if (from <= 0) return -1;
  // The search starts strictly before from, and a from past the end starts at the last bit.
  int32_t position = std::min(from, size_) - 1;
  const uint8_t skip = value ? 0x00 : 0xFF;
  while (position >= 0) {
    const uint8_t byte = bytes_[static_cast<size_t>(position) / 8];
    if (position % 8 == 7 && byte == skip) {
      position -= 8;
      continue;
    }
    if (((byte >> (position % 8)) & 1) == static_cast<int>(value)) return position;
    --position;
  }
  return -1;
}

int32_t TABSBitsArray::Rank(int32_t position) const {
  CheckPosition(position, kRankOutOfRange);
  // When every bit is set, the number of set bits below a position is the position itself.
  if (set_count_ == size_) return position;
  const size_t whole_bytes = static_cast<size_t>(position) / 8;
  const auto partial = static_cast<uint8_t>(bytes_[whole_bytes] & ((1u << (position % 8)) - 1));
  // For position 10 this counts byte 0 in full plus bits 0 and 1 of byte 1.
  return CountSetBits(whole_bytes) + std::popcount(partial);
}

int32_t TABSBitsArray::Select(int32_t index) const {
  // index counts set bits from 0; the error text reuses the bit-number format and reports size_.
  if (index < 0 || index >= set_count_) {
    RaiseEngineErrorFmt(kSelectOutOfRange, kInvalidBitNo, {index, size_});
  }
  if (set_count_ == size_) return index;
  size_t i = 0;
  int32_t left = index;
  // Skips 8-byte words while the wanted bit lies beyond them, then scans single bytes; index <
  // set_count_ ensures the byte loop finds it.
  for (; i + 8 <= bytes_.size(); i += 8) {
    const int32_t count = std::popcount(Load64(bytes_.data() + i));
    if (left < count) break;
    left -= count;
  }
  for (;; ++i) {
    const int32_t count = std::popcount(bytes_[i]);
    if (left < count) return static_cast<int32_t>(i * 8) + SelectInByte(bytes_[i], left);
    left -= count;
  }
}

void TABSBitsArray::SaveToStream(TStream& stream) const {
  // The layout is size then set count as two raw int32 values in the machine's byte order,
  // followed by the bytes; an empty array writes only the counts.
  const int32_t counts[2] = {size_, set_count_};
  const size_t written = stream.Write(counts, sizeof counts) +
                         (bytes_.empty() ? 0 : stream.Write(bytes_.data(), bytes_.size()));
  const size_t expected = sizeof counts + bytes_.size();
  if (written != expected) {
    RaiseEngineErrorFmt(kSaveShortWrite,
                        "Cannot write to stream. Position = %d, Stream size = %d, Block size = "
                        "%d, Bytes Write = %d",
                        {stream.Position(), stream.Size(), expected, written});
  }
}

void TABSBitsArray::LoadFromStream(TStream& stream) {
  int32_t counts[2] = {0, 0};
  // Bytes still available after the current position, used to reject a size the stream cannot
  // hold.
  const int64_t start = stream.Position();
  const int64_t available = stream.Size() - start;
  const size_t read = stream.Read(counts, sizeof counts);
  if (read != sizeof counts) {
    RaiseEngineErrorFmt(kLoadShortRead,
                        "Cannot read from stream. Position = %d, Stream size = %d, Block size = "
                        "%d, Bytes Read = %d",
                        {start, stream.Size(), sizeof counts, read});
  }
  const auto [size, set_count] = counts;
  if (size < 0 || set_count < 0 || set_count > size ||
      static_cast<int64_t>(ByteCount(size)) > available - int64_t(sizeof counts)) {
    RaiseEngineErrorFmt(kLoadInvalidCounts, "Invalid bits array. Bits = %d, Set bits = %d",
                        {size, set_count});
  }
  std::vector<uint8_t, TABSAllocator<uint8_t>> bytes(ByteCount(size));
  const size_t got = bytes.empty() ? 0 : stream.Read(bytes.data(), bytes.size());
  if (got != bytes.size()) {
    RaiseEngineErrorFmt(kLoadShortRead,
                        "Cannot read from stream. Position = %d, Stream size = %d, Block size = "
                        "%d, Bytes Read = %d",
                        {stream.Position(), stream.Size(), bytes.size(), got});
  }
  // Everything is built in a temporary and moved in only once all checks pass, so an error leaves
  // this array as it was.
  TABSBitsArray loaded;
  loaded.bytes_ = std::move(bytes);
  loaded.size_ = size;
  if (!loaded.bytes_.empty()) loaded.ClearBitsPastEnd();
  loaded.set_count_ = loaded.CountSetBits(loaded.bytes_.size());
  // The stored set count must equal a fresh count of the bytes after clearing bits past the end.
  if (loaded.set_count_ != set_count) {
    RaiseEngineErrorFmt(kLoadInvalidCounts, "Invalid bits array. Bits = %d, Set bits = %d",
                        {size, set_count});
  }
  *this = std::move(loaded);
}

}  // namespace tabshift
