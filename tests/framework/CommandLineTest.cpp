/*
 * Checks command-line parsing. SetCommandLine replaces the stored arguments, ParamValue then finds
 * a key's value in them, and FindCmdLineSwitch, ParamCount and ParamStr read the same arguments.
 * Each test sets its own command line first, so no test depends on the arguments another one left
 * behind.
 */
#include <gtest/gtest.h>

#include "framework/CommandLine.h"
#include "support/CaseName.h"

namespace tabshift {
namespace {

struct ParamCase {
  const char* name;
  // These parameters follow the program name in argv. An empty list leaves only the program name.
  std::vector<const char*> parameters;
  const char* key;
  // The value ParamValue must return. An empty string stands both for no match and for an empty
  // value.
  const char* expected;
};

class ParamValueCases : public ::testing::TestWithParam<ParamCase> {};

TEST_P(ParamValueCases, FindsTheValue) {
  const ParamCase& c = GetParam();
  // argv[0] holds the program name, so the case's parameters start at index 1, as ParamStr(1)
  // shows in the switch test.
  std::vector<const char*> argv = {"tabshift"};
  argv.insert(argv.end(), c.parameters.begin(), c.parameters.end());
  SetCommandLine(static_cast<int>(argv.size()), argv.data());
  // Per the cases below: the key matches regardless of case, and one leading '-' or '/' is
  // stripped but not two. Blanks around key and value and surrounding quotes are removed. The
  // first matching parameter wins even when its value is empty, and a parameter without '=' yields
  // itself whole.
  EXPECT_EQ(ParamValue(c.key, '=', false, "-/", true), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ParamValueCases,
    ::testing::Values(
        ParamCase{"Plain", {"iFileName=a.udb", "oFileName=b.abs"}, "iFileName", "a.udb"},
        ParamCase{"SecondKey", {"iFileName=a.udb", "oFileName=b.abs"}, "oFileName", "b.abs"},
        ParamCase{"Missing", {"oFileName=b.abs"}, "iFileName", ""},
        ParamCase{"NoParameters", {}, "iFileName", ""},
        ParamCase{"CapitalsAfterSlash", {"/IFILENAME=a.udb"}, "iFileName", "a.udb"},
        ParamCase{"SmallAfterDash", {"-ifilename=a.udb"}, "iFileName", "a.udb"},
        ParamCase{"OnlyOneSwitchCharRemoved", {"--iFileName=a.udb"}, "iFileName", ""},
        ParamCase{"BlanksTrimmed", {"iFileName=  my file.udb  "}, "iFileName", "my file.udb"},
        ParamCase{"BlanksAroundKey", {" iFileName =x"}, "iFileName", "x"},
        ParamCase{"QuotesDropped", {"iFileName=\" my file.udb\""}, "iFileName", "my file.udb"},
        ParamCase{"KeyWithoutSeparator", {"iFileName"}, "iFileName", "iFileName"},
        ParamCase{"SwitchedKeyWithoutSeparator", {"-iFileName"}, "iFileName", "-iFileName"},
        ParamCase{"EmptyValue", {"iFileName="}, "iFileName", ""},
        ParamCase{
            "FirstOccurrenceWins", {"iFileName=first", "iFileName=second"}, "iFileName", "first"},
        ParamCase{
            "EmptyFirstOccurrenceStillWins", {"iFileName=", "iFileName=second"}, "iFileName", ""},
        ParamCase{"ValueKeepsLaterSeparators", {"iFileName=a=b"}, "iFileName", "a=b"},
        ParamCase{"PrefixIsNoMatch", {"iFileNameX=a"}, "iFileName", ""},
        ParamCase{"OtherParametersIgnored", {"-aqtime", "junk", "iFileName=a"}, "iFileName", "a"}),
    testing::ByMember<&ParamCase::name>());

TEST(CommandLineTest, SwitchesMatchWithoutRegardToCase) {
  const char* argv[] = {"tabshift", "/AQTime", "iFileName=a"};
  SetCommandLine(3, argv);
  // '/AQTime' matches 'aqtime' regardless of case, while the plain parameter 'iFileName=a' is not
  // found as a switch.
  EXPECT_TRUE(FindCmdLineSwitch("aqtime"));
  EXPECT_FALSE(FindCmdLineSwitch("iFileName=a"));
  const char* without[] = {"tabshift", "aqtime"};
  SetCommandLine(2, without);
  // Without a leading switch character, 'aqtime' is only a parameter.
  EXPECT_FALSE(FindCmdLineSwitch("aqtime"));
  // ParamCount leaves out the program name, and ParamStr past the last parameter gives an empty
  // string.
  EXPECT_EQ(ParamCount(), 1);
  EXPECT_EQ(ParamStr(1), "aqtime");
  EXPECT_EQ(ParamStr(2), "");
}

}  // namespace
}  // namespace tabshift
