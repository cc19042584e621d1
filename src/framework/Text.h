// Small text helpers shared by every layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tabshift {

// ASCII letters a to z turned into capitals; every other byte unchanged.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
// Equal without regard to ASCII letter case.
bool SameText(std::string_view left, std::string_view right);
// Negative, zero or positive, without regard to ASCII letter case.
int CompareText(std::string_view left, std::string_view right);
// Leading and trailing characters up to and including the blank (control characters) removed.
std::string Trim(std::string_view text);

// Every byte as two upper-case hex digits ("0AFF").
std::string HexText(const uint8_t* bytes, size_t count);

// Control characters (bytes below 0x20 and 0x7F) written as \xNN with two upper-case hex
// digits; every other byte unchanged. For names and messages that may come from a file and
// are shown on a terminal or written into a line-based log.
std::string EscapeControls(std::string_view text);

// A value d1.d2d3... x 10^exponent, given its significant digits "d1d2d3..." (no trailing
// zeros but the first digit), as text: fixed-point when `fixed` ("123.45", "0.00012", "100"),
// otherwise one digit before the point and an exponent ("1.2345E2", "5E-324").
std::string DecimalText(bool negative, std::string_view digits, int exponent, bool fixed);

// The shortest decimal text that reads back as the same double: fixed-point for decimal
// exponents from -5 to 14 ("0.1", "-123.5", "100"), otherwise one digit before the point and
// an exponent ("1.7976931348623157E308", "5E-324"); "-0" keeps the sign of negative zero;
// "NAN", "INF" and "-INF" for the values that are not finite. The point is always '.'.
std::string RoundTripFloatText(double value);

}  // namespace tabshift
