/*
 * Turns cells and field names into CSV or JSON text for udbdump's writers. For each table a writer
 * expects BeginTable, then Row for each record, then EndTable, and Finish once after the last
 * table. The first_table_ and first_row_ flags decide where separators go, so a skipped call
 * misplaces brackets or commas. Quoted and JsonValue are local helpers; JsonString is shared.
 */
#include "DumpFormat.h"

#include "framework/Text.h"

namespace tabshift::udbdump {
namespace {

// Example: a"b,c becomes "a""b,c"; text without a comma, quote or line break passes unchanged.
std::string Quoted(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string text = "\"";
  for (const char c : value) {
    if (c == '"') text += '"';
    text += c;
  }
  return text + "\"";
}

// Numbers JSON cannot hold (not finite) become strings.
std::string JsonValue(const Cell& cell) {
  // Number cells whose text holds an N or an I, as in NAN or -INF, are written as quoted strings.
  if (cell.kind == Cell::Kind::Number && cell.text.find_first_of("NI") == std::string::npos) {
    return cell.text;
  }
  return JsonString(cell.text);
}

}  // namespace

std::string JsonString(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      out += "\\u00";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Field names come from the file: their control characters are escaped like every name shown.
void CsvWriter::BeginTable(const std::string& /*table*/, const std::vector<std::string>& fields) {
  // A blank line separates each table from the one before it.
  if (!first_table_) out_ << '\n';
  first_table_ = false;
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += Quoted(EscapeControls(fields[i]));
  }
  out_ << line << '\n';
}

void CsvWriter::Row(const std::vector<Cell>& cells) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += ',';
    line += Quoted(cells[i].text);
  }
  out_ << line << '\n';
}

void JsonWriter::BeginTable(const std::string& table, const std::vector<std::string>& fields) {
  // The array opens with the first table; each later table is preceded by a comma.
  out_ << (first_table_ ? "[\n" : ",\n") << "{\"table\":" << JsonString(table) << ",\"rows\":[";
  first_table_ = false;
  first_row_ = true;
  keys_.clear();
  for (const std::string& field : fields) keys_.push_back(JsonString(field));
}

void JsonWriter::Row(const std::vector<Cell>& cells) {
  std::string line = first_row_ ? "\n{" : ",\n{";
  first_row_ = false;
  // Stops at the shorter of cells and field names, so extra cells are dropped.
  for (size_t i = 0; i < cells.size() && i < keys_.size(); ++i) {
    if (i > 0) line += ',';
    line += keys_[i] + ":" + JsonValue(cells[i]);
  }
  out_ << line << '}';
}

void JsonWriter::EndTable() {
  // A table with no rows closes as "]}" on the same line.
  out_ << (first_row_ ? "]}" : "\n]}");
}

void JsonWriter::Finish() {
  // With no tables at all the output is just "[]".
  out_ << (first_table_ ? "[]\n" : "\n]\n");
}

}  // namespace tabshift::udbdump
