/*
 * Converts between double and the 10-byte extended layout using integer bit operations only.
 * DoubleToExtended widens exactly: it rebiases the exponent and shifts the 52-bit fraction under
 * an explicit integer bit. ExtendedToDouble normalises the 64-bit significand, rebiases it, and
 * rounds to 53 bits or to a denormal through ShiftRightRoundingToEven. Pack writes the significand
 * into bytes 0 to 7 and sign plus exponent into bytes 8 and 9, little-endian, and ExtendedToDouble
 * reads those same positions back.
 */
#include "engine/base/ABSExtended.h"

#include <bit>
#include <cstring>

namespace tabshift {
namespace {

constexpr int kExtendedBias = 16383;
constexpr int kDoubleBias = 1023;
constexpr uint16_t kExtendedMaxExponent = 0x7FFF;
// The extended form stores the double's implicit leading 1 explicitly in this bit.
constexpr uint64_t kIntegerBit = uint64_t{1} << 63;
constexpr uint64_t kDoubleFractionMask = (uint64_t{1} << 52) - 1;
// Set in every NaN that ExtendedToDouble produces, which makes the result quiet.
constexpr uint64_t kDoubleQuietBit = uint64_t{1} << 51;
constexpr uint64_t kDoubleExponentAllOnes = uint64_t{0x7FF} << 52;

Extended80 Pack(bool negative, uint16_t exponent, uint64_t significand) {
  Extended80 bytes{};
  // Byte i holds bits 8i to 8i+7, so byte 0 is the least significant.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(significand >> (8 * i));
  const uint16_t top = static_cast<uint16_t>(exponent | (negative ? 0x8000 : 0));
  bytes[8] = static_cast<uint8_t>(top);
  bytes[9] = static_cast<uint8_t>(top >> 8);
  return bytes;
}

// value >> shift, rounded to nearest with ties to even.
uint64_t ShiftRightRoundingToEven(uint64_t value, int shift) {
  if (shift <= 0) return value;
  if (shift > 64) return 0;
  // A shift of 64 cannot be done with >> on a 64-bit value, so that case is handled separately:
  // the quotient is 0 and the whole value is the remainder.
  const uint64_t quotient = shift == 64 ? 0 : value >> shift;
  const uint64_t remainder = shift == 64 ? value : value & ((uint64_t{1} << shift) - 1);
  const uint64_t half = uint64_t{1} << (shift - 1);
  // Example: value 11 (binary 1011) shifted by 2 gives quotient 2 and remainder 3, which is above
  // half (2), so the result is 3; a remainder exactly equal to half rounds up only when the
  // quotient is odd.
  const bool round_up = remainder > half || (remainder == half && (quotient & 1) != 0);
  return quotient + (round_up ? 1 : 0);
}

double FromBits(uint64_t bits) {
  return std::bit_cast<double>(bits);
}

}  // namespace

Extended80 DoubleToExtended(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & kDoubleFractionMask;
  if (exponent == 0x7FF) {  // infinity, or NaN with its payload
    // Shifting by 11 places the 52 fraction bits directly under the integer bit, so a NaN payload
    // lands in the top fraction bits; a zero fraction gives infinity.
    return Pack(negative, kExtendedMaxExponent, kIntegerBit | (fraction << 11));
  }
  if (exponent == 0) {
    if (fraction == 0) return Pack(negative, 0, 0);
    // A denormal double is a normal extended: fraction x 2^-1074, normalised.
    const int shift = std::countl_zero(fraction);
    // Example: fraction 1, the smallest denormal (2^-1074), has 63 leading zeros, so unbiased is
    // -1074 and the shifted significand is 2^63, that is 1.0.
    const int unbiased = -1074 + 63 - shift;
    return Pack(negative, static_cast<uint16_t>(unbiased + kExtendedBias), fraction << shift);
  }
  return Pack(negative, static_cast<uint16_t>(exponent - kDoubleBias + kExtendedBias),
              kIntegerBit | (fraction << 11));
}

double ExtendedToDouble(const Extended80& bytes) {
  uint64_t significand = 0;
  // Byte 7 is read first so that it ends up in the most significant position.
  for (int i = 7; i >= 0; --i) significand = (significand << 8) | bytes[i];
  const uint16_t top = static_cast<uint16_t>(bytes[8] | (bytes[9] << 8));
  const uint64_t sign = static_cast<uint64_t>(top >> 15) << 63;
  const int exponent = top & kExtendedMaxExponent;

  if (exponent == kExtendedMaxExponent) {
    // Shifting left by one drops the integer bit, so only the fraction bits decide between
    // infinity and NaN.
    const uint64_t payload = (significand << 1) >> 12;  // the fraction's top 52 bits
    if ((significand << 1) == 0) return FromBits(sign | kDoubleExponentAllOnes);
    return FromBits(sign | kDoubleExponentAllOnes | kDoubleQuietBit | payload);
  }
  if (significand == 0) return FromBits(sign);

  // value = significand x 2^(e - 16383 - 63); a zero exponent field stands for e = 1.
  const int shift = std::countl_zero(significand);
  significand <<= shift;
  // After normalising, bit 63 is set, so the value is 1.x times 2^unbiased; example: exponent
  // 16383 with significand 2^63 gives shift 0 and unbiased 0, which is 1.0.
  const int unbiased = (exponent == 0 ? 1 : exponent) - kExtendedBias - shift;
  if (unbiased > kDoubleBias) return FromBits(sign | kDoubleExponentAllOnes);
  if (unbiased >= 1 - kDoubleBias) {
    // Drops the 11 bits below a double's 53-bit mantissa; rounding can carry the result to 2^53,
    // which the next step renormalises.
    uint64_t mantissa = ShiftRightRoundingToEven(significand, 11);  // 53 bits, maybe 2^53
    int biased = unbiased + kDoubleBias;
    if (mantissa >> 53) {
      mantissa >>= 1;
      ++biased;
    }
    // That carry can lift biased exponent 2046 to 2047, which means overflow to infinity.
    if (biased >= 0x7FF) return FromBits(sign | kDoubleExponentAllOnes);
    return FromBits(sign | (static_cast<uint64_t>(biased) << 52) |
                    (mantissa & kDoubleFractionMask));
  }
  // Denormal: the multiple of 2^-1074; rounding up to 2^52 yields the smallest normal.
  const int denormal_shift = 11 + (1 - kDoubleBias - unbiased);
  return FromBits(sign | ShiftRightRoundingToEven(significand, denormal_shift));
}

}  // namespace tabshift
