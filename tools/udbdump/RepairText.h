// The line udbdump prints on standard error for a repair the reader performed: the table, what
// was repaired, and the journal event the reader recorded for it.
#pragma once

#include <string>

#include "udb/UdbLow.h"

namespace tabshift::udbdump {

// "table NAME: <what was repaired> (journal event N)"; the name with its control characters
// escaped.
std::string RepairText(const udb::TUdbRepairNote& note);

}  // namespace tabshift::udbdump
