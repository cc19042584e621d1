/*
 * Writes generated rows as CSV with the quoting udbdump's CSV uses and BLOBs shown as their
 * length. CsvHeader gives the line of field names and CsvLine one line per row, with each Value
 * turned into text according to its field's type. DayText converts a day count to dd.mm.yyyy, the
 * form dbdump uses for dates.
 */
#include "CsvExport.h"

#include <cstdio>

#include "UdbStreamWriter.h"
#include "framework/Text.h"

namespace tabshift::udbgen {
namespace {

std::string Quoted(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

// The declared size of fixed bytes, shorter values padded with zeros.
std::string Hex(const std::string& bytes, size_t size) {
  // Longer values are cut to the declared size and shorter ones are zero-filled: "AB" with size 4
  // becomes the bytes 41 42 00 00.
  std::string padded = bytes.substr(0, size);
  padded.resize(size, '\0');
  return HexText(reinterpret_cast<const uint8_t*>(padded.data()), padded.size());
}

std::string Text(const FieldSpec& field, const Value& value) {
  switch (field.type) {
    case UdbType::Double: {
      // A Double field also accepts an int64 value, which is widened to double.
      const double real = std::holds_alternative<double>(value)
                              ? std::get<double>(value)
                              : static_cast<double>(std::get<int64_t>(value));
      return RoundTripFloatText(real);
    }
    case UdbType::Date:
      // A date is taken either as a Date or as a plain int64 day count.
      return DayText(std::holds_alternative<Date>(value)
                         ? std::get<Date>(value).day
                         : static_cast<int32_t>(std::get<int64_t>(value)));
    case UdbType::Text:
      return std::get<std::string>(value);
    case UdbType::Bytes:
      return Hex(std::get<std::string>(value), DeclaredSize(field));
    case UdbType::Blob: {
      BlobValue holder;
      // Only the BLOB's byte count is written, matching udbdump's default --blobs length.
      return std::to_string(AsBlob(value, holder)->bytes.size());
    }
    default:
      return std::to_string(std::get<int64_t>(value));
  }
}

}  // namespace

std::string DayText(int32_t day) {
  // Civil date from a day count, in the proleptic Gregorian calendar.
  const int64_t z = int64_t{day} - 25569 + 719468;
  // Floor division, so negative counts fall into the previous era.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const int64_t day_of_month = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  // Months are counted from March: shifted months 10 and 11 are January and February, which belong
  // to the next year, hence the +1 below.
  const int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  char text[32];
  // Trace: day 25569 gives z 719468, era 4, day_of_era 135080, year_of_era 369, day_of_year 306
  // and shifted_month 10, so the result is 01.01.1970.
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", static_cast<int>(day_of_month),
                static_cast<int>(month), static_cast<int>(year));
  return text;
}

std::string CsvHeader(const std::vector<FieldSpec>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += Quoted(fields[i].name);
  }
  return line + "\n";
}

std::string CsvLine(const std::vector<FieldSpec>& fields, const Row& row) {
  std::string line;
  // Stops at the shorter of fields and row, so neither list is read past its end.
  for (size_t i = 0; i < fields.size() && i < row.size(); ++i) {
    if (i > 0) line += ',';
    line += Quoted(Text(fields[i], row[i]));
  }
  return line + "\n";
}

}  // namespace tabshift::udbgen
