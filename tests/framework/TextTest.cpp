/*
 * Checks two text helpers against tables of inputs and expected texts. EscapeControls turns
 * control bytes into "\xHH" escapes and leaves other bytes unchanged. RoundTripFloatText writes
 * the shortest decimal that reads back as the identical double. The float test also parses each
 * text back and compares the bit patterns.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/Text.h"

namespace tabshift {
namespace {

TEST(TextTest, ControlCharactersAreEscapedAndEverythingElseStays) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Two inputs are built with explicit lengths so the embedded bytes survive; "a\0b" from a plain
  // literal would stop at 'a'. DEL (0x7F) is escaped like the bytes below 0x20. A backslash
  // already in the text followed by "x1B" is not escaped again, and bytes above 0x7F pass through.
  const Case cases[] = {
      {"PLAIN name_1", "PLAIN name_1"},
      {std::string("T\x1B[2J\x07", 6), "T\\x1B[2J\\x07"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"line\r\nnext\ttab\x7F", "line\\x0D\\x0Anext\\x09tab\\x7F"},
      {"C:\\dir\\x1B \xE4\xF6\xFC",
       "C:\\dir\\x1B \xE4\xF6\xFC"},  // backslashes and 8-bit text stay
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.in), c.out);
}

// The text reads back bit for bit and keeps the usual layout: fixed-point for exponents -5 to
// 14, otherwise "dE-x".
TEST(TextTest, FloatTextIsTheShortestThatReadsBackAsTheSameDouble) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {std::numeric_limits<double>::max(), "1.7976931348623157E308"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157E308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014E-308"},
      {std::numeric_limits<double>::denorm_min(), "5E-324"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::nextafter(0.1, 1.0), "0.10000000000000002"},
      {std::nextafter(0.1, 0.0), "0.09999999999999999"},
      {0.0, "0"},
      {-0.0, "-0"},
      {100.0, "100"},
      {-2.5, "-2.5"},
      {1e14, "100000000000000"},
      {1e15, "1E15"},
      {123456789012345.67, "123456789012345.67"},
      {0.00001, "0.00001"},
      {0.000001, "1E-6"},
      {1.5e20, "1.5E20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = RoundTripFloatText(c.value);
    EXPECT_EQ(text, c.text);
    // Starts at 1 rather than 0 so that the zero cases cannot pass unless from_chars really stored
    // a value.
    double back = 1;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), back);
    // Fails the case unless every character was parsed, so a trailing stray character in the text
    // is caught.
    ASSERT_EQ(parsed.ptr, text.data() + text.size());
    // Compares raw bits rather than using ==, since -0.0 == 0.0 holds but their sign bits differ;
    // the "-0" case depends on this.
    uint64_t want = 0;
    uint64_t got = 0;
    std::memcpy(&want, &c.value, sizeof want);
    std::memcpy(&got, &back, sizeof got);
    EXPECT_EQ(got, want);
  }
  // NaN and infinity stay outside the table and are checked only for their upper-case spelling.
  EXPECT_EQ(RoundTripFloatText(std::nan("")), "NAN");
  EXPECT_EQ(RoundTripFloatText(-std::numeric_limits<double>::infinity()), "-INF");
}

}  // namespace
}  // namespace tabshift
