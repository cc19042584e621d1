// dbdump --check: reads a whole database file and stops at the first fault. Opening it proves
// the header and the encryption block readable; then the page audit walks every structure the
// system directory reaches and holds it against the free space maps; then every table must
// open, every value of every row (every BLOB whole) must read, and every index must hold one
// entry per row, in its order.
#pragma once

#include <ostream>
#include <string>

namespace tabshift {
class TABSDatabase;
}

namespace tabshift::dbdump {

// Audits the pages of the file, opened a second time read-only with the password; prints what
// it found, or raises an Exception naming the first fault.
void CheckPages(const std::string& file_name, const std::string& password, std::ostream& out);

// Prints a line per table checked; raises an Exception naming the table, the index and the
// fault at the first one.
void CheckDatabase(TABSDatabase& database, const std::string& database_name, std::ostream& out);

}  // namespace tabshift::dbdump
