/*
 * Encodes and decodes compressed-stream block headers in little-endian order (compressed size,
 * uncompressed size, CRC-32, offset to next header). It also keeps an array pairing each header
 * with the stream position where it sits, with bounds-checked reads, in-place replacement,
 * appending and shrinking.
 */
#include "engine/core/ABSBlockHeaders.h"

#include <algorithm>
#include <cstring>

#include "engine/base/ABSExcept.h"
#include "framework/LittleEndian.h"

namespace tabshift {
namespace {

constexpr int32_t kInvalidBlockNo = 10415;
// The capacity step doubles after each reservation but never exceeds this many entries.
constexpr size_t kMaxGrowthStep = 10000;

}  // namespace

void TABSCompressedStreamBlockHeader::Encode(uint8_t* bytes) const {
  PutLE(bytes, compressed_size);
  PutLE(bytes, uncompressed_size);
  PutLE(bytes, crc32);
  PutLE(bytes, offset_to_next_header);
}

TABSCompressedStreamBlockHeader TABSCompressedStreamBlockHeader::Decode(const uint8_t* bytes) {
  TABSCompressedStreamBlockHeader header;
  header.compressed_size = GetLE<int32_t>(bytes);
  header.uncompressed_size = GetLE<int32_t>(bytes);
  header.crc32 = GetLE<uint32_t>(bytes);
  header.offset_to_next_header = GetLE<int64_t>(bytes);
  return header;
}

const TABSCompressedStreamBlockHeadersArray::Entry& TABSCompressedStreamBlockHeadersArray::At(
    int64_t index) const {
  // Valid indexes are 0 to Count()-1.
  if (index < 0 || index >= Count()) {
    RaiseEngineErrorFmt(kInvalidBlockNo, "Invalid block number - BlockNo = %d, BlockCount = %d",
                        {index, Count()});
  }
  return entries_[static_cast<size_t>(index)];
}

const TABSCompressedStreamBlockHeader& TABSCompressedStreamBlockHeadersArray::Header(
    int64_t index) const {
  return At(index).header;
}

int64_t TABSCompressedStreamBlockHeadersArray::Position(int64_t index) const {
  return At(index).position;
}

void TABSCompressedStreamBlockHeadersArray::Append(const TABSCompressedStreamBlockHeader& header,
                                                   int64_t position) {
  // Capacity grows by the current step only when full, and then the step doubles up to the cap.
  if (entries_.size() == entries_.capacity()) {
    entries_.reserve(entries_.capacity() + growth_step_);
    growth_step_ = std::min(growth_step_ * 2, kMaxGrowthStep);
  }
  entries_.push_back(Entry{header, position});
}

void TABSCompressedStreamBlockHeadersArray::SetItem(int64_t index,
                                                    const TABSCompressedStreamBlockHeader& header,
                                                    int64_t position) {
  // Called only for its bounds check, which raises on a bad index before anything is written.
  At(index);
  entries_[static_cast<size_t>(index)] = Entry{header, position};
}

void TABSCompressedStreamBlockHeadersArray::Truncate(int64_t count) {
  // Only shrinks: a negative count or one at or above Count() leaves the array unchanged.
  if (count >= 0 && count < Count()) entries_.resize(static_cast<size_t>(count));
}

}  // namespace tabshift
