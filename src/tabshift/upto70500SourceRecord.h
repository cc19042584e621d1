// A source record as the converter's reader hands it over: one value per field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tabshift {

// One field's value as read from the source: `integer` for type codes 0, 1, 2, 4 and 8, `real`
// for 3, `bytes` for 5 (the text), 6 (the fixed bytes) and 7 (the BLOB).
struct SourceValue {
  int64_t integer = 0;
  double real = 0;
  std::string bytes;
};

// The values of one record, in the order of the fields the reader was given.
using SourceRecord = std::vector<SourceValue>;

}  // namespace tabshift
