/*
 * Tests the field manager behind MemoryTable. It checks how a record is laid out (null bitmap,
 * field offsets, buffer and stored sizes) and how records convert between the buffer and stored
 * layouts. It also checks reading and writing field values: empty text read as null, wide text cut
 * at the field's room, and narrow types widened to exchange types. The remaining tests cover
 * default values, field numbers out of range, and autoincrement sequences, including their limits,
 * cycling, explicitly given values and session values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "engine/core/EngineErrorMatchers.h"
#include "engine/core/MemoryTableFixture.h"
#include "support/CaseName.h"

namespace tabshift::testing {
namespace {

// The first field follows the null bitmap: 8 fields fit in one bitmap byte, so it starts at offset
// 1, while 9 fields need two bytes, so it starts at offset 2. The cursor's first_field_offset must
// match this.
TEST(RecordLayout, NullBitmapTakesOneByteForEveryEightFields) {
  for (const int field_count : {8, 9}) {
    TABSFieldDefs fields;
    for (int i = 0; i < field_count; ++i) {
      std::string name = "F";
      name += static_cast<char>('A' + i);
      AddField(fields, name, adtInteger);
    }
    MemoryTable table("Layout", fields);
    const TABSFieldDef& first = table.Fields().FieldDefs().Item(0);
    EXPECT_EQ(first.BufferOffset, field_count == 8 ? 1 : 2);
    EXPECT_EQ(first.StoredOffset, first.BufferOffset);
    EXPECT_EQ(table.cursor.first_field_offset, first.BufferOffset);
  }
}

TEST(RecordLayout, BlobSlotIsTenBytesInABufferAndSixInAStoredRecord) {
  TABSFieldDefs fields;
  AddField(fields, "I", adtInteger);
  AddField(fields, "S", adtString, 40);
  AddField(fields, "B", adtBlob);
  MemoryTable table("Layout", fields);
  const TABSFieldDefs& laid_out = table.Fields().FieldDefs();
  EXPECT_EQ(laid_out.Item(1).BufferOffset, 5);
  EXPECT_EQ(laid_out.Item(2).BufferOffset, 46);
  EXPECT_EQ(laid_out.Item(2).StoredOffset, 46);
  EXPECT_EQ(table.Fields().RecordBufferSize(), 56);
  EXPECT_EQ(table.Fields().StoredRecordSize(), 52);
  EXPECT_EQ(table.cursor.record_buffer_size, 56);

  TABSFieldDefs pair;
  AddField(pair, "S", adtString, 20);
  AddField(pair, "B", adtBlob);
  MemoryTable second("Pair", pair);
  // Bitmap 1, S from 1 to 22, so B starts at 22; the buffer is 22 + 10 = 32 and the stored record
  // 22 + 6 = 28.
  EXPECT_EQ(second.Fields().RecordBufferSize(), 32);
  EXPECT_EQ(second.Fields().StoredRecordSize(), 28);
}

// The blob slot is filled with 1..10 and the record is converted buffer to stored to buffer. Only
// the first 6 slot bytes survive the trip, and byte 6 comes back as 0.
TEST(RecordLayout, ConversionBetweenLayoutsKeepsValuesAndTheBlobReference) {
  TABSFieldDefs fields;
  AddField(fields, "S", adtString, 20);
  AddField(fields, "B", adtBlob);
  AddField(fields, "I", adtInteger);
  MemoryTable table("Convert", fields);
  table.NewRecord();
  table.SetText(0, "abc");
  table.SetInt(2, 77);
  uint8_t* blob_slot = table.buffer.data() + table.Fields().FieldDefs().Item(1).BufferOffset;
  for (int i = 0; i < 10; ++i) blob_slot[i] = static_cast<uint8_t>(i + 1);
  std::vector<uint8_t> stored(static_cast<size_t>(table.Fields().StoredRecordSize()));
  table.Fields().BufferToStored(table.buffer.data(), stored.data());
  std::vector<uint8_t> back(table.buffer.size());
  table.Fields().StoredToBuffer(stored.data(), back.data());
  EXPECT_EQ(
      std::memcmp(back.data() + table.Fields().FieldDefs().Item(1).BufferOffset, blob_slot, 6), 0);
  EXPECT_EQ(back[table.Fields().FieldDefs().Item(1).BufferOffset + 6], 0);
  // Bytes 6 to 9 are copied back from the original, so the equal comparison proves that every
  // other field survived the trip unchanged.
  back[table.Fields().FieldDefs().Item(1).BufferOffset + 6] = blob_slot[6];
  for (int i = 7; i < 10; ++i)
    back[table.Fields().FieldDefs().Item(1).BufferOffset + i] = blob_slot[i];
  EXPECT_TRUE(table.Fields().CompareRecords(back.data(), table.buffer.data()));
}

// An empty narrow or wide string reads back as null (GetFieldData returns false). A nullptr
// destination is enough for that check, while "x" reads back as a value.
TEST(FieldData, EmptyStringIsStoredAsNull) {
  TABSFieldDefs fields;
  AddField(fields, "S", adtString, 20);
  AddField(fields, "W", adtWideString, 5);
  MemoryTable table("Texts", fields);
  table.NewRecord();
  table.SetText(0, "");
  const char16_t empty_wide[] = u"";
  table.Fields().SetFieldData(1, empty_wide, table.buffer.data());
  EXPECT_FALSE(table.Fields().GetFieldData(0, nullptr, table.buffer.data()));
  EXPECT_FALSE(table.Fields().GetFieldData(1, nullptr, table.buffer.data()));
  table.SetText(0, "x");
  // Room for 20 characters plus the terminator.
  char text[21] = {};
  EXPECT_TRUE(table.Fields().GetFieldData(0, text, table.buffer.data()));
  EXPECT_STREQ(text, "x");
}

// Wide text must survive intact even when a character contains a zero byte; anything past the
// field's five characters is dropped.
TEST(FieldData, WideTextKeepsEveryCharacterUpToItsRoom) {
  TABSFieldDefs fields;
  AddField(fields, "W", adtWideString, 5);
  MemoryTable table("WideTexts", fields);
  table.NewRecord();
  struct Case {
    std::u16string given;
    std::u16string stored;
  };
  // U+0100 starts with a zero byte; text beyond five characters is cut at the field's room.
  for (const Case& c : {Case{u"ab", u"ab"}, Case{u"\u0100z", u"\u0100z"},
                        Case{u"abcdefg", u"abcde"}}) {
    table.Fields().SetFieldData(0, c.given.c_str(), table.buffer.data());
    // Five characters plus the terminator.
    char16_t back[6] = {};
    ASSERT_TRUE(table.Fields().GetFieldData(0, back, table.buffer.data()));
    EXPECT_EQ(std::u16string(back), c.stored);
  }
}

// The exchange types are int16_t for ShortInt, uint64_t for Cardinal and double for both Single
// and Extended. The values 4294967295, 1.5 and -1234.125 all fit their stored types exactly, so
// each one must read back unchanged.
TEST(FieldData, ExchangeFormatsWidenNarrowTypes) {
  TABSFieldDefs fields;
  AddField(fields, "SI", adtShortInt);
  AddField(fields, "C", adtCardinal);
  AddField(fields, "SG", adtSingle);
  AddField(fields, "E", adtExtended);
  MemoryTable table("Exchange", fields);
  table.NewRecord();
  const int16_t short_in = -5;
  const uint64_t cardinal_in = 4294967295u;
  const double single_in = 1.5;
  const double extended_in = -1234.125;
  table.Fields().SetFieldData(0, &short_in, table.buffer.data());
  table.Fields().SetFieldData(1, &cardinal_in, table.buffer.data());
  table.Fields().SetFieldData(2, &single_in, table.buffer.data());
  table.Fields().SetFieldData(3, &extended_in, table.buffer.data());
  int16_t short_out = 0;
  uint64_t cardinal_out = 0;
  double single_out = 0;
  double extended_out = 0;
  ASSERT_TRUE(table.Fields().GetFieldData(0, &short_out, table.buffer.data()));
  ASSERT_TRUE(table.Fields().GetFieldData(1, &cardinal_out, table.buffer.data()));
  ASSERT_TRUE(table.Fields().GetFieldData(2, &single_out, table.buffer.data()));
  ASSERT_TRUE(table.Fields().GetFieldData(3, &extended_out, table.buffer.data()));
  EXPECT_EQ(short_out, -5);
  EXPECT_EQ(cardinal_out, 4294967295u);
  EXPECT_EQ(single_out, 1.5);
  EXPECT_EQ(extended_out, -1234.125);
}

// Valid numbers run from 0 to FieldCount - 1. A read reports code 10000 and a write reports code
// 10004, and both messages name the number and the count.
TEST(FieldData, FieldNumberOutsideTheFieldsFails) {
  TABSFieldDefs fields;
  AddField(fields, "I", adtInteger);
  MemoryTable table("Numbers", fields);
  table.NewRecord();
  EXPECT_ENGINE_TEXT(table.Fields().GetFieldData(1, nullptr, table.buffer.data()), 10000,
                     "Invalid field number - FieldNo = 1, FieldCount = 1");
  EXPECT_ENGINE_TEXT(table.Fields().SetFieldData(-1, nullptr, table.buffer.data()), 10004,
                     "Invalid field number - FieldNo = -1, FieldCount = 1");
}

// NewRecord fills in the defaults, and a field without a default stays null.
TEST(FieldData, DefaultValuesFillNewRecords) {
  TABSFieldDefs fields;
  AddField(fields, "I", adtInteger).DefaultValue.SetAsInteger(42);
  AddField(fields, "S", adtString, 10).DefaultValue.SetAsString("none");
  AddField(fields, "N", adtInteger);
  MemoryTable table("Defaults", fields);
  table.NewRecord();
  EXPECT_EQ(table.GetInt(0), 42);
  char text[11] = {};
  ASSERT_TRUE(table.Fields().GetFieldData(1, text, table.buffer.data()));
  EXPECT_STREQ(text, "none");
  EXPECT_FALSE(table.Fields().GetFieldData(2, nullptr, table.buffer.data()));
}

struct AutoincCase {
  const char* label;
  int64_t increment;
  int64_t initial;
  int64_t minimum;
  int64_t maximum;
  bool cycled;
  std::vector<int64_t> expected;  // INT64_MIN: fails with 20160
};

class AutoincSequence : public ::testing::TestWithParam<AutoincCase> {};

// Each expected entry is one NextAutoincValue call, made in order.
TEST_P(AutoincSequence, GivesTheValuesOfItsDefinition) {
  const AutoincCase& c = GetParam();
  TABSFieldDefs fields;
  TABSFieldDef& id = AddField(fields, "ID", adtAutoIncLargeInt);
  id.AutoincIncrement = c.increment;
  id.AutoincInitialValue = c.initial;
  id.AutoincMinValue = c.minimum;
  id.AutoincMaxValue = c.maximum;
  id.AutoincCycled = c.cycled;
  MemoryTable table("Seq", fields);
  for (const int64_t expected : c.expected) {
    if (expected == INT64_MIN) {
      EXPECT_ENGINE_TEXT(table.Fields().NextAutoincValue(0), 20160,
                         "Autoinc max value exceeded for field 'ID'");
    } else {
      EXPECT_EQ(table.Fields().NextAutoincValue(0), expected);
    }
  }
}

// Traces: an increment of 0 counts by one; a maximum of 3 gives 1, 2, 3 and then fails. With
// cycling and a minimum of 1, the value after 3 is 1. An initial value of 10 with increment 5
// first gives 15, and a maximum of 0 does not stop it. At max - 1 the next value is max, then it
// cycles to 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoincSequence,
    ::testing::Values(AutoincCase{"ZeroIncrementCountsByOne",
                                  0,
                                  0,
                                  0,
                                  std::numeric_limits<int64_t>::max(),
                                  false,
                                  {1, 2, 3}},
                      AutoincCase{"StopsAtTheMaximum", 1, 0, 0, 3, false, {1, 2, 3, INT64_MIN}},
                      AutoincCase{"CyclesToTheMinimum", 1, 0, 1, 3, true, {1, 2, 3, 1, 2}},
                      AutoincCase{"StartsAfterTheInitialValue", 5, 10, 0, 0, false, {15, 20}},
                      AutoincCase{"CyclesAtTheLargestValue",
                                  1,
                                  std::numeric_limits<int64_t>::max() - 1,
                                  7,
                                  std::numeric_limits<int64_t>::max(),
                                  true,
                                  {std::numeric_limits<int64_t>::max(), 7}}),
    testing::ByLabel());

// A given value of 100 is kept and raises the counter, so the next posted record gets 101, which
// is also what GetLastAutoincValue reports.
TEST(Autoinc, GivenValueAboveTheCounterRaisesIt) {
  TABSFieldDefs fields;
  AddField(fields, "ID", adtAutoIncInteger);
  MemoryTable table("Given", fields);
  for (int i = 0; i < 5; ++i) {
    table.NewRecord();
    table.Post();
  }
  table.NewRecord();
  table.SetInt(0, 100);
  table.Post();
  EXPECT_EQ(table.GetInt(0), 100);
  table.NewRecord();
  table.Post();
  EXPECT_EQ(table.GetInt(0), 101);
  EXPECT_EQ(table.table->GetLastAutoincValue(0, 0), 101);
}

// With the last argument true, a missing session value throws code 30012. Without it the call
// returns 0, also for the non-autoincrement field 1. NextAutoincValue(2) on a table with two
// fields throws code 30402.
TEST(Autoinc, SessionValueIsDemandedOnlyWhenAsked) {
  TABSFieldDefs fields;
  AddField(fields, "ID", adtAutoIncInteger);
  AddField(fields, "I", adtInteger);
  MemoryTable table("Sessions", fields);
  EXPECT_ENGINE_TEXT(table.Fields().SessionAutoincValue(3, 0, true), 30012,
                     "No SequenceLastValue in session for sequence 'ID'. Call GetNextVal first");
  EXPECT_EQ(table.Fields().SessionAutoincValue(3, 0), 0);
  EXPECT_EQ(table.Fields().SessionAutoincValue(3, 1), 0);
  EXPECT_ENGINE_TEXT(table.Fields().NextAutoincValue(2), 30402, "Field #2 not found");
}

}  // namespace
}  // namespace tabshift::testing
