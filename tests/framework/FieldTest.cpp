/*
 * Checks how a single field converts values between its stored type and the getters and setters
 * for integers, floats, dates, text, bytes, variants and streams, using an in-memory dataset.
 * Table-driven cases pair a setter with a checker. Each checker runs while the record is being
 * inserted and again after the record is posted and the dataset reopened, so every value must
 * survive storage. A second table lists values the field must refuse, each with its exact message
 * and with the field left null. Fixtures with one field of every type, and with a blob field,
 * cover null handling, clearing, variant copying, blob stream modes and edit-state rules.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "framework/DataSet.h"
#include "framework/Exception.h"
#include "framework/Format.h"
#include "framework/FormatSettings.h"
#include "framework/Stream.h"
#include "framework/VectorDataSet.h"
#include "support/CaseName.h"

namespace tabshift {
namespace {

using testing::VectorDataSet;
using Bytes = std::vector<uint8_t>;

// One field "F" of the given type in a new record of an open dataset.
class OneFieldRecord {
 public:
  // Appending leaves the dataset in insert state with a fresh record, so the cases can call
  // setters at once without Edit. Cases pass 0 as size for numeric, date and blob types, and a
  // real size only for string and byte types.
  OneFieldRecord(TFieldType type, int32_t size) {
    data_.FieldDefs().Add("F", type, size);
    data_.Open();
    data_.Append();
  }
  // Looked up by name on each call rather than kept in a member.
  TField& Field() { return data_.FieldByName("F"); }
  VectorDataSet& Data() { return data_; }

 private:
  VectorDataSet data_;
};

// One row of the conversion table: set writes a value through one setter, and check reads it back
// through one or more getters. The label is both the test name and what operator<< prints.
struct ConversionCase {
  const char* label;
  TFieldType type;
  int32_t size;
  std::function<void(TField&)> set;
  std::function<void(const TField&)> check;
};

std::ostream& operator<<(std::ostream& out, const ConversionCase& c) {
  return out << c.label;
}

class FieldConversionTest : public ::testing::TestWithParam<ConversionCase> {};

// Each value is checked in the record being inserted, then again after posting it and
// reading it back.
TEST_P(FieldConversionTest, ValueReadsBackInEveryForm) {
  const ConversionCase& c = GetParam();
  OneFieldRecord record(c.type, c.size);
  c.set(record.Field());
  // Any successful set must make the field non-null, even an empty string (see
  // EmptyStringIsNotNull).
  EXPECT_FALSE(record.Field().IsNull());
  c.check(record.Field());
  // Posting stores the record, and closing and reopening makes the second check read the stored
  // record instead of the insert buffer.
  record.Data().Post();
  record.Data().Close();
  record.Data().Open();
  c.check(record.Field());
}

Variant VariantOf(const TField& field) {
  return field.AsVariant();
}

// Setting a float into an integer type rounds half to even: 2.5 gives 2 and -3.6 gives -4. The
// Float case likewise reads 1.5 back as 2.
const ConversionCase kConversionCases[] = {
    {"SmallintFromInteger", ftSmallint, 0, [](TField& f) { f.SetAsInteger(-123); },
     [](const TField& f) {
       EXPECT_EQ(f.AsInteger(), -123);
       EXPECT_EQ(f.AsLargeInt(), -123);
       EXPECT_EQ(f.AsFloat(), -123.0);
       EXPECT_EQ(f.AsString(), "-123");
       EXPECT_TRUE(f.AsBoolean());
       // -123 as 16-bit two's complement is 0xFF85, and the native bytes come low byte first.
       EXPECT_EQ(f.AsBytes(), (Bytes{0x85, 0xFF}));
       // The variant keeps the field's own smallint kind rather than a wider integer kind.
       EXPECT_EQ(VariantOf(f), Variant::FromSmallint(-123));
     }},
    {"SmallintFromText", ftSmallint, 0, [](TField& f) { f.SetAsString(" 321"); },
     [](const TField& f) { EXPECT_EQ(f.AsInteger(), 321); }},
    {"SmallintFromFloatRoundsHalfToEven", ftSmallint, 0, [](TField& f) { f.SetAsFloat(2.5); },
     [](const TField& f) { EXPECT_EQ(f.AsInteger(), 2); }},
    {"IntegerFromFloatRounds", ftInteger, 0, [](TField& f) { f.SetAsFloat(-3.6); },
     [](const TField& f) { EXPECT_EQ(f.AsInteger(), -4); }},
    {"WordAtItsTop", ftWord, 0, [](TField& f) { f.SetAsInteger(65535); },
     [](const TField& f) {
       // 65535 is the top of the ftWord range, which a smallint could not hold, and the variant
       // stays of word kind.
       EXPECT_EQ(f.AsInteger(), 65535);
       EXPECT_EQ(VariantOf(f), Variant::FromWord(65535));
     }},
    {"IntegerFromBoolean", ftInteger, 0, [](TField& f) { f.SetAsBoolean(true); },
     [](const TField& f) {
       // true is stored as 1 in an integer field.
       EXPECT_EQ(f.AsInteger(), 1);
       EXPECT_EQ(VariantOf(f), Variant::FromInteger(1));
     }},
    {"IntegerFromNativeBytes", ftInteger, 0,
     [](TField& f) {
       // Native bytes for an integer field must be exactly four long and are read low byte first,
       // so 01 02 00 00 is 0x0201 (513). A two-byte value is refused in the refusal table.
       f.SetAsBytes(Bytes{0x01, 0x02, 0x00, 0x00});
     },
     [](const TField& f) { EXPECT_EQ(f.AsInteger(), 0x0201); }},
    {"AutoIncFromVariant", ftAutoInc, 0, [](TField& f) { f.SetAsVariant(Variant::FromInt64(7)); },
     [](const TField& f) { EXPECT_EQ(VariantOf(f), Variant::FromInteger(7)); }},
    {"LargeintAtItsTop", ftLargeint, 0,
     [](TField& f) { f.SetAsLargeInt(std::numeric_limits<int64_t>::max()); },
     [](const TField& f) {
       // The int64 maximum has no exact double, so this passes only if the value never goes
       // through a float on its way in or out.
       EXPECT_EQ(f.AsLargeInt(), std::numeric_limits<int64_t>::max());
       EXPECT_EQ(f.AsString(), "9223372036854775807");
       EXPECT_EQ(VariantOf(f), Variant::FromInt64(std::numeric_limits<int64_t>::max()));
     }},
    {"LargeintFromText", ftLargeint, 0, [](TField& f) { f.SetAsString("-9223372036854775808"); },
     [](const TField& f) { EXPECT_EQ(f.AsLargeInt(), std::numeric_limits<int64_t>::min()); }},
    {"LargeintFromShortIntVariant", ftLargeint, 0,
     [](TField& f) { f.SetAsVariant(Variant::FromShortInt(-5)); },
     [](const TField& f) { EXPECT_EQ(f.AsLargeInt(), -5); }},
    {"Float", ftFloat, 0, [](TField& f) { f.SetAsFloat(1.5); },
     [](const TField& f) {
       // 1.5 is exact in binary, so exact equality on the float getters is sound here.
       EXPECT_EQ(f.AsFloat(), 1.5);
       EXPECT_EQ(f.AsString(), "1.5");
       // AsInteger rounds 1.5 half to even, giving 2.
       EXPECT_EQ(f.AsInteger(), 2);
       // A float field can be read as a date-time, where the value counts days.
       EXPECT_EQ(f.AsDateTime(), 1.5);
       EXPECT_EQ(VariantOf(f), Variant::FromDouble(1.5));
     }},
    {"FloatFromText", ftFloat, 0, [](TField& f) { f.SetAsString("-2.25E2"); },
     [](const TField& f) { EXPECT_EQ(f.AsFloat(), -225.0); }},
    {"FloatFromDateVariant", ftFloat, 0, [](TField& f) { f.SetAsVariant(Variant::FromDate(2.5)); },
     [](const TField& f) { EXPECT_EQ(f.AsFloat(), 2.5); }},
    {"Currency", ftCurrency, 0, [](TField& f) { f.SetAsFloat(12.3456); },
     [](const TField& f) { EXPECT_EQ(VariantOf(f), Variant::FromCurrency(12.3456)); }},
    {"DateKeepsWholeDays", ftDate, 0, [](TField& f) { f.SetAsDateTime(45000.75); },
     [](const TField& f) {
       // A date field drops the fraction: 45000.75 keeps day 45000 and loses the 18 hours.
       EXPECT_EQ(f.AsDateTime(), 45000.0);
       EXPECT_EQ(f.AsFloat(), 45000.0);
       // Day numbers count from 1899-12-30, since DateFromText maps 1899-12-31 to 1.0. On that
       // count day 45000 is 2023-03-15, and the text is written year first.
       EXPECT_EQ(f.AsString(), "2023-03-15");
       EXPECT_EQ(VariantOf(f), Variant::FromDate(45000.0));
     }},
    {"DateFromText", ftDate, 0, [](TField& f) { f.SetAsString("1899-12-31"); },
     [](const TField& f) { EXPECT_EQ(f.AsDateTime(), 1.0); }},
    {"TimeKeepsTheTimeOfDay", ftTime, 0, [](TField& f) { f.SetAsDateTime(1.25); },
     [](const TField& f) {
       // A time field keeps only the fraction of the day: 1.25 becomes 0.25, which is 06:00:00.
       EXPECT_EQ(f.AsDateTime(), 0.25);
       EXPECT_EQ(f.AsString(), "06:00:00");
     }},
    {"DateTimeFromText", ftDateTime, 0, [](TField& f) { f.SetAsString("2023-03-15 06:00:00"); },
     [](const TField& f) {
       // 45000.25 is day 45000 plus a quarter day, matching both parts of the parsed text.
       EXPECT_EQ(f.AsDateTime(), 45000.25);
       EXPECT_EQ(f.AsString(), "2023-03-15 06:00:00");
     }},
    {"BooleanFromText", ftBoolean, 0, [](TField& f) { f.SetAsString("TRUE"); },
     [](const TField& f) {
       // Uppercase TRUE is accepted on input, while AsString gives True and AsInteger gives 1.
       EXPECT_TRUE(f.AsBoolean());
       EXPECT_EQ(f.AsString(), "True");
       EXPECT_EQ(f.AsInteger(), 1);
       EXPECT_EQ(VariantOf(f), Variant::FromBoolean(true));
     }},
    {"BooleanFalseFromInteger", ftBoolean, 0, [](TField& f) { f.SetAsInteger(0); },
     [](const TField& f) { EXPECT_EQ(f.AsString(), "False"); }},
    {"StringIsCutToItsSize", ftString, 5, [](TField& f) { f.SetAsString("abcdefgh"); },
     [](const TField& f) {
       // Text longer than the field's size is cut without error, so 8 characters into size 5 keep
       // abcde. ftBytes and ftVarBytes refuse oversize values instead.
       EXPECT_EQ(f.AsString(), "abcde");
       EXPECT_EQ(VariantOf(f), Variant::FromString("abcde"));
       EXPECT_EQ(f.AsBytes(), (Bytes{'a', 'b', 'c', 'd', 'e'}));
     }},
    {"StringOfSizeOne", ftString, 1, [](TField& f) { f.SetAsString("Z"); },
     [](const TField& f) { EXPECT_EQ(f.AsString(), "Z"); }},
    {"EmptyStringIsNotNull", ftString, 4, [](TField& f) { f.SetAsString(""); },
     [](const TField& f) { EXPECT_EQ(f.AsString(), ""); }},
    {"StringFromInteger", ftString, 10, [](TField& f) { f.SetAsInteger(42); },
     [](const TField& f) {
       // A string field stores a number as its text and parses it back for the numeric getters.
       EXPECT_EQ(f.AsString(), "42");
       EXPECT_EQ(f.AsInteger(), 42);
     }},
    {"StringFromFloat", ftString, 10, [](TField& f) { f.SetAsFloat(0.5); },
     [](const TField& f) { EXPECT_EQ(f.AsFloat(), 0.5); }},
    {"WideStringIsCutToItsSize", ftWideString, 4, [](TField& f) { f.SetAsString("hello"); },
     [](const TField& f) {
       // Size counts UTF-16 units here: size 4 keeps hell from hello, and the narrow getter gives
       // the same four characters.
       EXPECT_EQ(f.AsWideString(), u"hell");
       EXPECT_EQ(f.AsString(), "hell");
       EXPECT_EQ(VariantOf(f), Variant::FromOleStr(u"hell"));
     }},
    {"WideStringKeepsUtf16", ftWideString, 8,
     [](TField& f) { f.SetAsWideString(u"\u20ac\u0416x"); },
     [](const TField& f) {
       EXPECT_EQ(f.AsWideString(), u"\u20ac\u0416x");
       // Native bytes are the UTF-16 units, low byte first: U+20AC gives AC 20, U+0416 gives 16 04
       // and x gives 78 00. Only the three stored characters appear, not the field's full size of
       // 8.
       EXPECT_EQ(f.AsBytes(), (Bytes{0xAC, 0x20, 0x16, 0x04, 'x', 0}));
     }},
    {"BytesArePaddedWithZeros", ftBytes, 4,
     [](TField& f) {
       f.SetAsBytes(Bytes{1, 2});
     },
     [](const TField& f) {
       // A fixed-size bytes field fills unused positions with zeros, and the variant carries the
       // padded value too.
       EXPECT_EQ(f.AsBytes(), (Bytes{1, 2, 0, 0}));
       EXPECT_EQ(VariantOf(f), Variant::FromBytes(Bytes{1, 2, 0, 0}));
     }},
    {"BytesFromNativeData", ftBytes, 4, [](TField& f) { f.SetData("ABCD"); },
     [](const TField& f) {
       // Only the field's four bytes are taken from the literal, not its terminating zero. GetData
       // must succeed and return those same four bytes.
       EXPECT_EQ(f.AsString(), "ABCD");
       uint8_t native[4];
       ASSERT_TRUE(f.GetData(native));
       EXPECT_EQ(std::memcmp(native, "ABCD", 4), 0);
     }},
    {"VarBytesKeepTheirLength", ftVarBytes, 4,
     [](TField& f) {
       f.SetAsBytes(Bytes{9, 8, 7});
     },
     [](const TField& f) {
       // A var-bytes field keeps the actual length, 3 of a possible 4, and reads as text byte for
       // byte.
       EXPECT_EQ(f.AsBytes(), (Bytes{9, 8, 7}));
       EXPECT_EQ(f.AsString(), "\x09\x08\x07");
     }},
    {"EmptyVarBytes", ftVarBytes, 4, [](TField& f) { f.SetAsBytes(Bytes{}); },
     [](const TField& f) { EXPECT_TRUE(f.AsBytes().empty()); }},
    {"BlobFromText", ftBlob, 0, [](TField& f) { f.SetAsString("hello"); },
     [](const TField& f) {
       // A blob keeps text as raw bytes, and its variant is of string kind.
       EXPECT_EQ(f.AsBytes(), (Bytes{'h', 'e', 'l', 'l', 'o'}));
       EXPECT_EQ(VariantOf(f), Variant::FromString("hello"));
     }},
    {"MemoFromVariant", ftMemo, 0,
     [](TField& f) { f.SetAsVariant(Variant::FromString("memo text")); },
     [](const TField& f) { EXPECT_EQ(f.AsString(), "memo text"); }},
    {"GraphicFromByteArray", ftGraphic, 0,
     [](TField& f) {
       f.SetAsVariant(Variant::FromBytes(Bytes{0, 1, 0, 255}));
     },
     [](const TField& f) {
       // Zero bytes inside the value are kept, so blob content is not cut at the first zero.
       EXPECT_EQ(f.AsBytes(), (Bytes{0, 1, 0, 255}));
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, FieldConversionTest, ::testing::ValuesIn(kConversionCases),
                         testing::ByLabel());

// A value a field must refuse, with the exact message it must raise.
struct RefusedCase {
  const char* label;
  TFieldType type;
  int32_t size;
  std::function<void(TField&)> act;
  std::string message;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) {
  return out << c.label;
}

class FieldRefusalTest : public ::testing::TestWithParam<RefusedCase> {};

// A refused value raises and leaves the field as it was (NULL here).
TEST_P(FieldRefusalTest, RaisesWithItsMessageAndChangesNothing) {
  const RefusedCase& c = GetParam();
  OneFieldRecord record(c.type, c.size);
  // If act returns, ADD_FAILURE reports it. An exception of another type escapes the try and also
  // fails the test.
  try {
    c.act(record.Field());
    ADD_FAILURE() << "no error";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), c.message);
  }
  // The field had no value before, so null here shows the refused call stored nothing, not even
  // part of the value.
  EXPECT_TRUE(record.Field().IsNull());
}

// Range messages print the value as given, so 1e12 appears as 1000000000000 and 1e300 as 1E300.
// Setters a type does not support raise Cannot access with a type name, and for SetAsInteger on
// date and blob fields the expected name is LargeInt, not Integer.
const RefusedCase kRefusedCases[] = {
    {"SmallintRange", ftSmallint, 0, [](TField& f) { f.SetAsInteger(40000); },
     "40000 is not a valid value for field 'F'. The allowed range is -32768 to 32767"},
    {"WordRange", ftWord, 0, [](TField& f) { f.SetAsInteger(-1); },
     "-1 is not a valid value for field 'F'. The allowed range is 0 to 65535"},
    {"IntegerRangeFromFloat", ftInteger, 0, [](TField& f) { f.SetAsFloat(1e12); },
     "1000000000000 is not a valid value for field 'F'. The allowed range is -2147483648 to "
     "2147483647"},
    {"LargeintRangeFromFloat", ftLargeint, 0, [](TField& f) { f.SetAsFloat(1e300); },
     "1E300 is not a valid value for field 'F'. The allowed range is -9223372036854775808 to "
     "9223372036854775807"},
    {"IntegerText", ftInteger, 0, [](TField& f) { f.SetAsString("12x"); },
     "'12x' is not a valid integer value"},
    {"FloatText", ftFloat, 0, [](TField& f) { f.SetAsString("abc"); },
     "'abc' is not a valid floating point value"},
    {"DateText", ftDate, 0, [](TField& f) { f.SetAsString("2023-13-01"); },
     "'2023-13-01' is not a valid date"},
    {"BooleanText", ftBoolean, 0, [](TField& f) { f.SetAsString("maybe"); },
     "'maybe' is not a valid boolean value"},
    {"IntegerAsDateTime", ftInteger, 0, [](TField& f) { f.SetAsDateTime(1.0); },
     "Cannot access field 'F' as type DateTime"},
    {"DateAsInteger", ftDate, 0, [](TField& f) { f.SetAsInteger(1); },
     "Cannot access field 'F' as type LargeInt"},
    {"BooleanAsFloat", ftBoolean, 0, [](TField& f) { f.SetAsFloat(1); },
     "Cannot access field 'F' as type Float"},
    {"BlobAsInteger", ftBlob, 0, [](TField& f) { f.SetAsInteger(1); },
     "Cannot access field 'F' as type LargeInt"},
    {"BlobNativeData", ftBlob, 0, [](TField& f) { f.SetData("x"); },
     "Cannot access field 'F' as type Bytes"},
    {"StreamIntoInteger", ftInteger, 0,
     [](TField& f) {
       // The stream here is empty, so the refusal rests on the field type alone.
       TMemoryStream source;
       f.LoadFromStream(source);
     },
     "Cannot access field 'F' as type Blob"},
    {"BytesTooLong", ftBytes, 2,
     [](TField& f) {
       // Unlike text into a string field, oversize bytes are refused, here 3 bytes into a field of
       // 2.
       f.SetAsBytes(Bytes{1, 2, 3});
     },
     "Value of 3 bytes does not fit field 'F' of 2 bytes"},
    {"VarBytesTooLong", ftVarBytes, 2, [](TField& f) { f.SetAsString("abc"); },
     "Value of 3 bytes does not fit field 'F' of 2 bytes"},
    {"NativeBytesOfTheWrongSize", ftInteger, 0,
     [](TField& f) {
       // An integer field takes native bytes only of its exact width, and the message names that
       // width, 4, as the field's size.
       f.SetAsBytes(Bytes{1, 2});
     },
     "Value of 2 bytes does not fit field 'F' of 4 bytes"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FieldRefusalTest, ::testing::ValuesIn(kRefusedCases),
                         testing::ByLabel());

// Both directions raise EConvertError: text stored into a number field, and a text field read as a
// number or a date.
TEST(FieldConversionErrorsTest, TextThatDoesNotConvertIsAConvertError) {
  OneFieldRecord record(ftInteger, 0);
  EXPECT_THROW(record.Field().SetAsString("x"), EConvertError);
  OneFieldRecord text(ftString, 5);
  text.Field().SetAsString("x");
  EXPECT_THROW((void)text.Field().AsInteger(), EConvertError);
  EXPECT_THROW((void)text.Field().AsDateTime(), EConvertError);
  OneFieldRecord large(ftLargeint, 0);
  // 2^40 is 1099511627776, above the 32-bit maximum of 2147483647, so narrowing through AsInteger
  // must raise rather than wrap.
  large.Field().SetAsLargeInt(int64_t{1} << 40);
  try {
    (void)large.Field().AsInteger();
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(),
              "Value 1099511627776 of field 'F' is out of the range of type Integer");
  }
}

// A text every field of the type accepts.
const char* SampleText(TFieldType type) {
  // Types not listed take 1, which parses as a number and fits the smallest sized fields here, the
  // fixed-char and byte fields of size 3.
  switch (type) {
    case ftBoolean:
      return "True";
    case ftDate:
      return "2020-01-02";
    case ftTime:
      return "01:02:03";
    case ftDateTime:
      return "2020-01-02 01:02:03";
    default:
      return "1";
  }
}

// Every field type in one record.
class AllTypesRecord : public ::testing::Test {
 protected:
  // Field names are F plus the numeric enum value of the type, so lookups below by names such as
  // F3 or F25 depend on that numbering. Unlike OneFieldRecord, this fixture opens without
  // appending, and each test appends for itself.
  AllTypesRecord() {
    const std::pair<TFieldType, int32_t> types[] = {
        {ftString, 8},   {ftFixedChar, 3}, {ftWideString, 4}, {ftSmallint, 0}, {ftWord, 0},
        {ftInteger, 0},  {ftAutoInc, 0},   {ftLargeint, 0},   {ftBoolean, 0},  {ftFloat, 0},
        {ftCurrency, 0}, {ftDate, 0},      {ftTime, 0},       {ftDateTime, 0}, {ftBytes, 3},
        {ftVarBytes, 3}, {ftBlob, 0},      {ftMemo, 0},       {ftGraphic, 0},  {ftGuid, 38}};
    for (const auto& [type, size] : types) {
      data_.FieldDefs().Add(Format("F%d", {static_cast<int>(type)}), type, size);
    }
    data_.Open();
  }

  // Whatever the type, null must read as empty text, no bytes and a null variant.
  void ExpectAllNull() {
    for (int i = 0; i < data_.FieldCount(); ++i) {
      const TField& field = data_.Fields()[i];
      SCOPED_TRACE(field.FieldName());
      EXPECT_TRUE(field.IsNull());
      EXPECT_EQ(field.AsString(), "");
      EXPECT_TRUE(field.AsBytes().empty());
      EXPECT_EQ(field.AsVariant(), Variant::Null());
    }
  }

  VectorDataSet data_;
};

TEST_F(AllTypesRecord, NewRecordIsNullEverywhereAndStaysSoAfterPost) {
  data_.Append();
  ExpectAllNull();
  // Numeric, float and boolean getters on a null field give zero or false rather than raising.
  EXPECT_EQ(data_.FieldByName("F3").AsInteger(), 0);
  EXPECT_EQ(data_.FieldByName("F6").AsFloat(), 0.0);
  EXPECT_FALSE(data_.FieldByName("F5").AsBoolean());
  EXPECT_EQ(data_.FieldByName("F25").AsLargeInt(), 0);
  data_.Post();
  // First moves to the posted record, so the same checks run against stored values.
  data_.First();
  ExpectAllNull();
}

TEST_F(AllTypesRecord, ClearMakesEveryValueNullAgain) {
  data_.Append();
  for (int i = 0; i < data_.FieldCount(); ++i) {
    TField& field = data_.Fields()[i];
    field.SetAsString(SampleText(field.DataType()));
    EXPECT_FALSE(field.IsNull()) << field.FieldName();
  }
  data_.Post();
  // Edit reopens the posted record, and clearing every field must set Modified so that Post writes
  // the nulls.
  data_.Edit();
  for (int i = 0; i < data_.FieldCount(); ++i) data_.Fields()[i].Clear();
  EXPECT_TRUE(data_.Modified());
  data_.Post();
  data_.First();
  ExpectAllNull();
}

TEST_F(AllTypesRecord, EmptyTextMakesNumbersAndDatesNull) {
  data_.Append();
  // Empty text on these number and date fields makes them null rather than raising. The sample
  // text first makes each one non-null, so the change is visible.
  for (const char* name : {"F2", "F3", "F5", "F6", "F9", "F25"}) {
    TField& field = data_.FieldByName(name);
    field.SetAsString(SampleText(field.DataType()));
    EXPECT_FALSE(field.IsNull()) << name;
    field.SetAsString("");
    EXPECT_TRUE(field.IsNull()) << name;
  }
}

TEST_F(AllTypesRecord, VariantCopiesEveryFieldIntoAnotherDataset) {
  data_.Append();
  data_.FieldByName("F1").SetAsString("text");
  data_.FieldByName("F24").SetAsWideString(u"w\u0416");
  data_.FieldByName("F2").SetAsInteger(-2);
  data_.FieldByName("F3").SetAsInteger(3);
  data_.FieldByName("F25").SetAsLargeInt(int64_t{1} << 50);
  data_.FieldByName("F5").SetAsBoolean(true);
  data_.FieldByName("F6").SetAsFloat(6.5);
  data_.FieldByName("F9").SetAsDateTime(9.0);
  data_.FieldByName("F12").SetAsBytes(Bytes{1, 2, 3});
  data_.FieldByName("F13").SetAsBytes(Bytes{4});
  data_.FieldByName("F15").SetAsBytes(Bytes{0, 5, 0});
  data_.Post();

  VectorDataSet copy;
  // Copying the definitions gives the same order and types, so fields can be paired by index.
  // Fields left unset are null and copy as null variants.
  copy.FieldDefs() = data_.FieldDefs();
  copy.Open();
  copy.Append();
  for (int i = 0; i < data_.FieldCount(); ++i)
    copy.Fields()[i].SetAsVariant(data_.Fields()[i].AsVariant());
  copy.Post();
  copy.First();
  // Comparing variants checks that each kind and value survives both SetAsVariant and storage.
  for (int i = 0; i < data_.FieldCount(); ++i) {
    SCOPED_TRACE(data_.Fields()[i].FieldName());
    EXPECT_EQ(copy.Fields()[i].AsVariant(), data_.Fields()[i].AsVariant());
  }
}

class BlobFieldTest : public ::testing::Test {
 protected:
  BlobFieldTest() {
    data_.FieldDefs().Add("ID", ftInteger);
    data_.FieldDefs().Add("DATA", ftBlob);
    data_.Open();
  }

  // i*7 alone repeats every 256 bytes, and adding i/251 shifts each block of 251. Byte 256 is
  // therefore 1 while byte 0 is 0, so a shifted or recycled 256-byte buffer would not match.
  static Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
  }

  VectorDataSet data_;
};

TEST_F(BlobFieldTest, StreamsCarryLargeAndEmptyValuesWhole) {
  // 70000 bytes is more than a 16-bit length can hold, and 0 and 1 cover the small edges. Each
  // size is also stored in ID.
  for (const size_t size : {size_t{70000}, size_t{0}, size_t{1}}) {
    data_.Append();
    data_.FieldByName("ID").SetAsInteger(static_cast<int32_t>(size));
    TMemoryStream source;
    const Bytes content = Pattern(size);
    source.WriteBuffer(content.data(), content.size());
    data_.FieldByName("DATA").LoadFromStream(source);
    // LoadFromStream alone marks the record modified.
    EXPECT_TRUE(data_.Modified());
    data_.Post();
  }
  data_.First();
  // The same sizes in the same order, since the records must come back in append order.
  for (const size_t size : {size_t{70000}, size_t{0}, size_t{1}}) {
    SCOPED_TRACE(size);
    ASSERT_FALSE(data_.Eof());
    TField& blob = data_.FieldByName("DATA");
    // Even the zero-length blob is not null: loading an empty stream stores an empty value.
    EXPECT_FALSE(blob.IsNull());
    TMemoryStream target;
    blob.SaveToStream(target);
    EXPECT_EQ(Bytes(target.Memory(), target.Memory() + target.Size()), Pattern(size));
    EXPECT_EQ(blob.AsBytes(), Pattern(size));
    data_.Next();
  }
}

TEST_F(BlobFieldTest, StreamModesReadWriteAndAppend) {
  data_.Append();
  TField& blob = data_.FieldByName("DATA");
  blob.SetAsString("abc");
  {
    // bmReadWrite opens on the current content, so the size is 3 and seeking to the end appends.
    std::unique_ptr<TStream> stream = data_.CreateBlobStream(blob, bmReadWrite);
    EXPECT_EQ(stream->Size(), 3);
    stream->Seek(0, SeekOrigin::End);
    stream->WriteBuffer("def", 3);
  }
  // The check runs after the stream has been destroyed at the end of the block, and the appended
  // text must then be in the field.
  EXPECT_EQ(blob.AsString(), "abcdef");
  {
    // bmWrite starts empty, discarding abcdef.
    std::unique_ptr<TStream> stream = data_.CreateBlobStream(blob, bmWrite);
    EXPECT_EQ(stream->Size(), 0);
    stream->WriteBuffer("xy", 2);
  }
  EXPECT_EQ(blob.AsString(), "xy");
  data_.Post();
  // After Post the dataset is in browse state, where reading through bmRead is still allowed.
  std::unique_ptr<TStream> stream = data_.CreateBlobStream(blob, bmRead);
  char text[2];
  stream->ReadBuffer(text, 2);
  EXPECT_EQ(std::string(text, 2), "xy");
}

TEST_F(BlobFieldTest, WritingOutsideEditIsRefusedAndReadingANullBlobGivesNothing) {
  data_.Append();
  data_.Post();
  TField& blob = data_.FieldByName("DATA");
  // A posted record with no blob value stays null, reads as empty text and writes nothing to a
  // stream.
  EXPECT_TRUE(blob.IsNull());
  EXPECT_EQ(blob.AsString(), "");
  TMemoryStream target;
  blob.SaveToStream(target);
  EXPECT_EQ(target.Size(), 0);
  // Outside insert or edit state, both opening a write stream and setting a value raise
  // EDatabaseError.
  EXPECT_THROW(data_.CreateBlobStream(blob, bmWrite), EDatabaseError);
  EXPECT_THROW(blob.SetAsString("x"), EDatabaseError);
  data_.Edit();
  blob.SetAsString("x");
  // Cancel drops the edit, so the blob goes back to null.
  data_.Cancel();
  EXPECT_TRUE(blob.IsNull());
}

TEST_F(BlobFieldTest, ARawStreamWriteMarksTheRecordModified) {
  data_.Append();
  data_.FieldByName("ID").SetAsInteger(1);
  data_.Post();
  data_.Edit();
  EXPECT_FALSE(data_.Modified());
  // The stream is a temporary destroyed at the end of this statement. Writing through it, with no
  // field setter, is enough to set Modified.
  data_.CreateBlobStream(data_.FieldByName("DATA"), bmWrite)->WriteBuffer("z", 1);
  EXPECT_TRUE(data_.Modified());
  data_.Next();  // posts the modified record
  EXPECT_EQ(data_.State(), dsBrowse);
  data_.First();
  EXPECT_EQ(data_.FieldByName("DATA").AsString(), "z");
}

}  // namespace
}  // namespace tabshift
