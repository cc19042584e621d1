/*
 * Tests the rest of TABSVariant: null state and setters, conversion inside setters and getters,
 * buffers that are borrowed or copied, the stream format and its load errors, and the mapping to
 * and from the framework Variant. It also tests TABSValueBuffer, which switches between inline and
 * heap storage. ExpectEngineError checks both the native code and the full message of each
 * expected failure, and Saved() shows a value's stored bytes as hex.
 */
#include <gtest/gtest.h>

#include "VariantTestSupport.h"
#include "engine/base/ABSExcept.h"
#include "framework/Stream.h"
#include "support/CaseName.h"

namespace tabshift {
namespace {

using namespace test;

// The auto parameter accepts any callable, such as the lambdas passed below. Only EABSException is
// caught, so any other exception fails the test.
void ExpectEngineError(auto action, int32_t code, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "no error, expected " << message;
  } catch (const EABSException& error) {
    EXPECT_EQ(error.NativeError(), code);
    EXPECT_EQ(error.Message(), message);
  }
}

// A null value keeps its type, has flag 255, holds no bytes, and reports text length -1, which
// separates it from empty text (length 0).
TEST(TABSVariantTest, NewValueIsNullOfItsType) {
  const TABSVariant value(bdtInteger);
  EXPECT_TRUE(value.IsNull());
  EXPECT_EQ(value.Type(), bdtInteger);
  EXPECT_EQ(value.NullFlag(), 255);
  EXPECT_EQ(value.Size(), 0);
  EXPECT_EQ(value.TextLength(), -1);
}

// Text sizes count the terminator: "abc" takes 4 bytes, and its wide form takes (3 + 1) * 2 = 8.
// Extended uses 10 bytes. Date and datetime setters take the framework's day count, which is
// offset from the engine's: 0.0 is engine day 693594, and 45325.75 is 693594 + 45325 = 738919 with
// 0.75 * 86400000 ms. Clear(bdtUnknown) between steps lets each setter pick its own type.
TEST(TABSVariantTest, EachSetterStoresTheRecordEncodingOfItsType) {
  TABSVariant v;
  v.SetAsShortInt(-5);
  EXPECT_EQ(Show(v), "SHORTINT:-5");
  v.Clear(bdtUnknown);
  v.SetAsSmallInt(-300);
  EXPECT_EQ(Show(v), "SMALLINT:-300");
  v.Clear(bdtUnknown);
  v.SetAsLargeInt(-5000000000);
  EXPECT_EQ(Show(v), "LARGEINT:-5000000000");
  v.Clear(bdtUnknown);
  v.SetAsByte(200);
  EXPECT_EQ(Show(v), "BYTE:200");
  v.Clear(bdtUnknown);
  v.SetAsWord(60000);
  EXPECT_EQ(Show(v), "WORD:60000");
  v.Clear(bdtUnknown);
  v.SetAsCardinal(4000000000u);
  EXPECT_EQ(Show(v), "CARDINAL:4000000000");
  v.Clear(bdtUnknown);
  v.SetAsSingle(1.5f);
  EXPECT_EQ(Show(v), "SINGLE:1.5");
  v.Clear(bdtUnknown);
  v.SetAsExtended(0.1);
  EXPECT_EQ(v.Size(), 10);
  EXPECT_EQ(v.GetAsExtended(), 0.1);
  v.Clear(bdtUnknown);
  v.SetAsDate(0.0);
  EXPECT_EQ(Show(v), "DATE:693594");
  EXPECT_EQ(v.GetAsDate(), 0.0);
  v.Clear(bdtUnknown);
  v.SetAsTime(0.5);
  EXPECT_EQ(Show(v), "TIME:43200000");
  v.Clear(bdtUnknown);
  v.SetAsDateTime(45325.75);
  EXPECT_EQ(Show(v), "DATETIME:738919,64800000");
  EXPECT_EQ(v.GetAsDateTime(), 45325.75);
  v.Clear(bdtUnknown);
  v.SetAsLogical(true);
  EXPECT_EQ(Show(v), "LOGICAL:-1");
  v.Clear(bdtUnknown);
  v.SetAsCurrency(12.5);
  EXPECT_EQ(Show(v), "CURRENCY:12.5");
  v.Clear(bdtUnknown);
  v.SetAsString("abc");
  EXPECT_EQ(Show(v), "STRING:abc");
  EXPECT_EQ(v.Size(), 4);
  EXPECT_EQ(v.TextLength(), 3);
  v.Clear(bdtUnknown);
  v.SetAsWideString(u"abc");
  EXPECT_EQ(Show(v), "WIDESTRING:abc");
  EXPECT_EQ(v.Size(), 8);
  EXPECT_EQ(v.TextLength(), 3);
}

// A typed value converts what a setter gives it into its own type by the rules of the conversion
// table, so 300 wraps to 44. When the pair has no rule, as logical into currency, the setter
// throws and the value keeps its old contents.
TEST(TABSVariantTest, ASetterOfAnotherTypeConvertsToTheValuesType) {
  TABSVariant v(bdtShortInt);
  v.SetAsInteger(300);
  EXPECT_EQ(Show(v), "SHORTINT:44");
  TABSVariant text(bdtString);
  text.SetAsFloat(2.5);
  EXPECT_EQ(Show(text), "STRING:2.5");
  TABSVariant currency = Curr(1.5);
  EXPECT_THROW(currency.SetAsLogical(true), EABSException);
  EXPECT_EQ(Show(currency), "CURRENCY:1.5");
  TABSVariant logical = Logical(0);
  logical.SetAsCurrency(2);
  EXPECT_EQ(Show(logical), "LOGICAL:-1");
  TABSVariant date(bdtDate);
  date.SetAsString("2024-02-03");
  EXPECT_EQ(Show(date), "DATE:738919");
}

// Setting empty text gives a null value rather than an empty string, and the type stays as it was.
TEST(TABSVariantTest, EmptyTextLeavesTheValueNull) {
  TABSVariant v = Str("abc");
  v.SetAsString("");
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.Type(), bdtString);
  TABSVariant wide;
  wide.SetAsWideString(u"");
  EXPECT_TRUE(wide.IsNull());
  EXPECT_EQ(wide.Type(), bdtWideString);
}

