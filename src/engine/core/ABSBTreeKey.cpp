/*
 * Builds and compares the byte keys of a record index. The TABSRecordKeyRef constructor lays out
 * each index column twice. In the stored key a long field keeps only a prefix; in the full key
 * every field is whole. BuildKey and BuildFullKey fill those layouts from a record buffer.
 * CompareKeys and CompareFullKeys walk the columns in order and return the first nonzero column
 * result, with CompareFieldValues ordering values by base type. When two stored prefixes tie in a
 * way that cannot decide the order, CompareKeys reports a truncated tie, which the full keys then
 * settle.
 */
#include "engine/core/ABSBTreeKey.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/base/ABSExcept.h"
#include "engine/base/ABSExtended.h"
#include "platform/Collation.h"

namespace tabshift {
namespace {

// Reads a T from any byte position. memcpy avoids the alignment and aliasing rules that a pointer
// cast would break, since fields sit at arbitrary offsets in a key.
template <typename T>
T Load(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

template <typename T>
int Order(T left, T right) {
  // Uses only operator<, so equal values give 0. For floating values a NaN fails both tests and
  // also compares as 0.
  return left < right ? -1 : (right < left ? 1 : 0);
}

bool IsWideType(BaseDataType base) {
  return base == bdtWideChar || base == bdtWideString;
}

bool IsBlobType(BaseDataType base) {
  return base == bdtBlob || base == bdtMemo || base == bdtWideMemo;
}

int CompareAnsiValues(const uint8_t* left, const uint8_t* right, int32_t length, bool ignore_case,
                      int32_t partial_length) {
  // Without a leading-part length the whole field is the limit; with one it caps the bytes. For
  // example, length 20 and partial_length 5 compare at most 5 bytes.
  const size_t limit = partial_length >= 0 ? std::min<size_t>(partial_length, length) : length;
  const auto* l = reinterpret_cast<const char*>(left);
  const auto* r = reinterpret_cast<const char*>(right);
  // strnlen ends each value at its first zero byte inside the limit, so a value that fills its
  // field with no terminator is still read only up to the limit.
  return platform::CompareAnsi(std::string_view(l, strnlen(l, limit)),
                               std::string_view(r, strnlen(r, limit)), ignore_case);
}

// Wide values may sit at odd offsets in a key, so they are copied out before comparing.
std::u16string WideValue(const uint8_t* p, size_t units) {
  std::u16string text(units, u'\0');
  std::memcpy(text.data(), p, units * 2);
  // The copy is cut at the first zero unit, so four units holding "ab", zero, "x" yield "ab". With
  // no zero the whole span is kept.
  const char16_t* end = std::char_traits<char16_t>::find(text.data(), units, u'\0');
  if (end != nullptr) text.resize(static_cast<size_t>(end - text.data()));
  return text;
}

int CompareWideValues(const uint8_t* left, const uint8_t* right, int32_t length, bool ignore_case,
                      int32_t partial_length) {
  // The byte length becomes UTF-16 units, dropping an odd trailing byte. Length 21 gives 10 units,
  // and partial_length 4 narrows that to 4.
  size_t units = static_cast<size_t>(length) / 2;
  if (partial_length >= 0) units = std::min<size_t>(units, partial_length);
  return platform::CompareWide(WideValue(left, units), WideValue(right, units), ignore_case);
}

}  // namespace

int CompareFieldValues(BaseDataType base, const uint8_t* left, const uint8_t* right, int32_t length,
                       bool ignore_case, int32_t partial_length) {
  switch (base) {
    case bdtChar:
    case bdtString:
    // Byte fields take the ANSI string path too, so a zero byte ends the compared value.
    case bdtBytes:
      return CompareAnsiValues(left, right, length, ignore_case, partial_length);
    case bdtWideChar:
    case bdtWideString:
      return CompareWideValues(left, right, length, ignore_case, partial_length);
    case bdtShortInt:
      return Order(Load<int8_t>(left), Load<int8_t>(right));
    case bdtSmallInt:
      return Order(Load<int16_t>(left), Load<int16_t>(right));
    case bdtInteger:
    case bdtDate:
    case bdtTime:
      // Dates and times compare as signed 32-bit numbers.
      return Order(Load<int32_t>(left), Load<int32_t>(right));
    case bdtLargeInt:
      return Order(Load<int64_t>(left), Load<int64_t>(right));
    case bdtByte:
      return Order(Load<uint8_t>(left), Load<uint8_t>(right));
    case bdtWord:
      return Order(Load<uint16_t>(left), Load<uint16_t>(right));
    case bdtCardinal:
      return Order(Load<uint32_t>(left), Load<uint32_t>(right));
    case bdtSingle:
      return Order(Load<float>(left), Load<float>(right));
    case bdtFloat:
    // Currency is compared as a stored double.
    case bdtCurrency:
      return Order(Load<double>(left), Load<double>(right));
    case bdtExtended:
      // Both values pass through double, so extended values that differ only beyond double
      // precision compare equal.
      return Order(ExtendedToDouble(Load<Extended80>(left)),
                   ExtendedToDouble(Load<Extended80>(right)));
    case bdtDateTime: {
      const int by_date = Order(Load<int32_t>(left), Load<int32_t>(right));
      // The first four bytes decide; the second four bytes only break a tie on them.
      return by_date != 0 ? by_date : Order(Load<int32_t>(left + 4), Load<int32_t>(right + 4));
    }
    case bdtLogical:
      // Any nonzero 16-bit value counts as true, and false sorts before true.
      return Order(Load<int16_t>(left) != 0, Load<int16_t>(right) != 0);
    default:
      // Any base type not listed above, blob types included, throws here.
      throw EABSException(index_error::kUnknownDataType, "Unknown DataType: '%s'",
                          {std::string(DataTypeName(base))});
  }
}

// Columns are laid out in the given order. Each column's offsets are the running key sizes of the
// columns before it.
TABSRecordKeyRef::TABSRecordKeyRef(std::span<const TABSIndexColumnInfo> columns) {
  for (const TABSIndexColumnInfo& info : columns) {
    if (IsBlobType(info.base_type)) {
      throw EABSException(index_error::kCannotIndexBlob,
                          "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not "
                          "supported yet, please use CAST(blob_field, string) function to "
                          "convert BLOB field to a string expression before indexing.",
                          {info.field_name});
    }
    TABSRecordKeyColumn column;
    column.stored_offset = key_size_;
    column.full_offset = full_key_size_;
    column.full_length = info.buffer_size;
    column.buffer_offset = info.buffer_offset;
    column.field_no = info.field_no;
    column.base_type = info.base_type;
    column.descending = info.descending;
    column.case_insensitive = info.case_insensitive;
    // A non-positive indexed size falls back to 20 bytes. For example, buffer_size 50 with indexed
    // size 20 is truncated: stored_length 20 plus two reserved bytes gives 23 stored bytes,
    // against 51 in the full key.
    const int32_t indexed = info.max_indexed_size > 0 ? info.max_indexed_size : 20;
    const bool truncate = indexed < info.buffer_size;
    column.stored_length = truncate ? indexed : info.buffer_size;
    if (truncate && IsWideType(info.base_type)) {
      // A wide prefix must hold whole characters. An indexed size of 21 gives padding 1 and
      // stored_length 20, so the column takes 1 + 20 + 1 + 2 = 24 bytes.
      column.padding = column.stored_length % 2;
      column.stored_length -= column.padding;
    }
    column.truncation = truncate ? 2 : 0;
    // Stays set once any column is truncated.
    truncated_ = truncated_ || truncate;
    key_size_ += 1 + column.stored_length + column.padding + column.truncation;
    full_key_size_ += 1 + info.buffer_size;
    columns_.push_back(column);
  }
}

void TABSRecordKeyRef::BuildKey(const uint8_t* record, uint8_t* key) const {
  // Zeroing first leaves NULL columns, padding and reserved bytes all zero, so equal records build
  // byte-equal keys.
  std::memset(key, 0, key_size_);
  for (const TABSRecordKeyColumn& column : columns_) {
    // Reads bit field_no mod 8 of byte field_no div 8; field 10 reads bit 2 of byte 1.
    const bool null = (record[column.field_no / 8] >> (column.field_no % 8)) & 1;
    key[column.stored_offset] = null ? 1 : 0;
    if (!null) {
      // Only the prefix is copied. A NULL column keeps zero data after its marker of 1.
      std::memcpy(key + column.stored_offset + 1, record + column.buffer_offset,
                  column.stored_length);
    }
  }
}

void TABSRecordKeyRef::BuildFullKey(const uint8_t* record, uint8_t* key) const {
  std::memset(key, 0, full_key_size_);
  for (const TABSRecordKeyColumn& column : columns_) {
    const bool null = (record[column.field_no / 8] >> (column.field_no % 8)) & 1;
    key[column.full_offset] = null ? 1 : 0;
    if (!null) {
      // The whole field is copied, so the full key can settle what the prefix could not.
      std::memcpy(key + column.full_offset + 1, record + column.buffer_offset, column.full_length);
    }
  }
}

namespace {

// Whether a truncated prefix may hide a difference: the value runs to the end of the prefix.
bool FillsPrefix(const TABSRecordKeyColumn& column, const uint8_t* data) {
  if (IsWideType(column.base_type)) {
    for (int32_t i = 0; i + 1 < column.stored_length; i += 2) {
      // A zero 16-bit unit is a terminator inside the prefix, so the value is shorter than the
      // prefix and nothing is hidden.
      if (data[i] == 0 && data[i + 1] == 0) return false;
    }
    return true;
  }
  // ANSI values fill the prefix when it holds no zero byte.
  return std::memchr(data, 0, column.stored_length) == nullptr;
}

int CompareColumn(const TABSRecordKeyColumn& column, const uint8_t* left, const uint8_t* right,
                  int32_t length) {
  const bool left_null = left[0] != 0;
  const bool right_null = right[0] != 0;
  int result;
  if (left_null || right_null) {
    // Reached only with at least one NULL. Order(!left_null, !right_null) puts NULL first: NULL
    // against a value gives Order(false, true) = -1, and two NULLs tie.
    result = Order(!left_null, !right_null);
  } else {
    result = CompareFieldValues(column.base_type, left + 1, right + 1, length,
                                column.case_insensitive, column.partial_length);
  }
  // Descending negates the whole result, so NULLs then sort last.
  return column.descending ? -result : result;
}

// Whether a leading-part comparison of the column ends inside its stored prefix, so that the
// prefix alone decides it as the whole values would.
bool PartWithinPrefix(const TABSRecordKeyColumn& column) {
  if (column.partial_length < 0) return false;
  const int32_t unit = IsWideType(column.base_type) ? 2 : 1;
  // partial_length counts characters, so it is scaled to bytes. A wide partial_length of 10 needs
  // 20 bytes and fits a stored_length of 20; the 64-bit product cannot overflow.
  return static_cast<int64_t>(column.partial_length) * unit <= column.stored_length;
}

int CompareBaseLetters(const TABSRecordKeyColumn& column, const uint8_t* left,
                       const uint8_t* right) {
  // Called only after FillsPrefix held for both sides, so the whole stored prefix is compared with
  // no terminator inside it.
  const size_t length = static_cast<size_t>(column.stored_length);
  int result;
  if (IsWideType(column.base_type)) {
    result =
        platform::CompareWideBaseLetters(WideValue(left, length / 2), WideValue(right, length / 2));
  } else {
    result = platform::CompareAnsiBaseLetters(
        std::string_view(reinterpret_cast<const char*>(left), length),
        std::string_view(reinterpret_cast<const char*>(right), length));
  }
  return column.descending ? -result : result;
}

}  // namespace

int TABSRecordKeyRef::CompareKeys(const uint8_t* left, const uint8_t* right, int32_t columns,
                                  bool* truncated_tie) const {
  // Cleared up front, so a caller sees true only when this call ended on a prefix tie.
  if (truncated_tie != nullptr) *truncated_tie = false;
  // Asking for more columns than exist compares all of them.
  const int32_t count = std::min<int32_t>(columns, ColumnCount());
  for (int32_t i = 0; i < count; ++i) {
    const TABSRecordKeyColumn& column = columns_[i];
    const uint8_t* l = left + column.stored_offset;
    const uint8_t* r = right + column.stored_offset;
    // Two cut-off values are ordered by their prefixes only where the base letters differ: a
    // case or accent difference in the prefix can be outweighed by the letters cut off. Short
    // of that, later columns cannot decide either, and the whole values must be compared. A
    // leading part longer than the prefix is cut off the same way.
    if (column.truncation != 0 && l[0] == 0 && r[0] == 0 && !PartWithinPrefix(column) &&
        FillsPrefix(column, l + 1) && FillsPrefix(column, r + 1)) {
      const int result = CompareBaseLetters(column, l + 1, r + 1);
      if (result != 0) return result;
      // The tie is only reported; settling it needs the full keys.
      if (truncated_tie != nullptr) *truncated_tie = true;
      return 0;
    }
    // Here the stored bytes decide. Either the column is not truncated, a side is NULL, a value
    // ends inside its prefix, or the leading part fits the prefix.
    const int result = CompareColumn(column, l, r, column.stored_length);
    if (result != 0) return result;
  }
  return 0;
}

int TABSRecordKeyRef::CompareFullKeys(const uint8_t* left, const uint8_t* right,
                                      int32_t columns) const {
  // The same column walk over whole fields, with no truncation check, because nothing is cut off
  // in a full key.
  const int32_t count = std::min<int32_t>(columns, ColumnCount());
  for (int32_t i = 0; i < count; ++i) {
    const TABSRecordKeyColumn& column = columns_[i];
    const int result = CompareColumn(column, left + column.full_offset, right + column.full_offset,
                                     column.full_length);
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace tabshift
