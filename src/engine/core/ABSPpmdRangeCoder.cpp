/*
 * Ends the encoder by writing the four bytes of low, and starts the decoder by reading four bytes
 * into code.
 */
#include "engine/core/ABSPpmdRangeCoder.h"

namespace tabshift::ppmd {

void RangeEncoder::Flush() {
  for (int i = 0; i < 4; ++i) {
    Put(uint8_t(low_ >> 24));
    low_ <<= 8;
  }
}

RangeDecoder::RangeDecoder(const uint8_t* in, size_t size) : in_(in), size_(size) {
  for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Next();
}

}  // namespace tabshift::ppmd