// Getters convert from the stored type. A null value reads as empty text, but every other getter
// throws 30016.
TEST(TABSVariantTest, GettersConvertAndNullIsRefusedExceptAsText) {
  const TABSVariant v = Str("42");
  EXPECT_EQ(v.GetAsInteger(), 42);
  EXPECT_EQ(v.GetAsLargeInt(), 42);
  EXPECT_EQ(v.GetAsFloat(), 42.0);
  EXPECT_EQ(Int(7).GetAsString(), "7");
  EXPECT_EQ(Int(7).GetAsWideString(), u"7");
  EXPECT_TRUE(Int(7).GetAsLogical());
  EXPECT_EQ(Float(738000.75).GetAsEngineDateTime(), (EngineDateTime{738000, 64800000}));
  const TABSVariant null_value(bdtInteger);
  EXPECT_EQ(null_value.GetAsString(), "");
  EXPECT_EQ(null_value.GetAsWideString(), u"");
  ExpectEngineError([&] { null_value.GetAsInteger(); }, 30016,
                    "Value is Null - Native error: 30016");
  ExpectEngineError([&] { null_value.GetAsLogical(); }, 30016,
                    "Value is Null - Native error: 30016");
  ExpectEngineError([&] { null_value.GetAsDate(); }, 30016, "Value is Null - Native error: 30016");
}

// Passing false to SetBuffer makes the value point at the caller's bytes, so later writes to the
// record show through. Assign(…, true) copies the bytes, while Assign(…, false) shares the other
// value's buffer. The copy constructor always copies, even from a borrowed value. deep reads 3
// because record[0] was set to 3 before the copy.
TEST(TABSVariantTest, SetBufferCopiesOrBorrows) {
  uint8_t record[4] = {1, 0, 0, 0};
  TABSVariant borrowed(bdtInteger);
  borrowed.SetBuffer(record, 4, false, bdtInteger);
  EXPECT_TRUE(borrowed.Borrowed());
  EXPECT_EQ(borrowed.Buffer(), record);
  record[0] = 9;
  EXPECT_EQ(borrowed.GetAsInteger(), 9);

  TABSVariant copy;
  copy.Assign(borrowed, true);
  EXPECT_FALSE(copy.Borrowed());
  EXPECT_NE(copy.Buffer(), record);
  record[0] = 3;
  EXPECT_EQ(copy.GetAsInteger(), 9);

  TABSVariant alias;
  alias.Assign(copy, false);
  EXPECT_TRUE(alias.Borrowed());
  EXPECT_EQ(alias.Buffer(), copy.Buffer());

  const TABSVariant deep = borrowed;  // copies are deep
  EXPECT_FALSE(deep.Borrowed());
  EXPECT_EQ(deep.GetAsInteger(), 3);
}

