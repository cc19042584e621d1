/*
 * Case mapping, comparison and trimming work on ASCII bytes only and ignore the locale. Hex and
 * control-character escaping share one digit table. RoundTripFloatText takes the shortest
 * scientific digits from std::to_chars and passes the digits and the decimal exponent to
 * DecimalText, which lays them out as fixed-point or exponent text.
 */
#include "framework/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tabshift {
namespace {

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool IsBlank(char c) {
  // Space and every control byte count as blank. The unsigned cast keeps bytes 0x80 and up, such
  // as UTF-8 sequences, from counting as blank.
  return static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

std::string UpperCase(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), Upper);
  return result;
}

std::string LowerCase(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), Lower);
  return result;
}

bool SameText(std::string_view left, std::string_view right) {
  return CompareText(left, right) == 0;
}

int CompareText(std::string_view left, std::string_view right) {
  const size_t common = std::min(left.size(), right.size());
  for (size_t i = 0; i < common; ++i) {
    // Both sides are upper-cased and then compared as unsigned bytes. So "aZ" sorts before "a_",
    // because 'Z' (0x5A) is less than '_' (0x5F).
    const auto a = static_cast<unsigned char>(Upper(left[i]));
    const auto b = static_cast<unsigned char>(Upper(right[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  if (left.size() == right.size()) return 0;
  // When one text is a prefix of the other, the shorter one sorts first: "ab" < "abc".
  return left.size() < right.size() ? -1 : 1;
}

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

std::string HexText(const uint8_t* bytes, size_t count) {
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text.push_back(kHexDigits[bytes[i] >> 4]);
    text.push_back(kHexDigits[bytes[i] & 15]);
  }
  return text;
}

std::string EscapeControls(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes 0x80 and up pass unchanged, so multibyte UTF-8 stays intact. A tab (0x09) becomes the
    // four characters \x09.
    if (byte >= 0x20 && byte != 0x7F) {
      result.push_back(c);
      continue;
    }
    result += "\\x";
    result.push_back(kHexDigits[byte >> 4]);
    result.push_back(kHexDigits[byte & 15]);
  }
  return result;
}

std::string RoundTripFloatText(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  // Zero is handled here so that the sign of -0.0 survives as "-0".
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  // The shortest scientific form "d.ddde+XX" gives the digits and the decimal exponent.
  char scientific[40];
  // The magnitude is converted, so the text has no sign and the sign goes to DecimalText
  // separately. The shortest scientific form of any finite double fits in the 40-byte buffer.
  const auto converted = std::to_chars(scientific, scientific + sizeof scientific, std::fabs(value),
                                       std::chars_format::scientific);
  const std::string_view text(scientific, static_cast<size_t>(converted.ptr - scientific));
  const size_t mark = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, mark)) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exponent = std::atoi(std::string(text.substr(mark + 1)).c_str());
  // Example: 123.5 gives "1.235e+02", so the digits are "1235" and the exponent is 2. Since 2 lies
  // in -5..14 the form is fixed, with 3 whole digits, giving "123.5".
  return DecimalText(value < 0, digits, exponent, exponent < 15 && exponent >= -5);
}

std::string DecimalText(bool negative, std::string_view digits, int exponent, bool fixed) {
  std::string result = negative ? "-" : "";
  if (!fixed) {
    // The digits must not be empty. For digits "5" and exponent -324 no point is written, which
    // gives "5E-324".
    result.push_back(digits[0]);
    if (digits.size() > 1) {
      result.push_back('.');
      result.append(digits.substr(1));
    }
    result.push_back('E');
    result.append(std::to_string(exponent));
    return result;
  }
  if (exponent < 0) {
    result.append("0.");
    // Digits "12" with exponent -4 give "0." followed by three zeros and then "12", which is
    // "0.00012".
    result.append(static_cast<size_t>(-exponent - 1), '0');
    result.append(digits);
    return result;
  }
  const size_t whole = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    result.append(digits);
    // Digits "1" with exponent 2 have 3 whole places, so two zeros are padded on, giving "100".
    result.append(whole - digits.size(), '0');
    return result;
  }
  result.append(digits.substr(0, whole));
  result.push_back('.');
  result.append(digits.substr(whole));
  return result;
}

}  // namespace tabshift
