/*
 * Reads one field of the current record of a TUdbTable and turns its stored bytes into an integer,
 * a 64-bit integer, a float, text, a variant or a BLOB stream, depending on the field's type code.
 * Each conversion first asks the table whether its range is empty, then copies the value's bytes
 * out of the file engine's page cache through ReadValue before decoding them. Text values carry a
 * length byte, date values are day numbers formatted as dd.mm.yyyy, and type 7 values hold a
 * length and a start position that ReadBlob uses to copy the BLOB in chunks.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "framework/Format.h"
#include "framework/Text.h"
#include "udb/UdbTable.h"

namespace tabshift::udb {

using namespace low;

namespace {

// Caps both the text buffer of StoredText (one length byte plus 255) and every string AsString
// returns.
constexpr size_t kMaxText = 255;
constexpr int32_t kLastValidDay = 401768;  // 31 December 2999
constexpr int64_t kUnixEpochDay = 25569;   // 1 January 1970 counted from 30 December 1899

// The general float text: up to 15 significant digits, fixed-point unless the exponent reaches
// 15 or the value is below 0.00001, otherwise "1.5E20" / "1E-6".
std::string FloatText(double value) {
  // Special values are answered before formatting because "%.14e" would print them in the C
  // library's own spelling.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  char buffer[40];
  // One digit before the point and 14 after give 15 significant digits: 1.5e20 prints as
  // "1.50000000000000e+20", so the digits are "150000000000000" and the exponent is 20.
  std::snprintf(buffer, sizeof buffer, "%.14e", value);
  const std::string text(buffer);
  const bool negative = text[0] == '-';
  const size_t mark = text.find('e');
  std::string digits;
  for (size_t i = negative ? 1 : 0; i < mark; ++i) {
    if (text[i] != '.') digits += text[i];
  }
  int exponent = 0;
  // A '+' after the 'e' is skipped because std::from_chars does not accept it; a '-' is parsed as
  // part of the number.
  std::from_chars(text.data() + mark + (text[mark + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Trailing zeros are gone, so 1.5e20 passes "15" with exponent 20 and no fixed-point, while 0.25
  // passes "25" with exponent -1 and fixed-point.
  return DecimalText(negative, digits, exponent, exponent < 15 && std::fabs(value) >= 1e-5);
}

// Day number counted from 30 December 1899 as "dd.mm.yyyy".
std::string DateText(int32_t day) {
  // Civil-from-days conversion: the day is moved to the Unix epoch and then to a count from 1
  // March of year 0, so each 146097-day era spans 400 years and February ends the year. Day 25569
  // gives z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, so d 1, m 1, y 1970.
  const int64_t z = day - kUnixEpochDay + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return Format("%.2d.%.2d.%.4d", {d, m, y});
}

// A signed decimal integer after optional leading blanks; 0 when the text is not one.
int32_t TextToInteger(std::string_view text) {
  // Every byte up to and including a space counts as a blank; one '+' is accepted, '-' is left to
  // from_chars. " +42" gives 42, while "42x", "" and "3000000000" (out of range) all give 0.
  size_t at = 0;
  while (at < text.size() && static_cast<uint8_t>(text[at]) <= ' ') ++at;
  if (at < text.size() && text[at] == '+') ++at;
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data() + at, end, value);
  if (error != std::errc() || stop != end) return 0;
  return value;
}

// NaN gives 0 and values past either 32-bit bound saturate; otherwise std::nearbyint uses the
// current rounding mode, which by default sends 2.5 to 2.
int32_t RoundToInteger(double value) {
  if (std::isnan(value)) return 0;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::nearbyint(value));
}

// Unlike TextToInteger this throws: blank-only text, a leading '+' or any trailing character
// raises EConvertError.
double TextToFloat(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && static_cast<uint8_t>(text[at]) <= ' ') ++at;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data() + at, end, value);
  if (at == text.size() || error != std::errc() || stop != end) {
    throw EConvertError("Could not convert variant of type (String) into type (Double)");
  }
  return value;
}

}  // namespace

// Copies name, type code and size from the table engine's catalogue entry at the table's index in
// the file; the name is cut to kMaxFieldName.
TUdbField::TUdbField(TUdbTable& table, int position)
    : TComponent(&table), table_(table), position_(position) {
  TUdbTableEngine& engine =
      table.FileSet()->Engine().Table(static_cast<size_t>(table.TableIndexInFile()));
  const auto& fields = engine.Info().fields;
  if (static_cast<size_t>(position) >= fields.size()) Check(kUdbFieldNotFound);
  const TUdbFieldInfo& info = fields[static_cast<size_t>(position)];
  name_ = info.name.substr(0, kMaxFieldName);
  type_ = info.type;
  size_ = info.size;
}

// Routes result codes through the table so errors name this field.
void TUdbField::Check(int32_t code) {
  table_.Check(code, name_);
}

bool TUdbField::RangeEmpty() const {
  return table_.RangeEmpty();
}

void TUdbField::ReadValue(uint8_t* bytes, size_t room) {
  // The whole room is zeroed first, so a value shorter than the buffer, such as a 2-byte type 1 in
  // an 8-byte buffer, leaves zeros behind it.
  std::memset(bytes, 0, room);
  TUdbFile* file = table_.FileSet();
  if (file == nullptr) Check(kUdbTableClosed);
  const uint8_t* stored = nullptr;
  Check(file->Engine().FieldValue(static_cast<uint32_t>(table_.TableIndexInFile()),
                                  static_cast<uint32_t>(position_), table_.RecordNumber(), stored));
  // The engine's pointer stays valid only until the next page load, so the bytes are copied at
  // once, at most the field's declared size.
  std::memcpy(bytes, stored, std::min<size_t>(room, size_));
}

std::string TUdbField::StoredText() {
  uint8_t bytes[kMaxText + 1];
  ReadValue(bytes, sizeof bytes);
  // The first stored byte is the length, capped at size_ - 1 so it never reaches past the value:
  // with size_ 11 and a length byte of 20 the text is 10 bytes; size_ 0 gives empty text.
  const size_t length = std::min<size_t>(bytes[0], size_ == 0 ? 0 : size_ - 1u);
  return std::string(reinterpret_cast<const char*>(bytes + 1), length);
}

int32_t TUdbField::AsInteger() {
  if (RangeEmpty()) return 0;
  // Type 5 is text and is parsed rather than read as a number.
  if (type_ == 5) return TextToInteger(StoredText());
  uint8_t bytes[8];
  ReadValue(bytes, sizeof bytes);
  switch (type_) {
    case 0:
    case 6:
      // Types 0 and 6 give only their first byte.
      return bytes[0];
    case 1:
      return static_cast<int16_t>(Get16(bytes));
    case 2:
    case 4:
    case 7:
    case 8:
      // For type 7 these first four bytes are the BLOB length; for type 8 only the first four of
      // its eight bytes are taken.
      return static_cast<int32_t>(Get32(bytes));
    case 3: {
      double value = 0;
      std::memcpy(&value, bytes, sizeof value);
      return RoundToInteger(value);
    }
    default:
      Check(kUdbIncorrectFieldType);
      return 0;
  }
}

std::string TUdbField::AsString() {
  if (RangeEmpty()) return "";
  if (type_ == 5) return StoredText();
  // Type 6 contents are never turned into text.
  if (type_ == 6) return "<Binary data>";
  uint8_t bytes[8];
  ReadValue(bytes, sizeof bytes);
  std::string text;
  switch (type_) {
    case 0:
      text = std::to_string(bytes[0]);
      break;
    case 1:
      text = std::to_string(static_cast<int16_t>(Get16(bytes)));
      break;
    case 2:
      text = std::to_string(static_cast<int32_t>(Get32(bytes)));
      break;
    case 3: {
      double value = 0;
      std::memcpy(&value, bytes, sizeof value);
      text = FloatText(value);
      break;
    }
    case 4: {
      const auto day = static_cast<int32_t>(Get32(bytes));
      // Day numbers below 0 or past kLastValidDay are rejected through Check.
      if (day < 0 || day > kLastValidDay) Check(kUdbInvalidValue);
      text = DateText(day);
      break;
    }
    case 7:
      // Prints the word at bytes 4 to 7 (the BLOB start) before the word at bytes 0 to 3 (its
      // length), as "start:length".
      text = std::to_string(Get32(bytes + 4)) + ":" + std::to_string(Get32(bytes));
      break;
    case 8:
      text = std::to_string(static_cast<int64_t>(Get64(bytes)));
      break;
    default:
      Check(kUdbIncorrectFieldType);
  }
  // Every result, including a float or BLOB text, is cut to 255 characters.
  return text.substr(0, kMaxText);
}

TUdbVariant TUdbField::AsVariant() {
  // Dates become their day number; every other type goes through its text.
  if (type_ == 4) return {true, AsInteger(), {}};
  return {false, 0, AsString()};
}

double TUdbField::AsFloat() {
  if (RangeEmpty()) return 0.0;
  if (type_ == 3) {
    uint8_t bytes[8];
    ReadValue(bytes, sizeof bytes);
    double value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  const TUdbVariant value = AsVariant();
  // A date gives its day number; other types are parsed from text, so type 6 ("<Binary data>") or
  // non-numeric text raises EConvertError.
  return value.is_integer ? value.integer : TextToFloat(value.text);
}

int64_t TUdbField::AsLargeint() {
  if (RangeEmpty()) return 0;
  // Types other than 8 go through the 32-bit AsInteger.
  if (type_ != 8) return AsInteger();
  uint8_t bytes[8];
  ReadValue(bytes, sizeof bytes);
  return static_cast<int64_t>(Get64(bytes));
}

void TUdbField::GetData(void* buffer) {
  TUdbFile* file = table_.FileSet();
  if (file == nullptr) Check(kUdbTableClosed);
  const uint8_t* stored = nullptr;
  Check(file->Engine().FieldValue(static_cast<uint32_t>(table_.TableIndexInFile()),
                                  static_cast<uint32_t>(position_), table_.RecordNumber(), stored));
  std::memcpy(buffer, stored, size_);
}

uint32_t TUdbField::BlobSize() {
  // Only type 7 stores a length; other types report their declared size.
  if (type_ != 7) return size_;
  uint8_t bytes[8];
  ReadValue(bytes, sizeof bytes);
  return Get32(bytes);
}

void TUdbField::ReadBlob(TStream& stream) {
  TUdbFile* file = table_.FileSet();
  if (file == nullptr) Check(kUdbTableClosed);
  const uint32_t size = BlobSize();
  // The chunk buffer is kept with the field: a table copied record by record reads a BLOB per
  // record, and most of them are small or empty.
  if (size > 0 && blob_chunk_.empty()) blob_chunk_.resize(kBlobChunk);
  // Reads at most kBlobChunk bytes per call and writes each chunk to the stream before the next
  // read.
  for (uint32_t offset = 0; offset < size;) {
    uint32_t done = 0;
    Check(file->Engine().PartialRead(static_cast<uint32_t>(table_.TableIndexInFile()),
                                     static_cast<uint32_t>(position_), table_.RecordNumber(),
                                     offset, std::min(kBlobChunk, size - offset),
                                     blob_chunk_.data(), done));
    // A call that copies nothing ends the loop, so it cannot spin forever on a short BLOB.
    if (done == 0) break;
    stream.WriteBuffer(blob_chunk_.data(), done);
    offset += done;
  }
}

}  // namespace tabshift::udb