// 1000 bytes go past the inline storage. The copy holds its own bytes, so resetting the original
// leaves it intact.
TEST(TABSVariantTest, LongValuesLeaveTheInlineStorage) {
  const std::string long_text(1000, 'q');
  TABSVariant v = Str(long_text);
  EXPECT_EQ(v.GetAsString(), long_text);
  const TABSVariant copy = v;
  v.SetAsString("short");
  EXPECT_EQ(copy.GetAsString(), long_text);
  EXPECT_EQ(v.GetAsString(), "short");
}

// GetBuffer returns false for null and for empty text, and true once it has copied the bytes. The
// size limit is checked against the stored size: 4 bytes do not fit into 3 (20056), while -1 skips
// the check. Integers are stored little-endian, so out[0] is the low byte 4.
TEST(TABSVariantTest, GetBuffer) {
  uint8_t out[8] = {};
  EXPECT_FALSE(TABSVariant(bdtInteger).GetBuffer(out, 8));
  EXPECT_TRUE(Int(0x01020304).GetBuffer(out, 4));
  EXPECT_EQ(out[0], 4);
  EXPECT_TRUE(Int(1).GetBuffer(out, -1));
  ExpectEngineError([&] { Int(1).GetBuffer(out, 3); }, 20056,
                    "Buffer size exceeded - Native error: 20056");
  TABSVariant empty_text;
  empty_text.SetBuffer(reinterpret_cast<const uint8_t*>(""), 1, true, bdtString);
  EXPECT_FALSE(empty_text.IsNull());
  EXPECT_FALSE(empty_text.GetBuffer(out, 8));
  EXPECT_EQ(empty_text.TextLength(), 0);
}

// Converting null changes only the type. Memo to text adds the terminating zero: "abc" becomes 4
// bytes. Converting to the same type leaves the value as it was.
TEST(TABSVariantTest, ConvertToKeepsNullAndAppendsAZeroToMemo) {
  TABSVariant null_value(bdtInteger);
  null_value.ConvertTo(bdtString);
  EXPECT_TRUE(null_value.IsNull());
  EXPECT_EQ(null_value.Type(), bdtString);
  TABSVariant memo = Memo("abc");
  memo.ConvertTo(bdtString);
  EXPECT_EQ(memo.Size(), 4);
  EXPECT_EQ(Show(memo), "STRING:abc");
  TABSVariant same = Int(5);
  same.ConvertTo(bdtInteger);
  EXPECT_EQ(Show(same), "INTEGER:5");
}

TEST(TABSVariantTest, ClearAndSetNull) {
  TABSVariant v = Int(5);
  v.SetNull();
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.Type(), bdtInteger);
  v.Clear(bdtFloat);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.Type(), bdtFloat);
  EXPECT_EQ(v.Size(), 0);
  EXPECT_FALSE(v.Borrowed());
}

// Writes the value to a memory stream and returns the written bytes as hex, for comparing the
// stored form.
std::string Saved(const TABSVariant& value) {
  TMemoryStream stream;
  value.SaveToStream(stream);
  return Hex(stream.Memory(), static_cast<int32_t>(stream.Size()));
}

// The stored form is a type code byte, then a null flag byte (FF for null, 00 otherwise), then a
// 4-byte little-endian size and the data. A null value stops after the flag. Text data includes
// its zero, so "ab" has size 3.
TEST(TABSVariantStreamTest, StoredForm) {
  EXPECT_EQ(Saved(TABSVariant()), "00FF");
  EXPECT_EQ(Saved(TABSVariant(bdtInteger)), "07FF");
  EXPECT_EQ(Saved(Int(0x01020304)), "07000400000004030201");
  EXPECT_EQ(Saved(Str("ab")),
            "0300030000006162"
            "00");
}

// Loading into a value that already holds Int(99) must replace both its type and its contents. The
// stream must end exactly after the item, so nothing is left unread. The rows include empty memo,
// null date and a 300-byte blob.
TEST(TABSVariantStreamTest, SaveThenLoadGivesEqualValues) {
  for (const TABSVariant& value :
       {Int(-7), Str("text"), Wide(u"wide"), Ext(2.5), DT(738919, 1), Logical(-1), Memo(""),
        Memo("memo"), TABSVariant(bdtDate), Bytes(bdtBlob, std::string(300, 'b'))}) {
    TMemoryStream stream;
    value.SaveToStream(stream);
    stream.SetPosition(0);
    TABSVariant loaded = Int(99);
    loaded.LoadFromStream(stream);
    EXPECT_EQ(Show(loaded), Show(value));
    EXPECT_EQ(loaded.Type(), value.Type());
    EXPECT_EQ(stream.Position(), stream.Size());
  }
}

