// The two forms udbdump writes tables in. CSV: a line of field names, then one line per record;
// a value holding a comma, a double quote or a line break is enclosed in double quotes, its
// double quotes doubled. JSON: one array holding an object per table ({"table": name, "rows":
// [...]}) with one object per record, field name to value, a record to a line; numbers stay
// numbers (doubles in their shortest round-trip text, "NAN" and "INF" as strings), everything
// else is a string, and bytes of 8-bit text at or above 0x80 appear as \u0080 to \u00FF.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tabshift::udbdump {

struct Cell {
  enum class Kind { Number, Text };
  Kind kind = Kind::Text;
  std::string text;
};

class RowWriter {
 public:
  virtual ~RowWriter() = default;
  virtual void BeginTable(const std::string& table, const std::vector<std::string>& fields) = 0;
  virtual void Row(const std::vector<Cell>& cells) = 0;
  virtual void EndTable() = 0;
  // After the last table.
  virtual void Finish() = 0;
};

class CsvWriter : public RowWriter {
 public:
  explicit CsvWriter(std::ostream& out) : out_(out) {}
  void BeginTable(const std::string& table, const std::vector<std::string>& fields) override;
  void Row(const std::vector<Cell>& cells) override;
  void EndTable() override {}
  void Finish() override {}

 private:
  std::ostream& out_;
  bool first_table_ = true;
};

class JsonWriter : public RowWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}
  void BeginTable(const std::string& table, const std::vector<std::string>& fields) override;
  void Row(const std::vector<Cell>& cells) override;
  void EndTable() override;
  void Finish() override;

 private:
  std::ostream& out_;
  std::vector<std::string> keys_;  // the field names, already as JSON strings
  bool first_table_ = true;
  bool first_row_ = true;
};

// A JSON string literal of 8-bit text.
std::string JsonString(const std::string& text);

}  // namespace tabshift::udbdump
