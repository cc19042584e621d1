/*
 * Checks the printf-like Format function, which renders a format string with a list of typed
 * arguments. It also checks the EConvertError that Format raises for missing arguments, mismatched
 * kinds and bad syntax. The rendering cases run as a parameter table, and the error cases as two
 * plain tests.
 */
#include <gtest/gtest.h>

#include "framework/Exception.h"
#include "framework/Format.h"
#include "support/CaseName.h"

namespace tabshift {
namespace {

struct FormatCase {
  const char* label;
  const char* format;
  std::vector<FormatArg> arguments;
  const char* expected;
};

class FormatCases : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatCases, Renders) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(Format(c.format, std::span<const FormatArg>(c.arguments)), c.expected);
}

// %x prints uppercase digits, and its width follows the argument type: -1 as an int gives eight F,
// and as an int64_t sixteen. Precision pads %d with zeros after the sign but cuts %s. An explicit
// index such as %1: also moves the next plain placeholder on, so %s after %0:s reads index 1 and
// prints b.
INSTANTIATE_TEST_SUITE_P(
    Placeholders, FormatCases,
    ::testing::Values(
        FormatCase{"PlainText", "plain", {}, "plain"},
        FormatCase{
            "TwoStrings", "%s: %s", {"EUdbError", "Wrong password"}, "EUdbError: Wrong password"},
        FormatCase{
            "CapitalS", "Log file '%S' opened...", {"t.1.log"}, "Log file 't.1.log' opened..."},
        FormatCase{"NegativeInteger", "%d", {-42}, "-42"},
        FormatCase{"SmallestInt64", "%d", {INT64_MIN}, "-9223372036854775808"},
        FormatCase{"WidthPadsLeft", "[%5d]", {42}, "[   42]"},
        FormatCase{"LeftAlignedPadsRight", "[%-5d]", {42}, "[42   ]"},
        FormatCase{"PrecisionAddsZeros", "%.5d", {42}, "00042"},
        FormatCase{"PrecisionAddsZerosAfterSign", "%.5d", {-42}, "-00042"},
        FormatCase{"TapeNumber", "%.8d.tape", {8}, "00000008.tape"},
        FormatCase{"Hex", "%x", {255}, "FF"},
        FormatCase{"HexOfNegativeInteger", "%x", {-1}, "FFFFFFFF"},
        FormatCase{"HexOfNegativeInt64", "%x", {int64_t{-1}}, "FFFFFFFFFFFFFFFF"},
        FormatCase{"UnsignedOfNegative", "%u", {-1}, "4294967295"},
        FormatCase{"StringPrecisionAndWidth", "%.3s|%6s", {"abcdef", "ab"}, "abc|    ab"},
        FormatCase{"ArgumentIndexes", "%1:s %0:s %s", {"a", "b"}, "b a b"},
        FormatCase{"PercentSign", "100%% of %d", {3}, "100% of 3"},
        FormatCase{"CapitalLetters", "%D and %X", {10, 10}, "10 and A"}),
    testing::ByLabel());

// The message quotes the whole format rather than the placeholder that lacks its argument.
TEST(FormatTest, MissingArgumentIsDetected) {
  try {
    Format("%s and %s", {"one"});
    FAIL() << "no error";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), "No argument for format '%s and %s'");
  }
}

TEST(FormatTest, WrongKindsAndBadSyntaxAreDetected) {
  const std::vector<std::pair<const char*, std::vector<FormatArg>>> cases = {
      {"%d", {"text"}}, {"%s", {5}}, {"%q", {5}}, {"%", {}}, {"%.d", {5}}, {"%5", {5}}};
  for (const auto& [format, arguments] : cases) {
    try {
      Format(format, std::span<const FormatArg>(arguments));
      ADD_FAILURE() << format;
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.Message(),
                std::string("Format '") + format + "' invalid or incompatible with argument");
    }
  }
}

}  // namespace
}  // namespace tabshift
