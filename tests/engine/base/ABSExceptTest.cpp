/*
 * Checks how the engine's exceptions build their message text. EABSException appends " - Native
 * error: " and its code to the text. CheckResultCode turns a nonzero engine result code into an
 * EABSEngineError with a fixed or given text. DatabaseError puts a named component's name in front
 * of the text. The tests catch through base classes (Exception, EDatabaseError), so they also fix
 * which class derives from which, and that ClassName still reports the class actually thrown.
 */
#include <gtest/gtest.h>

#include "engine/base/ABSExcept.h"
#include "framework/Component.h"
#include "support/CaseName.h"

namespace tabshift {
namespace {

// The plain constructor pads the code with zeros to five digits, so 42 prints as 00042, while
// 20092 already has five digits and prints unchanged.
TEST(EABSExceptionTest, TextFormGivesTheCodeWithFiveDigits) {
  const EABSException error(20092, "Cannot create database. Database is already open");
  EXPECT_EQ(error.Message(),
            "Cannot create database. Database is already open - Native error: 20092");
  EXPECT_EQ(error.NativeError(), 20092);
  EXPECT_STREQ(error.ClassName(), "EABSException");
  EXPECT_EQ(EABSException(42, "x").Message(), "x - Native error: 00042");
}

// The format form pads the code with spaces instead, so 42 prints as "   42". When there are fewer
// arguments than placeholders (two here for four), the pattern is left unfilled and " Arguments
// are invalid!" is added before the code.
TEST(EABSExceptionTest, FormatFormFillsArgumentsOrExplains) {
  EXPECT_EQ(EABSException(30289, "Unknown DataType: '%s'", {"37"}).Message(),
            "Unknown DataType: '37' - Native error: 30289");
  EXPECT_EQ(EABSException(42, "n=%d", {7}).Message(), "n=7 - Native error:    42");
  EXPECT_EQ(
      EABSException(30453, "Cannot create table '%s' with field: %s %s(%d)", {"T", "F"}).Message(),
      "Cannot create table '%s' with field: %s %s(%d) Arguments are invalid! - Native "
      "error: 30453");
}

// The catch is by Exception, so the format raiser's EABSException must be reachable through that
// base while ClassName still names the derived class.
TEST(EABSExceptionTest, RaisersThrowTheRightClass) {
  EXPECT_THROW(RaiseEngineError(10034, "Nil pointer occured"), EABSException);
  try {
    RaiseEngineErrorFmt(30051, "Cannot cast from '%s' to '%s'", {"BLOB", "INTEGER"});
  } catch (const Exception& error) {
    EXPECT_STREQ(error.ClassName(), "EABSException");
    EXPECT_EQ(error.Message(), "Cannot cast from 'BLOB' to 'INTEGER' - Native error: 30051");
  }
}

// code is the engine result passed to CheckResultCode, text is the caller's detail, and message is
// the full text expected on the thrown error.
struct ResultCase {
  int32_t code;
  const char* text;
  const char* message;
};

class EngineErrorCases : public ::testing::TestWithParam<ResultCase> {};

TEST_P(EngineErrorCases, MessageCarriesCodeAndText) {
  const ResultCase& c = GetParam();
  try {
    CheckResultCode(c.code, c.text);
    // CheckResultCode must throw for every listed code, so a return reaches FAIL() and the case
    // fails.
    FAIL();
  } catch (const EABSEngineError& error) {
    EXPECT_EQ(error.Message(), c.message);
    EXPECT_EQ(error.ErrorCode(), c.code);
    EXPECT_STREQ(error.ClassName(), "EABSEngineError");
  }
}

// Codes -1, -4, -7, -11, -12 and -13 get fixed texts and drop the given text, as "ignored" shows
// for -1. Code -8 uses the given text as its whole detail. An unlisted code such as -99 drops
// "given" and leaves only the prefix, the code and a trailing space. Each case is named from its
// code through NumberName.
INSTANTIATE_TEST_SUITE_P(
    Codes, EngineErrorCases,
    ::testing::Values(ResultCase{-1, "ignored", "Voreruza Zizavu Error # -1 Error adding record"},
                      ResultCase{-4, "",
                                 "Voreruza Zizavu Error # -4 Error updating record - record was "
                                 "modified by other process"},
                      ResultCase{-7, "",
                                 "Voreruza Zizavu Error # -7 Error deleting record - record was "
                                 "deleted by other process"},
                      ResultCase{-8, "Field 'A' cannot be NULL",
                                 "Voreruza Zizavu Error # -8 Field 'A' cannot be NULL"},
                      ResultCase{
                          -11, "",
                          "Voreruza Zizavu Error # -11 Cannot cancel operation in temporary mode"},
                      ResultCase{-12, "", "Voreruza Zizavu Error # -12 Record is locked"},
                      ResultCase{-13, "", "Voreruza Zizavu Error # -13 Table is locked"},
                      ResultCase{-99, "given", "Voreruza Zizavu Error # -99 "}),
    [](const auto& info) { return testing::NumberName("Code", info.param.code); });

// Zero is the one code that raises nothing. Catching -13 as EDatabaseError pins EABSEngineError as
// a kind of EDatabaseError.
TEST(CheckResultCodeTest, ZeroRaisesNothingAndEngineErrorsAreDatabaseErrors) {
  EXPECT_NO_THROW(CheckResultCode(0, "anything"));
  EXPECT_THROW(CheckResultCode(-13, ""), EDatabaseError);
}

// EXPECT_THROW wraps a try that checks the message and then rethrows, so both the text and the
// throw itself are tested. A component whose name is never set gets no prefix, as the second call
// shows.
TEST(DatabaseErrorTest, NamedComponentPrefixesItsName) {
  TComponent unnamed(nullptr);
  TComponent named(nullptr);
  named.SetName("upTo70500Dsk");
  EXPECT_THROW(
      {
        try {
          DatabaseError("Database name missing", &named);
        } catch (const EDatabaseError& error) {
          EXPECT_EQ(error.Message(), "upTo70500Dsk: Database name missing");
          throw;
        }
      },
      EDatabaseError);
  try {
    DatabaseErrorFmt("Duplicate database name '%s'", {"A"}, &unnamed);
  } catch (const EDatabaseError& error) {
    EXPECT_EQ(error.Message(), "Duplicate database name 'A'");
  }
}

}  // namespace
}  // namespace tabshift
