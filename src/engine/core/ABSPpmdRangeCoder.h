// The carry-less range coder of the PPM codec. The coder keeps a 32-bit low end and range;
// it emits the top byte of `low` whenever that byte can no longer change, or when the range
// has become too small, in which case the range is cut back to the next 2^15 boundary of
// `low` so that no carry can ever reach bytes already written. The decoder mirrors the
// encoder step for step, so both read and write the same number of bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tabshift::ppmd {

class RangeEncoder {
 public:
  // Writes into [out, out + capacity); bytes that do not fit are counted, not written.
  RangeEncoder(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}

  // Codes the interval [low_count, low_count + size) of `total`.
  void Encode(uint32_t low_count, uint32_t size, uint32_t total) {
    range_ /= total;
    // The model keeps its totals below 2^15, under any range after normalising; should one
    // ever pass it, fail the stream rather than code with an empty range.
    if (range_ == 0) {
      failed_ = true;
      range_ = 1;
    }
    Narrow(low_count, size);
  }
  // The same with a total of 2^`total_bits`.
  void EncodeShift(uint32_t low_count, uint32_t size, int total_bits) {
    range_ >>= total_bits;
    Narrow(low_count, size);
  }
  // Writes the four bytes of `low` that the decoder needs to finish.
  void Flush();

  // Bytes produced so far, including any that did not fit.
  size_t Produced() const { return produced_; }
  // True when the coded bytes did not fit or could not be coded.
  bool Failed() const { return failed_ || produced_ > capacity_; }

 private:
  static constexpr uint32_t kTop = 1u << 24;
  static constexpr uint32_t kBottom = 1u << 15;

  void Narrow(uint32_t low_count, uint32_t size) {
    low_ += low_count * range_;
    range_ *= size;
    // An empty interval would never normalise.
    if (range_ == 0) {
      failed_ = true;
      range_ = 1;
    }
    while ((low_ ^ (low_ + range_)) < kTop || (range_ < kBottom && CutRange())) {
      Put(uint8_t(low_ >> 24));
      low_ <<= 8;
      range_ <<= 8;
    }
  }
  bool CutRange() {
    range_ = (0u - low_) & (kBottom - 1);
    return true;
  }
  void Put(uint8_t byte) {
    if (produced_ < capacity_) out_[produced_] = byte;
    ++produced_;
  }

  uint8_t* out_;
  size_t capacity_;
  size_t produced_ = 0;
  bool failed_ = false;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
};

class RangeDecoder {
 public:
  // Reads the first four bytes. Reading past the end of the input marks the decoder as
  // damaged and yields zero bytes, so the caller can stop at its next check.
  RangeDecoder(const uint8_t* in, size_t size);

  // The count of the next symbol in a total of `total`; Decode must follow with the
  // symbol's interval. A count at or above `total` means damaged input.
  uint32_t Threshold(uint32_t total) {
    range_ /= total;
    // A total above the range cannot come from a sound stream; keep the division defined.
    if (range_ == 0) {
      damaged_ = true;
      range_ = 1;
    }
    return (code_ - low_) / range_;
  }
  uint32_t ThresholdShift(int total_bits) {
    range_ >>= total_bits;
    return (code_ - low_) / range_;
  }
  void Decode(uint32_t low_count, uint32_t size) {
    low_ += low_count * range_;
    range_ *= size;
    if (range_ == 0) {
      damaged_ = true;
      range_ = 1;
    }
    Normalize();
  }

  bool Damaged() const { return damaged_; }

 private:
  static constexpr uint32_t kTop = 1u << 24;
  static constexpr uint32_t kBottom = 1u << 15;

  void Normalize() {
    while ((low_ ^ (low_ + range_)) < kTop || (range_ < kBottom && CutRange())) {
      code_ = (code_ << 8) | Next();
      low_ <<= 8;
      range_ <<= 8;
    }
  }
  bool CutRange() {
    range_ = (0u - low_) & (kBottom - 1);
    return true;
  }
  uint8_t Next() {
    if (position_ < size_) return in_[position_++];
    damaged_ = true;
    return 0;
  }

  const uint8_t* in_;
  size_t size_;
  size_t position_ = 0;
  bool damaged_ = false;
  uint32_t code_ = 0;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
};

}  // namespace tabshift::ppmd