// The codes follow the part that is cut short: 0 bytes fail on the type (10183), 1 byte on the
// flag (10184), 2 to 5 bytes on the size (10185), and 6 to 9 bytes on the data (10186), since
// "abc" stores 1 + 1 + 4 + 4 = 10 bytes. A failed load must leave the value null.
TEST(TABSVariantStreamTest, AStreamCutAnywhereFailsWithTheItemsCode) {
  TMemoryStream full;
  Str("abc").SaveToStream(full);
  const int32_t expected_codes[] = {10183, 10184, 10185, 10185, 10185,
                                    10185, 10186, 10186, 10186, 10186};
  for (int64_t cut = 0; cut < full.Size(); ++cut) {
    TMemoryStream stream;
    stream.WriteBuffer(full.Memory(), static_cast<size_t>(cut));
    stream.SetPosition(0);
    TABSVariant loaded;
    try {
      loaded.LoadFromStream(stream);
      ADD_FAILURE() << "loaded from " << cut << " bytes";
    } catch (const EABSException& error) {
      EXPECT_EQ(error.NativeError(), expected_codes[cut]) << cut;
    }
    EXPECT_TRUE(loaded.IsNull());
  }
}

// The header says INTEGER with 4 data bytes, but only 2 follow. The message gives the position
// after the 6-byte header, the stream size, the block asked for, and the bytes actually read.
TEST(TABSVariantStreamTest, ShortReadMessageGivesPositionSizeAndCounts) {
  TMemoryStream stream;
  const uint8_t bytes[] = {7, 0, 4, 0, 0, 0, 1, 2};
  stream.WriteBuffer(bytes, sizeof bytes);
  stream.SetPosition(0);
  TABSVariant loaded;
  ExpectEngineError([&] { loaded.LoadFromStream(stream); }, 10186,
                    "Cannot read from stream. Position = 6, Stream size = 8, Block size = 4, "
                    "Bytes Read = 2 - Native error: 10186");
}

