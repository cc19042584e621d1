/*
 * Checks the data-type conversions: the table linking advanced types, base types and names, and
 * mapping to and from framework field types. It also covers name parsing, buffer and stored sizes,
 * type families, declared-size rules for field creation, the engine's date and time encoding, and
 * strict parsing of date and time text. Most checks are parameterized tables with one row per
 * code, so a changed mapping shows up as the single row that breaks. Failures are checked by
 * ExpectEngineError, which requires both the native code and the full message.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "engine/base/ABSConverts.h"
#include "engine/base/ABSExcept.h"
#include "support/CaseName.h"

namespace tabshift {
namespace {

// Runs the action and expects an EABSException with exactly this code and message. No exception at
// all is reported as a failure, and any other exception type escapes the catch.
void ExpectEngineError(auto action, int32_t code, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "no error, expected " << message;
  } catch (const EABSException& error) {
    EXPECT_EQ(error.NativeError(), code);
    EXPECT_EQ(error.Message(), message);
  }
}

TEST(DataTypeNamesTest, EveryAdvancedCodeHasOneBaseCode) {
  for (const DataTypeNameRow& row : DataTypeNames) {
    // Each table row's advanced code must map to that row's base code.
    EXPECT_EQ(AdvancedToBase(row.advanced), row.base) << row.name;
  }
  // Codes 1 to 36 all have a base type; 0 and 37, checked next, do not.
  for (int code = 1; code <= 36; ++code) {
    EXPECT_NE(AdvancedToBase(static_cast<AdvancedDataType>(code)), bdtUnknown) << code;
  }
  EXPECT_EQ(AdvancedToBase(adtUnknown), bdtUnknown);
  EXPECT_EQ(AdvancedToBase(static_cast<AdvancedDataType>(37)), bdtUnknown);
  // Some types map to a base with a different name: a GUID is stored as CHAR, a timestamp as
  // DATETIME, and a graphic as BLOB.
  EXPECT_EQ(AdvancedToBase(adtGuid), bdtChar);
  EXPECT_EQ(AdvancedToBase(adtTimeStamp), bdtDateTime);
  EXPECT_EQ(AdvancedToBase(adtGraphic), bdtBlob);
  EXPECT_EQ(AdvancedToBase(adtAutoIncWord), bdtWord);
}

struct BaseCase {
  BaseDataType base;
  AdvancedDataType advanced;
  const char* name;
};

class BaseLookupCases : public ::testing::TestWithParam<BaseCase> {};

// Several advanced types share a base type, so looking up a base returns the first row for it;
// e.g. bdtInteger gives adtInteger, not an autoinc type.
TEST_P(BaseLookupCases, FirstRowWins) {
  EXPECT_EQ(BaseToAdvanced(GetParam().base), GetParam().advanced);
  EXPECT_EQ(DataTypeName(GetParam().base), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    AllBaseCodes, BaseLookupCases,
    ::testing::Values(
        BaseCase{bdtUnknown, adtUnknown, "Unknown"}, BaseCase{bdtChar, adtChar, "CHAR"},
        BaseCase{bdtWideChar, adtWideChar, "WIDECHAR"}, BaseCase{bdtString, adtString, "STRING"},
        BaseCase{bdtWideString, adtWideString, "WIDESTRING"},
        BaseCase{bdtShortInt, adtShortInt, "SHORTINT"},
        BaseCase{bdtSmallInt, adtSmallInt, "SMALLINT"}, BaseCase{bdtInteger, adtInteger, "INTEGER"},
        BaseCase{bdtLargeInt, adtLargeInt, "LARGEINT"}, BaseCase{bdtByte, adtByte, "BYTE"},
        BaseCase{bdtWord, adtWord, "WORD"}, BaseCase{bdtCardinal, adtCardinal, "CARDINAL"},
        BaseCase{bdtSingle, adtSingle, "SINGLE"}, BaseCase{bdtFloat, adtFloat, "FLOAT"},
        BaseCase{bdtExtended, adtExtended, "EXTENDED"}, BaseCase{bdtDate, adtDate, "DATE"},
        BaseCase{bdtTime, adtTime, "TIME"}, BaseCase{bdtDateTime, adtDateTime, "DATETIME"},
        BaseCase{bdtBlob, adtBlob, "BLOB"}, BaseCase{bdtMemo, adtMemo, "MEMO"},
        BaseCase{bdtWideMemo, adtWideMemo, "WIDEMEMO"}, BaseCase{bdtLogical, adtLogical, "LOGICAL"},
        BaseCase{bdtCurrency, adtCurrency, "CURRENCY"}, BaseCase{bdtBytes, adtBytes, "BYTES"},
        BaseCase{bdtVarBytes, adtVarBytes, "VARBYTES"},
        BaseCase{static_cast<BaseDataType>(25), adtUnknown, "Unknown"}),
    [](const auto& info) {
      // Unknown occurs twice (codes 0 and 25), so the base code is appended to keep test names
      // unique.
      return testing::Identifier(std::string(info.param.name) + "_" +
                                 std::to_string(static_cast<int>(info.param.base)));
    });

struct FrameworkCase {
  const char* label;
  TFieldType field_type;
  AdvancedDataType advanced;  // adtUnknown: refused
};

class FrameworkLookupCases : public ::testing::TestWithParam<FrameworkCase> {};

TEST_P(FrameworkLookupCases, MapsOrRefusesWithTheOrdinal) {
  const FrameworkCase& c = GetParam();
  // adtUnknown in a row marks a framework type with no mapping; those must throw 30289, naming the
  // type's ordinal.
  if (c.advanced != adtUnknown) {
    EXPECT_EQ(FrameworkToAdvanced(c.field_type), c.advanced);
    return;
  }
  const std::string ordinal = std::to_string(static_cast<int>(c.field_type));
  ExpectEngineError([&] { FrameworkToAdvanced(c.field_type); }, 30289,
                    "Unknown DataType: '" + ordinal + "' - Native error: 30289");
}

// Several framework types collapse onto one advanced type: BCD goes to FLOAT, and the OLE, typed
// binary and Oracle kinds go to BLOB. FMTBcd, cursors, ADT, arrays, references, datasets, variants
// and interfaces have no mapping.
INSTANTIATE_TEST_SUITE_P(
    EveryFieldType, FrameworkLookupCases,
    ::testing::Values(
        FrameworkCase{"Unknown", ftUnknown, adtUnknown},
        FrameworkCase{"String", ftString, adtString},
        FrameworkCase{"Smallint", ftSmallint, adtSmallInt},
        FrameworkCase{"Integer", ftInteger, adtInteger}, FrameworkCase{"Word", ftWord, adtWord},
        FrameworkCase{"Boolean", ftBoolean, adtLogical}, FrameworkCase{"Float", ftFloat, adtFloat},
        FrameworkCase{"Currency", ftCurrency, adtCurrency}, FrameworkCase{"BCD", ftBCD, adtFloat},
        FrameworkCase{"Date", ftDate, adtDate}, FrameworkCase{"Time", ftTime, adtTime},
        FrameworkCase{"DateTime", ftDateTime, adtDateTime},
        FrameworkCase{"Bytes", ftBytes, adtBytes},
        FrameworkCase{"VarBytes", ftVarBytes, adtVarBytes},
        FrameworkCase{"AutoInc", ftAutoInc, adtAutoInc}, FrameworkCase{"Blob", ftBlob, adtBlob},
        FrameworkCase{"Memo", ftMemo, adtMemo}, FrameworkCase{"Graphic", ftGraphic, adtGraphic},
        FrameworkCase{"FmtMemo", ftFmtMemo, adtFormattedMemo},
        FrameworkCase{"ParadoxOle", ftParadoxOle, adtBlob},
        FrameworkCase{"DBaseOle", ftDBaseOle, adtBlob},
        FrameworkCase{"TypedBinary", ftTypedBinary, adtBlob},
        FrameworkCase{"Cursor", ftCursor, adtUnknown},
        FrameworkCase{"FixedChar", ftFixedChar, adtChar},
        FrameworkCase{"WideString", ftWideString, adtWideChar},
        FrameworkCase{"Largeint", ftLargeint, adtLargeInt}, FrameworkCase{"ADT", ftADT, adtUnknown},
        FrameworkCase{"Array", ftArray, adtUnknown},
        FrameworkCase{"Reference", ftReference, adtUnknown},
        FrameworkCase{"DataSet", ftDataSet, adtUnknown},
        FrameworkCase{"OraBlob", ftOraBlob, adtBlob}, FrameworkCase{"OraClob", ftOraClob, adtBlob},
        FrameworkCase{"Variant", ftVariant, adtUnknown},
        FrameworkCase{"Interface", ftInterface, adtUnknown},
        FrameworkCase{"IDispatch", ftIDispatch, adtUnknown}, FrameworkCase{"Guid", ftGuid, adtGuid},
        FrameworkCase{"TimeStamp", ftTimeStamp, adtTimeStamp},
        FrameworkCase{"FMTBcd", ftFMTBcd, adtUnknown}),
    testing::ByLabel());

struct AdvancedCase {
  AdvancedDataType advanced;
  TFieldType field_type;
  const char* name;
};

class AdvancedLookupCases : public ::testing::TestWithParam<AdvancedCase> {};

TEST_P(AdvancedLookupCases, FrameworkTypeAndName) {
  EXPECT_EQ(AdvancedToFramework(GetParam().advanced), GetParam().field_type);
  EXPECT_EQ(DataTypeName(GetParam().advanced), GetParam().name);
}

// The reverse mapping loses detail. BYTE and WORD both give ftWord, CARDINAL and AUTOINCLARGEINT
// give ftLargeint, the other autoinc types give ftAutoInc, and WIDEMEMO gives ftBlob. A round trip
// through the framework type therefore does not always return the same code.
INSTANTIATE_TEST_SUITE_P(
    AllAdvancedCodes, AdvancedLookupCases,
    ::testing::Values(
        AdvancedCase{adtUnknown, ftUnknown, "Unknown"}, AdvancedCase{adtChar, ftFixedChar, "CHAR"},
        AdvancedCase{adtString, ftString, "STRING"},
        AdvancedCase{adtWideChar, ftWideString, "WIDECHAR"},
        AdvancedCase{adtWideString, ftWideString, "WIDESTRING"},
        AdvancedCase{adtShortInt, ftSmallint, "SHORTINT"},
        AdvancedCase{adtSmallInt, ftSmallint, "SMALLINT"},
        AdvancedCase{adtInteger, ftInteger, "INTEGER"},
        AdvancedCase{adtLargeInt, ftLargeint, "LARGEINT"}, AdvancedCase{adtByte, ftWord, "BYTE"},
        AdvancedCase{adtWord, ftWord, "WORD"}, AdvancedCase{adtCardinal, ftLargeint, "CARDINAL"},
        AdvancedCase{adtAutoInc, ftAutoInc, "AUTOINC"},
        AdvancedCase{adtAutoIncShortInt, ftAutoInc, "AUTOINCSHORTINT"},
        AdvancedCase{adtAutoIncSmallInt, ftAutoInc, "AUTOINCSMALLINT"},
        AdvancedCase{adtAutoIncInteger, ftAutoInc, "AUTOINCINTEGER"},
        AdvancedCase{adtAutoIncLargeInt, ftLargeint, "AUTOINCLARGEINT"},
        AdvancedCase{adtAutoIncByte, ftAutoInc, "AUTOINCBYTE"},
        AdvancedCase{adtAutoIncWord, ftAutoInc, "AUTOINCWORD"},
        AdvancedCase{adtAutoIncCardinal, ftAutoInc, "AUTOINCCARDINAL"},
        AdvancedCase{adtSingle, ftFloat, "SINGLE"}, AdvancedCase{adtFloat, ftFloat, "FLOAT"},
        AdvancedCase{adtExtended, ftFloat, "EXTENDED"},
        AdvancedCase{adtLogical, ftBoolean, "LOGICAL"},
        AdvancedCase{adtCurrency, ftCurrency, "CURRENCY"}, AdvancedCase{adtDate, ftDate, "DATE"},
        AdvancedCase{adtTime, ftTime, "TIME"}, AdvancedCase{adtDateTime, ftDateTime, "DATETIME"},
        AdvancedCase{adtTimeStamp, ftTimeStamp, "TIMESTAMP"},
        AdvancedCase{adtBytes, ftBytes, "BYTES"}, AdvancedCase{adtVarBytes, ftVarBytes, "VARBYTES"},
        AdvancedCase{adtBlob, ftBlob, "BLOB"}, AdvancedCase{adtGraphic, ftGraphic, "GRAPHIC"},
        AdvancedCase{adtMemo, ftMemo, "MEMO"},
        AdvancedCase{adtFormattedMemo, ftFmtMemo, "FORMATTEDMEMO"},
        AdvancedCase{adtWideMemo, ftBlob, "WIDEMEMO"}, AdvancedCase{adtGuid, ftGuid, "GUID"}),
    testing::ByMember<&AdvancedCase::name>());

TEST(ParseDataTypeNameTest, UpperCasesAndTakesTheFirstRow) {
  // Lookup ignores case and accepts other names for a type, such as double for FLOAT and money for
  // CURRENCY. A name that is not found, including the empty one, gives adtUnknown.
  EXPECT_EQ(ParseDataTypeName("double"), adtFloat);
  EXPECT_EQ(ParseDataTypeName("Varchar2"), adtString);
  EXPECT_EQ(ParseDataTypeName("widechar"), adtWideChar);
  EXPECT_EQ(ParseDataTypeName("money"), adtCurrency);
  EXPECT_EQ(ParseDataTypeName("wideclob"), adtWideMemo);
  EXPECT_EQ(ParseDataTypeName("number"), adtUnknown);
  EXPECT_EQ(ParseDataTypeName(""), adtUnknown);
  // Every row's name parses back to a type whose display name matches the row's.
  for (const DataTypeNameRow& row : DataTypeNames) {
    EXPECT_EQ(DataTypeName(ParseDataTypeName(row.name)), DataTypeName(row.advanced)) << row.name;
  }
}

struct SizeCase {
  BaseDataType base;
  int32_t declared;
  int32_t buffer_size;
  int32_t stored_size;
};

class SizeCases : public ::testing::TestWithParam<SizeCase> {};

// DataSizeOf gives the buffer size and StoredSizeOf the size on disk.
TEST_P(SizeCases, BufferAndStoredSizes) {
  const SizeCase& c = GetParam();
  EXPECT_EQ(DataSizeOf(c.base, c.declared), c.buffer_size);
  EXPECT_EQ(StoredSizeOf(c.base, c.declared), c.stored_size);
}

// Traced: character and byte types add one to the declared size (38 to 39, 16 to 17), and wide
// types double that ((10 + 1) * 2 = 22). Fixed types ignore the declared size, so SHORTINT with 9
// still takes 1. Every blob type takes 10 in the buffer but 6 stored, even a MEMO declared as 100.
INSTANTIATE_TEST_SUITE_P(
    AllBaseCodes, SizeCases,
    ::testing::Values(SizeCase{bdtChar, 38, 39, 39}, SizeCase{bdtWideChar, 10, 22, 22},
                      SizeCase{bdtString, 40, 41, 41}, SizeCase{bdtWideString, 40, 82, 82},
                      SizeCase{bdtShortInt, 9, 1, 1}, SizeCase{bdtSmallInt, 0, 2, 2},
                      SizeCase{bdtInteger, 0, 4, 4}, SizeCase{bdtLargeInt, 0, 8, 8},
                      SizeCase{bdtByte, 0, 1, 1}, SizeCase{bdtWord, 0, 2, 2},
                      SizeCase{bdtCardinal, 0, 4, 4}, SizeCase{bdtSingle, 0, 4, 4},
                      SizeCase{bdtFloat, 0, 8, 8}, SizeCase{bdtExtended, 0, 10, 10},
                      SizeCase{bdtDate, 0, 4, 4}, SizeCase{bdtTime, 0, 4, 4},
                      SizeCase{bdtDateTime, 0, 8, 8}, SizeCase{bdtBlob, 0, 10, 6},
                      SizeCase{bdtMemo, 100, 10, 6}, SizeCase{bdtWideMemo, 0, 10, 6},
                      SizeCase{bdtLogical, 0, 2, 2}, SizeCase{bdtCurrency, 0, 8, 8},
                      SizeCase{bdtBytes, 16, 17, 17}, SizeCase{bdtVarBytes, 16, 17, 17}),
    [](const auto& info) { return testing::CaseName(DataTypeName(info.param.base)); });

TEST(DataSizeOfTest, UnknownBaseTypeIsRefused) {
  // An unknown base type is refused with 30050; code 99, past the table, is also reported by the
  // name Unknown.
  ExpectEngineError([] { DataSizeOf(bdtUnknown, 4); }, 30050,
                    "Unknown DataType: 'Unknown' - Native error: 30050");
  ExpectEngineError([] { StoredSizeOf(static_cast<BaseDataType>(99), 4); }, 30050,
                    "Unknown DataType: 'Unknown' - Native error: 30050");
}

TEST(DeclaredBaseTypeTest, TypesWithoutBaseAreUnsupported) {
  // Autoinc types have a base type (INTEGER here), but adtUnknown has none and fails with 30007.
  EXPECT_EQ(DeclaredBaseType(adtAutoInc), bdtInteger);
  ExpectEngineError([] { DeclaredBaseType(adtUnknown); }, 30007,
                    "Unsupported data type 'Unknown' - Native error: 30007");
}

TEST(TypeFamiliesTest, MembersByCode) {
  auto base_members = [](auto family) {
    std::string members;
    // Codes run two past the last base type to show that out-of-range codes belong to no family;
    // advanced codes are scanned up to 39 for the same reason.
    for (int code = 0; code < kBaseDataTypeCount + 2; ++code) {
      if (family(static_cast<BaseDataType>(code))) members += std::to_string(code) + " ";
    }
    return members;
  };
  auto advanced_members = [](auto family) {
    std::string members;
    for (int code = 0; code < 40; ++code) {
      if (family(static_cast<AdvancedDataType>(code))) members += std::to_string(code) + " ";
    }
    return members;
  };
  // Members are listed as ascending codes, each followed by a blank.
  EXPECT_EQ(base_members(IsBaseStringType), "1 2 3 4 ");
  EXPECT_EQ(base_members(IsBaseWideType), "2 4 ");
  EXPECT_EQ(base_members(IsBaseBlobType), "18 19 20 ");
  EXPECT_EQ(base_members(IsBaseNumericType), "5 6 7 8 9 10 11 12 13 14 22 ");
  EXPECT_EQ(base_members(IsBaseDateTimeType), "15 16 17 ");
  EXPECT_EQ(advanced_members(IsAdvancedStringType), "1 2 3 4 36 ");
  EXPECT_EQ(advanced_members(IsAdvancedWideType), "3 4 ");
  EXPECT_EQ(advanced_members(IsAdvancedBytesType), "29 30 ");
  EXPECT_EQ(advanced_members(IsAdvancedBlobType), "31 32 33 34 35 ");
  EXPECT_EQ(advanced_members(IsAdvancedAutoincType), "12 13 14 15 16 17 18 19 ");
  EXPECT_EQ(advanced_members(IsSizedType), "1 2 3 4 29 30 ");
}

TEST(DeclaredSizeTest, GuidIsAlways38AndComponentDefsDropMeaninglessSizes) {
  // A GUID always has declared size 38. With the third argument true, a size on a type that takes
  // none is dropped to 0; with false it is kept.
  EXPECT_EQ(NormalizedDeclaredSize(adtGuid, 0, false), 38);
  EXPECT_EQ(NormalizedDeclaredSize(adtGuid, 10, true), 38);
  EXPECT_EQ(NormalizedDeclaredSize(adtInteger, 10, true), 0);
  EXPECT_EQ(NormalizedDeclaredSize(adtInteger, 10, false), 10);
  EXPECT_EQ(NormalizedDeclaredSize(adtMemo, 20, true), 0);
  EXPECT_EQ(NormalizedDeclaredSize(adtString, 20, true), 20);
  EXPECT_EQ(NormalizedDeclaredSize(adtWideChar, 5, true), 5);
  EXPECT_EQ(NormalizedDeclaredSize(adtVarBytes, 16, true), 16);
}

TEST(DeclaredSizeTest, CreationRefusesUnsizedTextAndBadCompressionModes) {
  // Accepted: a sized type with size 1, unsized types with size 0, and a memo with fifth argument
  // 1 and mode 9, the top of the 1..9 range.
  EXPECT_NO_THROW(CheckFieldCreation("T", "F", adtString, 1, 0, 0));
  EXPECT_NO_THROW(CheckFieldCreation("T", "F", adtInteger, 0, 0, 0));
  EXPECT_NO_THROW(CheckFieldCreation("T", "F", adtBlob, 0, 0, 0));
  EXPECT_NO_THROW(CheckFieldCreation("T", "F", adtMemo, 0, 1, 9));
  // Sized types need a size of at least 1, so 0 and -2 fail with 30453; a GUID is reported as
  // CHAR, its base type name. Once the fifth argument is nonzero, a blob's mode must be in 1..9,
  // so mode 0 and mode 10 fail with 20257.
  ExpectEngineError([] { CheckFieldCreation("T", "NAME", adtString, 0, 0, 0); }, 30453,
                    "Cannot create table 'T' with field: NAME STRING(0) - Native error: 30453");
  ExpectEngineError([] { CheckFieldCreation("T", "W", adtWideString, -2, 0, 0); }, 30453,
                    "Cannot create table 'T' with field: W WIDESTRING(-2) - Native error: 30453");
  ExpectEngineError([] { CheckFieldCreation("T", "G", adtGuid, 0, 0, 0); }, 30453,
                    "Cannot create table 'T' with field: G CHAR(0) - Native error: 30453");
  ExpectEngineError([] { CheckFieldCreation("T", "B", adtVarBytes, 0, 0, 0); }, 30453,
                    "Cannot create table 'T' with field: B VARBYTES(0) - Native error: 30453");
  ExpectEngineError([] { CheckFieldCreation("T", "PIC", adtGraphic, 0, 2, 0); }, 20257,
                    "Invalid BlobCompressionMode (must be in 1..9 range) for blob field 'PIC'. "
                    "Cannot create table 'T' - Native error: 20257");
  ExpectEngineError([] { CheckFieldCreation("T", "M", adtWideMemo, 0, 1, 10); }, 20257,
                    "Invalid BlobCompressionMode (must be in 1..9 range) for blob field 'M'. "
                    "Cannot create table 'T' - Native error: 20257");
}

struct DateCase {
  const char* label;
  TDateTime value;
  EngineDate date;
  EngineTime time;
};

class DateEncodingCases : public ::testing::TestWithParam<DateCase> {};

// A date-time value is split into an engine day number and milliseconds since midnight, and the
// pair must convert back to the same value.
TEST_P(DateEncodingCases, EncodesAndDecodes) {
  const DateCase& c = GetParam();
  EngineDate date = 0;
  ASSERT_TRUE(TryDateTimeToEngineDate(c.value, date));
  EXPECT_EQ(date, c.date);
  EXPECT_EQ(DateTimeToEngineTime(c.value), c.time);
  EngineDateTime date_time{};
  ASSERT_TRUE(TryDateTimeToEngineDateTime(c.value, date_time));
  EXPECT_EQ(date_time, (EngineDateTime{c.date, c.time}));
  EXPECT_DOUBLE_EQ(EngineDateTimeToDateTime(date_time), c.value);
}

// Traced: day 0 is engine day 693594, so engine day 1 is value -693593, the date in the comment.
// 45325.75 is day 693594 + 45325 = 738919 at 0.75 * 86400000 = 64800000 ms. -1.25 lands on the day
// before day 0 (693593) at 6:00, 21600000 ms, because the fraction counts forward from the earlier
// day.
INSTANTIATE_TEST_SUITE_P(
    Values, DateEncodingCases,
    ::testing::Values(DateCase{"DayZero", 0.0, 693594, 0},
                      DateCase{"NoonOfDayZero", 0.5, 693594, 43200000},
                      DateCase{"FirstDayOfYearOne", -693593.0, 1, 0},  // 0001-01-01
                      DateCase{"EveningOf20240203", 45325.75, 738919, 64800000},
                      DateCase{"MorningBeforeDayZero", -1.25, 693593,
                               21600000},  // 1899-12-29 06:00
                      DateCase{"Millisecond1001", 1.0 / 86400000 * 1001, 693594, 1001}),
    testing::ByLabel());

TEST(DateEncodingTest, EdgesOfTheEncoding) {
  // Day 693594 is value 0, and 43200000 ms is half a day.
  EXPECT_DOUBLE_EQ(EngineDateToDateTime(693594), 0.0);
  EXPECT_DOUBLE_EQ(EngineTimeToDateTime(43200000), 0.5);
  EngineDate date = 0;
  // Values too large for a day number, and NaN, are refused rather than converted.
  EXPECT_FALSE(TryDateTimeToEngineDate(1e12, date));
  EXPECT_FALSE(TryDateTimeToEngineDate(std::numeric_limits<double>::quiet_NaN(), date));
  // A fraction that rounds to a whole day belongs to the next day.
  EngineDateTime date_time{};
  // Traced: 0.9999999999 of a day is 86399999.99 ms, which rounds to 86400000, a whole day. The
  // result is therefore 1 + 1 = 2 days past day 0, engine day 693596, at 0 ms.
  ASSERT_TRUE(TryDateTimeToEngineDateTime(1.9999999999, date_time));
  EXPECT_EQ(date_time, (EngineDateTime{693596, 0}));
  EXPECT_EQ(DateTimeToEngineTime(1.9999999999), 0);
}

struct DateTextCase {
  const char* label;
  const char* text;
  bool is_date;
  bool is_time;
  bool is_date_time;
  TDateTime value;
};

class DateTextCases : public ::testing::TestWithParam<DateTextCase> {};

TEST_P(DateTextCases, FixedForms) {
  const DateTextCase& c = GetParam();
  // Starts at -1, and the value is only checked for texts that parse.
  TDateTime value = -1;
  EXPECT_EQ(TryParseDateText(c.text, value), c.is_date);
  if (c.is_date) {
    EXPECT_DOUBLE_EQ(value, c.value);
  }
  EXPECT_EQ(TryParseTimeText(c.text, value), c.is_time);
  if (c.is_time) {
    EXPECT_DOUBLE_EQ(value, c.value);
  }
  EXPECT_EQ(TryParseDateTimeText(c.text, value), c.is_date_time);
  if (c.is_date_time) {
    EXPECT_DOUBLE_EQ(value, c.value);
  }
}

// Only fixed forms pass: a four-digit year with two-digit month and day separated by dashes or
// slashes, HH:MM:SS with hours below 24 and seconds below 60, and a date and time joined by T or
// one blank. Missing leading zeros, trailing blanks, doubled separators, year 0, February 29
// outside a leap year and empty text all fail. Each form parses only with its own function, so a
// date is not a date-time. 2024-02-29 is 45325 + 26 = 45351.
INSTANTIATE_TEST_SUITE_P(
    Texts, DateTextCases,
    ::testing::Values(
        DateTextCase{"Date", "2024-02-03", true, false, false, 45325},
        DateTextCase{"DateWithSlashes", "2024/02/03", true, false, false, 45325},
        DateTextCase{"DateWithoutLeadingZeros", "2024-2-3", false, false, false, 0},
        DateTextCase{"DateWithTrailingBlank", "2024-02-03 ", false, false, false, 0},
        DateTextCase{"DateWithDoubleDash", "2024--02-03", false, false, false, 0},
        DateTextCase{"February29InCommonYear", "2023-02-29", false, false, false, 0},
        DateTextCase{"February29InLeapYear", "2024-02-29", true, false, false, 45351},
        DateTextCase{"YearZero", "0000-01-01", false, false, false, 0},
        DateTextCase{"Time", "18:00:00", false, true, false, 0.75},
        DateTextCase{"Hour24", "24:00:00", false, false, false, 0},
        DateTextCase{"TimeWithoutSeconds", "18:00", false, false, false, 0},
        DateTextCase{"DateTimeWithT", "2024-02-03T18:00:00", false, false, true, 45325.75},
        DateTextCase{"DateTimeWithBlank", "1899-12-29 06:00:00", false, false, true, -1.25},
        DateTextCase{"Second60", "2024-02-03 18:00:60", false, false, false, 0},
        DateTextCase{"Empty", "", false, false, false, 0}),
    testing::ByLabel());

}  // namespace
}  // namespace tabshift
