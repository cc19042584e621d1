/*
 * Maps field data types between the declared (advanced) code, the stored (base) code, the
 * framework's field type and the type name, by linear scans of DataTypeNames. It also derives
 * record sizes, runs the creation checks, and converts between the framework's date-time value and
 * the engine's day and millisecond counts. Every lookup goes through FirstRow, so a code shared by
 * several rows resolves to the earliest row. Functions that must succeed raise EABSException
 * through RaiseEngineErrorFmt, while the Try functions return false instead. Text dates and times
 * are read with ReadGroups, which checks the fixed digit layout before the framework's encoders
 * check the values.
 */
#include "engine/base/ABSConverts.h"

#include <cmath>
#include <limits>
#include <string>

#include "engine/base/ABSExcept.h"
#include "framework/Text.h"

namespace tabshift {
namespace {

constexpr std::string_view kUnknownName = "Unknown";
// Bytes of a BLOB reference in a stored record and in a record buffer; StoredSizeOf picks the
// first, DataSizeOf the second.
constexpr int32_t kStoredBlobReferenceSize = 6;
constexpr int32_t kBufferedBlobReferenceSize = 10;

template <typename Match>
const DataTypeNameRow* FirstRow(Match match) {
  // Scans in table order and stops at the first match, so aliases later in the table are never
  // returned: BaseToAdvanced(bdtInteger) gives adtInteger, not adtAutoInc, and
  // FrameworkToAdvanced(ftSmallint) gives adtSmallInt.
  for (const DataTypeNameRow& row : DataTypeNames) {
    if (match(row)) return &row;
  }
  return nullptr;
}

const DataTypeNameRow* RowOf(AdvancedDataType advanced) {
  return FirstRow([advanced](const DataTypeNameRow& row) { return row.advanced == advanced; });
}

const DataTypeNameRow* RowOf(BaseDataType base) {
  return FirstRow([base](const DataTypeNameRow& row) { return row.base == base; });
}

// Only ASCII '0' to '9', so parsing does not depend on the locale.
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads the digit groups of a fixed text form: `widths` digits each, one non-digit between
// groups, nothing after the last.
template <size_t N>
bool ReadGroups(std::string_view text, const int (&widths)[N], int (&groups)[N]) {
  // Traced for "12:34:56" with widths {2, 2, 2}: 12 from positions 0-1, ':' skipped, 34, ':'
  // skipped, 56, and pos ends at 8, the text's size. A digit where a separator belongs ("123456"),
  // a short group ("1:34:56") or anything after the last group returns false.
  size_t pos = 0;
  for (size_t i = 0; i < N; ++i) {
    if (i > 0) {
      if (pos >= text.size() || IsDigit(text[pos])) return false;
      ++pos;
    }
    int value = 0;
    for (int digit = 0; digit < widths[i]; ++digit, ++pos) {
      if (pos >= text.size() || !IsDigit(text[pos])) return false;
      value = value * 10 + (text[pos] - '0');
    }
    groups[i] = value;
  }
  return pos == text.size();
}

}  // namespace

BaseDataType AdvancedToBase(AdvancedDataType advanced) {
  const DataTypeNameRow* row = RowOf(advanced);
  return row ? row->base : bdtUnknown;
}

BaseDataType DeclaredBaseType(AdvancedDataType advanced) {
  const BaseDataType base = AdvancedToBase(advanced);
  // Every code from adtChar to adtGuid has a row, so only adtUnknown or a code outside the enum
  // raises, and the message names it "Unknown".
  if (base == bdtUnknown) {
    RaiseEngineErrorFmt(native_error::kUnsupportedDataType, "Unsupported data type '%s'",
                        {DataTypeName(advanced)});
  }
  return base;
}

AdvancedDataType BaseToAdvanced(BaseDataType base) {
  const DataTypeNameRow* row = RowOf(base);
  return row ? row->advanced : adtUnknown;
}

AdvancedDataType FrameworkToAdvanced(TFieldType field_type) {
  const DataTypeNameRow* row =
      FirstRow([field_type](const DataTypeNameRow& r) { return r.field_type == field_type; });
  // The message carries the type's ordinal, since a framework type without a row has no name here.
  if (row == nullptr) {
    RaiseEngineErrorFmt(native_error::kUnknownFrameworkDataType, "Unknown DataType: '%s'",
                        {std::to_string(static_cast<int>(field_type))});
  }
  return row->advanced;
}

TFieldType AdvancedToFramework(AdvancedDataType advanced) {
  const DataTypeNameRow* row = RowOf(advanced);
  return row ? row->field_type : ftUnknown;
}

std::string_view DataTypeName(AdvancedDataType advanced) {
  const DataTypeNameRow* row = RowOf(advanced);
  return row ? row->name : kUnknownName;
}

std::string_view DataTypeName(BaseDataType base) {
  const DataTypeNameRow* row = RowOf(base);
  return row ? row->name : kUnknownName;
}

AdvancedDataType ParseDataTypeName(std::string_view text) {
  // Rows hold upper-case names, so the match ignores case: "varchar" becomes "VARCHAR" and gives
  // adtString.
  const std::string upper = UpperCase(text);
  const DataTypeNameRow* row =
      FirstRow([&upper](const DataTypeNameRow& r) { return r.name == upper; });
  return row ? row->advanced : adtUnknown;
}

int32_t DataSizeOf(BaseDataType base, int32_t size) {
  // Text types add one unit for the terminator: a STRING of 20 takes 21 bytes, and a WIDESTRING of
  // 20 takes (20 + 1) * 2 = 42.
  switch (base) {
    case bdtChar:
    case bdtString:
    case bdtBytes:
    case bdtVarBytes:
      return size + 1;
    case bdtWideChar:
    case bdtWideString:
      return (size + 1) * 2;
    case bdtShortInt:
    case bdtByte:
      return 1;
    case bdtSmallInt:
    case bdtWord:
    case bdtLogical:
      return 2;
    case bdtInteger:
    case bdtCardinal:
    case bdtSingle:
    case bdtDate:
    case bdtTime:
      return 4;
    case bdtLargeInt:
    case bdtFloat:
    case bdtDateTime:
    case bdtCurrency:
      return 8;
    case bdtExtended:
    case bdtBlob:
    case bdtMemo:
    case bdtWideMemo:
      return kBufferedBlobReferenceSize;
    // bdtUnknown, and any code outside the enum, leaves the switch and raises; RaiseEngineErrorFmt
    // never returns, so no value follows.
    case bdtUnknown:
      break;
  }
  RaiseEngineErrorFmt(native_error::kUnknownDataTypeSize, "Unknown DataType: '%s'",
                      {DataTypeName(base)});
}

int32_t StoredSizeOf(BaseDataType base, int32_t size) {
  return IsBaseBlobType(base) ? kStoredBlobReferenceSize : DataSizeOf(base, size);
}

int32_t NormalizedDeclaredSize(AdvancedDataType advanced, int32_t size, bool from_component_defs) {
  // Worked cases: GUID of any size gives 38; from component definitions, INTEGER with size 4 gives
  // 0 while STRING with 20 keeps 20; outside component definitions the size passes through
  // unchanged.
  if (advanced == adtGuid) return kGuidSize;
  if (from_component_defs && size != 0) {
    const BaseDataType base = AdvancedToBase(advanced);
    if (!IsBaseStringType(base) && base != bdtBytes && base != bdtVarBytes) return 0;
  }
  return size;
}

void CheckFieldCreation(std::string_view table_name, std::string_view field_name,
                        AdvancedDataType advanced, int32_t size, uint8_t blob_compression_algorithm,
                        uint8_t blob_compression_mode) {
  // GUID counts as a string type here, so it too needs a positive size; the message names the base
  // type, so a GUID shows as CHAR.
  if ((IsAdvancedStringType(advanced) || IsAdvancedBytesType(advanced)) && size <= 0) {
    RaiseEngineErrorFmt(native_error::kFieldSizeMissing,
                        "Cannot create table '%s' with field: %s %s(%d)",
                        {table_name, field_name, DataTypeName(AdvancedToBase(advanced)), size});
  }
  // An algorithm of 0 means no compression, and the mode is then not checked; with any other
  // algorithm, a mode of 0 or 10 raises.
  if (IsAdvancedBlobType(advanced) && blob_compression_algorithm != 0 &&
      (blob_compression_mode < 1 || blob_compression_mode > 9)) {
    RaiseEngineErrorFmt(native_error::kInvalidBlobCompressionMode,
                        "Invalid BlobCompressionMode (must be in 1..9 range) for blob field "
                        "'%s'. Cannot create table '%s'",
                        {field_name, table_name});
  }
}

bool TryDateTimeToEngineDate(TDateTime value, EngineDate& date) {
  // Truncation goes toward zero: 1.75 gives 1 + 693594 = 693595, and -0.5 gives 693594.
  const double days = std::trunc(value) + kDateDelta;
  // Written as a negated range test so that a NaN, which fails every comparison, also returns
  // false.
  if (!(days >= std::numeric_limits<int32_t>::min() &&
        days <= std::numeric_limits<int32_t>::max())) {
    return false;
  }
  date = static_cast<EngineDate>(days);
  return true;
}

EngineTime DateTimeToEngineTime(TDateTime value) {
  // The modulo turns a fraction that rounds up to a full day, 86400000, into 0; 0.5 gives
  // 43200000.
  return static_cast<EngineTime>(FractionMilliseconds(value) % kMillisecondsPerDay);
}

bool TryDateTimeToEngineDateTime(TDateTime value, EngineDateTime& date_time) {
  const int64_t milliseconds = FractionMilliseconds(value);
  // Taken before the date so that a value like 0.9999999999, whose milliseconds round to 86400000,
  // becomes day 693595 at time 0 rather than day 693594 at 86400000 ms.
  const bool whole_day = milliseconds == kMillisecondsPerDay;
  if (!TryDateTimeToEngineDate(value, date_time.date)) return false;
  if (whole_day) {
    // The day cannot move past the int32 maximum, so that case fails rather than wrapping.
    if (date_time.date == std::numeric_limits<int32_t>::max()) return false;
    ++date_time.date;
  }
  date_time.time = static_cast<EngineTime>(whole_day ? 0 : milliseconds);
  return true;
}

TDateTime EngineDateToDateTime(EngineDate date) {
  // Widened to int64 before subtracting so that dates near the int32 minimum cannot overflow;
  // 693594 gives 0.
  return static_cast<TDateTime>(static_cast<int64_t>(date) - kDateDelta);
}

TDateTime EngineTimeToDateTime(EngineTime time) {
  // 43200000 ms gives 0.5.
  return static_cast<TDateTime>(time) / kMillisecondsPerDay;
}

TDateTime EngineDateTimeToDateTime(EngineDateTime date_time) {
  return ComposeDateTime(EngineDateToDateTime(date_time.date),
                         EngineTimeToDateTime(date_time.time));
}

bool TryParseDateText(std::string_view text, TDateTime& value) {
  int groups[3];
  // && stops at the first failure, so the encoder runs only on text of the right layout.
  return ReadGroups(text, {4, 2, 2}, groups) &&
         TryEncodeDate(groups[0], groups[1], groups[2], value);
}

bool TryParseTimeText(std::string_view text, TDateTime& value) {
  int groups[3];
  return ReadGroups(text, {2, 2, 2}, groups) &&
         TryEncodeTime(groups[0], groups[1], groups[2], 0, value);
}

bool TryParseDateTimeText(std::string_view text, TDateTime& value) {
  int groups[6];
  // value is written only when both encoders succeed; on failure it keeps what it held.
  TDateTime date = 0;
  TDateTime time = 0;
  if (!ReadGroups(text, {4, 2, 2, 2, 2, 2}, groups) ||
      !TryEncodeDate(groups[0], groups[1], groups[2], date) ||
      !TryEncodeTime(groups[3], groups[4], groups[5], 0, time)) {
    return false;
  }
  value = ComposeDateTime(date, time);
  return true;
}

}  // namespace tabshift