// Type and size are checked before any buffer is made. A bad type code fails with 10183, and a
// size that does not fit the type fails with 10185. A plausible size with too few bytes behind it
// fails with 10186 when read, so a huge announced size does not lead to a huge allocation.
TEST(TABSVariantStreamTest, ImpossibleStoredValuesAreRefusedBeforeAllocating) {
  struct BadValue {
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  const BadValue bad_values[] = {
      {{99, 255}, 10183},                              // unknown type
      {{0, 0, 1, 0, 0, 0, 5}, 10183},                  // a value without a type
      {{7, 0, 3, 0, 0, 0, 1, 2, 3}, 10185},            // INTEGER of 3 bytes
      {{3, 0, 0, 0, 0, 0}, 10185},                     // text without its zero
      {{4, 0, 3, 0, 0, 0, 'a', 0, 0}, 10185},          // odd-sized wide text
      {{18, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 10185},        // negative size
      {{18, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2}, 10186},  // 2 GB announced, 2 bytes there
  };
  for (const BadValue& bad : bad_values) {
    TMemoryStream stream;
    stream.WriteBuffer(bad.bytes.data(), bad.bytes.size());
    stream.SetPosition(0);
    TABSVariant loaded;
    try {
      loaded.LoadFromStream(stream);
      ADD_FAILURE() << "loaded";
    } catch (const EABSException& error) {
      EXPECT_EQ(error.NativeError(), bad.code) << error.Message();
    }
  }
}

// FullStream refuses any write that would take it past 3 bytes, so the 2-byte header fits and the
// 4-byte size fails. The list passed to SaveToStream supplies the native codes per item, and the
// size write reports the third one, 3. The message, with its padded code, is compared as it
// stands.
TEST(TABSVariantStreamTest, WriteCodesComeFromTheCaller) {
  class FullStream : public TMemoryStream {
   public:
    size_t Write(const void* buffer, size_t count) override {
      return Size() + static_cast<int64_t>(count) > 3 ? 0 : TMemoryStream::Write(buffer, count);
    }
  };
  FullStream stream;
  ExpectEngineError(
      [&] {
        Int(1).SaveToStream(stream, {1, 2, 3, 4});
      },
      3,
      "Cannot write to stream. Position = 2, Stream size = 2, Block size = 4, "
      "Bytes Write = 0 - Native error:     3");
}

struct FromVariantCase {
  const char* label;
  Variant variant;
  BaseDataType own_type;
  std::string expected;
};

class FromVariantCases : public ::testing::TestWithParam<FromVariantCase> {};

// With bdtUnknown the value takes the variant's own kind. Otherwise it first holds 1, so it is
// non-null, and the variant is converted into the value's type: 2.5 becomes INTEGER 2. An
// unassigned variant leaves a typed value null.
TEST_P(FromVariantCases, GoesThroughTheMatchingSetter) {
  const FromVariantCase& c = GetParam();
  TABSVariant value(c.own_type);
  if (c.own_type != bdtUnknown) value.SetAsInteger(1);
  value.FromFrameworkVariant(c.variant);
  EXPECT_EQ(Show(value), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FromVariantCases,
    ::testing::Values(
        FromVariantCase{"UnassignedIntoInteger", Variant(), bdtInteger, "INTEGER:NULL"},
        FromVariantCase{"Null", Variant::Null(), bdtUnknown, "Unknown:NULL"},
        FromVariantCase{"Smallint", Variant::FromSmallint(-3), bdtUnknown, "SMALLINT:-3"},
        FromVariantCase{"Integer", Variant::FromInteger(7), bdtUnknown, "INTEGER:7"},
        FromVariantCase{"Single", Variant::FromSingle(0.5f), bdtUnknown, "SINGLE:0.5"},
        FromVariantCase{"Double", Variant::FromDouble(2.5), bdtUnknown, "FLOAT:2.5"},
        FromVariantCase{"Currency", Variant::FromCurrency(1.25), bdtUnknown, "CURRENCY:1.25"},
        FromVariantCase{"Date", Variant::FromDate(45325.75), bdtUnknown,
                        "DATETIME:738919,64800000"},
        FromVariantCase{"OleStr", Variant::FromOleStr(u"w"), bdtUnknown, "WIDESTRING:w"},
        FromVariantCase{"Boolean", Variant::FromBoolean(true), bdtUnknown, "LOGICAL:-1"},
        FromVariantCase{"ShortInt", Variant::FromShortInt(-8), bdtUnknown, "SHORTINT:-8"},
        FromVariantCase{"Byte", Variant::FromByte(8), bdtUnknown, "BYTE:8"},
        FromVariantCase{"Word", Variant::FromWord(8), bdtUnknown, "WORD:8"},
        FromVariantCase{"LongWord", Variant::FromLongWord(8), bdtUnknown, "CARDINAL:8"},
        FromVariantCase{"Int64", Variant::FromInt64(-8), bdtUnknown, "LARGEINT:-8"},
        FromVariantCase{"String", Variant::FromString("s"), bdtUnknown, "STRING:s"},
        FromVariantCase{"DoubleIntoInteger", Variant::FromDouble(2.5), bdtInteger, "INTEGER:2"},
        FromVariantCase{"StringIntoSmallint", Variant::FromString("12"), bdtSmallInt,
                        "SMALLINT:12"}),
    testing::ByLabel());

// The message carries the variant kind's number as the framework reports it.
TEST(FrameworkVariantTest, UnsupportedKindIsRefusedWithItsNumber) {
  TABSVariant value;
  ExpectEngineError([&] { value.FromFrameworkVariant(Variant::FromBytes({1})); }, 30113,
                    "Unsupported Variant Type 8209 - Native error: 30113");
}

// Single, extended and currency all come out as doubles. Dates, times and datetimes come out as
// framework dates, where engine day 693595 is 1.0 and 43200000 ms is 0.5. Any nonzero logical is
// true. A blob comes out as a string, while memo, wide memo and the byte kinds throw 30114 naming
// the type.
TEST(FrameworkVariantTest, ToFrameworkVariantByType) {
  EXPECT_EQ(TABSVariant(bdtInteger).ToFrameworkVariant(), Variant::Null());
  EXPECT_EQ(Str("s").ToFrameworkVariant(), Variant::FromString("s"));
  EXPECT_EQ(Text(bdtChar, "c").ToFrameworkVariant(), Variant::FromString("c"));
  EXPECT_EQ(WideText(bdtWideChar, u"w").ToFrameworkVariant(), Variant::FromOleStr(u"w"));
  EXPECT_EQ(Short(-1).ToFrameworkVariant(), Variant::FromShortInt(-1));
  EXPECT_EQ(Small(-1).ToFrameworkVariant(), Variant::FromSmallint(-1));
  EXPECT_EQ(Int(-1).ToFrameworkVariant(), Variant::FromInteger(-1));
  EXPECT_EQ(Byte(1).ToFrameworkVariant(), Variant::FromByte(1));
  EXPECT_EQ(Word(1).ToFrameworkVariant(), Variant::FromWord(1));
  EXPECT_EQ(Card(1).ToFrameworkVariant(), Variant::FromLongWord(1));
  EXPECT_EQ(Large(-1).ToFrameworkVariant(), Variant::FromInt64(-1));
  EXPECT_EQ(Single(0.5f).ToFrameworkVariant(), Variant::FromDouble(0.5));
  EXPECT_EQ(Ext(0.5).ToFrameworkVariant(), Variant::FromDouble(0.5));
  EXPECT_EQ(Curr(0.5).ToFrameworkVariant(), Variant::FromDouble(0.5));
  EXPECT_EQ(Date(693595).ToFrameworkVariant(), Variant::FromDate(1.0));
  EXPECT_EQ(Time(43200000).ToFrameworkVariant(), Variant::FromDate(0.5));
  EXPECT_EQ(DT(693595, 43200000).ToFrameworkVariant(), Variant::FromDate(1.5));
  EXPECT_EQ(Logical(2).ToFrameworkVariant(), Variant::FromBoolean(true));
  EXPECT_EQ(Bytes(bdtBlob, "ab").ToFrameworkVariant(), Variant::FromString("ab"));
  ExpectEngineError([] { Memo("m").ToFrameworkVariant(); }, 30114,
                    "Unsupported Variant Type MEMO - Native error: 30114");
  ExpectEngineError([] { WideMemo(u"m").ToFrameworkVariant(); }, 30114,
                    "Unsupported Variant Type WIDEMEMO - Native error: 30114");
  ExpectEngineError([] { Bytes(bdtBytes, "m").ToFrameworkVariant(); }, 30114,
                    "Unsupported Variant Type BYTES - Native error: 30114");
  ExpectEngineError([] { Bytes(bdtVarBytes, "m").ToFrameworkVariant(); }, 30114,
                    "Unsupported Variant Type VARBYTES - Native error: 30114");
}

// Sizes up to kInlineCapacity stay in the inline storage. A larger size moves to the heap, and
// shrinking keeps that heap block. Release goes back to the inline storage with size 0.
TEST(TABSValueBufferTest, GrowsOutOfTheInlineStorageAndReusesIt) {
  TABSValueBuffer buffer;
  const uint8_t* inline_storage = buffer.Data();
  buffer.Resize(TABSValueBuffer::kInlineCapacity);
  EXPECT_EQ(buffer.Data(), inline_storage);
  uint8_t* heap = buffer.Resize(1000);
  EXPECT_NE(heap, inline_storage);
  EXPECT_EQ(buffer.Resize(10), heap);  // large enough: reused
  EXPECT_EQ(buffer.Size(), 10);
  buffer.Release();
  EXPECT_EQ(buffer.Data(), inline_storage);
  EXPECT_EQ(buffer.Size(), 0);
}

// 5 bytes stay inline and 500 go to the heap, so both storage kinds are copied and moved. The
// target of the move assignment already holds a 700-byte heap block, which must give way to the
// moved bytes.
TEST(TABSValueBufferTest, CopiesAndMovesKeepTheBytes) {
  for (int32_t size : {5, 500}) {
    TABSValueBuffer source;
    std::memset(source.Resize(size), 'x', static_cast<size_t>(size));
    const TABSValueBuffer copy = source;
    TABSValueBuffer moved = std::move(source);
    TABSValueBuffer assigned;
    assigned.Resize(700);
    assigned = std::move(moved);
    EXPECT_EQ(copy.Size(), size);
    EXPECT_EQ(assigned.Size(), size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(assigned.Data()), size),
              std::string(static_cast<size_t>(size), 'x'));
    EXPECT_EQ(std::memcmp(copy.Data(), assigned.Data(), static_cast<size_t>(size)), 0);
  }
}

// A 500-character memo widened to wide text needs (500 + 1) * 2 = 1002 bytes, which is past the
// inline storage.
TEST(TABSVariantTest, LongConvertedValuesMoveIntoTheValue) {
  TABSVariant memo = Memo(std::string(500, 'm'));
  memo.ConvertTo(bdtWideString);
  EXPECT_EQ(memo.Size(), 1002);
  EXPECT_EQ(memo.GetAsWideString(), std::u16string(500, u'm'));
}

}  // namespace
}  // namespace tabshift
