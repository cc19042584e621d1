/*
 * Checks a database file through two entry points. CheckPages audits every page through a
 * read-only page manager and prints page tallies. CheckDatabase opens each table read-only, reads
 * every value, and walks every index to check key order and entry count. Any failure throws an
 * Exception whose message begins "Check failed", naming the table where there is one, so checking
 * stops at the first failure. Success writes a summary line per table and a closing "Check
 * passed".
 */
#include "DatabaseCheck.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/access/ABSMainDatabase.h"
#include "engine/access/ABSMainTable.h"
#include "engine/base/ABSVariant.h"
#include "engine/disk/ABSDiskPageAudit.h"
#include "framework/Exception.h"
#include "framework/Field.h"
#include "framework/Stream.h"
#include "framework/StringList.h"
#include "framework/Text.h"

namespace tabshift::dbdump {
namespace {

// Control characters in the table name are escaped before the name enters the message.
[[noreturn]] void Fault(const std::string& table, const std::string& what) {
  throw Exception("Check failed: table " + EscapeControls(table) + ": " + what);
}

// Splits on ';' or ',' and trims each name. The appended ';' flushes the last name, and empty
// pieces are skipped, so "A; B,,C" gives A, B and C.
std::vector<std::string> SplitFields(const std::string& text) {
  std::vector<std::string> names;
  std::string name;
  for (const char c : text + ";") {
    if (c == ';' || c == ',') {
      if (!name.empty()) names.push_back(Trim(name));
      name.clear();
    } else {
      name += c;
    }
  }
  return names;
}

// Compares each entry of the list with the name using SameText.
bool Listed(const std::string& list, const std::string& name) {
  for (const std::string& entry : SplitFields(list)) {
    if (SameText(entry, name)) return true;
  }
  return false;
}

// One key field of an index and how the index orders it.
struct KeyPart {
  // Points into the fields of the table the index belongs to, which must stay open while the part
  // is used.
  TField* field = nullptr;
  bool descending = false;
  bool case_insensitive = false;
};

// Negative, zero or positive as `left` sorts before, with or after `right` in the index; NULL
// before every value.
int CompareKey(const std::vector<TABSVariant>& left, const std::vector<TABSVariant>& right,
               const std::vector<KeyPart>& parts) {
  // Parts decide in turn: equal values pass to the next part, and a descending part flips only its
  // own sign. Both vectors must hold one value per part.
  for (size_t i = 0; i < parts.size(); ++i) {
    int order = 0;
    switch (left[i].Compare(right[i], parts[i].case_insensitive, 0, true)) {
      case TABSCompareResult::Less:
      case TABSCompareResult::LeftNull:
        order = -1;
        break;
      case TABSCompareResult::Greater:
      case TABSCompareResult::RightNull:
        order = 1;
        break;
      default:
        break;
    }
    if (order != 0) return parts[i].descending ? -order : order;
  }
  return 0;
}

// Walks the rows and reads every field. BLOB, memo and graphic fields are streamed into the shared
// stream, cleared first; other fields are converted with AsVariant and the result discarded. A
// read exception becomes a Fault. Afterwards, the number of rows visited must equal RecordCount.
void ReadEveryValue(TABSTable& table, const std::string& name, TMemoryStream& blob) {
  int64_t rows = 0;
  try {
    for (table.First(); !table.Eof(); table.Next()) {
      ++rows;
      for (int i = 0; i < table.FieldCount(); ++i) {
        const TField& field = table.Fields()[i];
        if (field.DataType() == ftBlob || field.DataType() == ftMemo ||
            field.DataType() == ftGraphic) {
          blob.Clear();
          field.SaveToStream(blob);
        } else {
          field.AsVariant();
        }
      }
    }
  } catch (const Exception& error) {
    Fault(name,
          "row " + std::to_string(rows + 1) + " unreadable: " + EscapeControls(error.Message()));
  }
  if (rows != table.RecordCount()) {
    Fault(name,
          std::to_string(rows) + " rows read, " + std::to_string(table.RecordCount()) + " counted");
  }
}

void CheckIndex(TABSTable& table, const std::string& name, const TIndexDef& index) {
  // Selecting the index makes First and Next walk the rows in that index's order, so neighbouring
  // keys can be compared.
  table.SetIndexName(index.Name);
  std::vector<KeyPart> parts;
  for (const std::string& field_name : SplitFields(index.Fields)) {
    // A field is descending or case-insensitive when the index option sets this for all fields or
    // the index's own list names that field.
    parts.push_back(
        {&table.FieldByName(field_name),
         (index.Options & ixDescending) != 0 || Listed(index.DescFields, field_name),
         (index.Options & ixCaseInsensitive) != 0 || Listed(index.CaseInsFields, field_name)});
  }
  // For primary and unique indexes, an equal neighbouring key is also a fault.
  const bool unique = (index.Options & (ixUnique | ixPrimary)) != 0;
  const std::string where = "index " + EscapeControls(index.Name);
  std::vector<TABSVariant> previous(parts.size());
  std::vector<TABSVariant> current(parts.size());
  int64_t entries = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    for (size_t i = 0; i < parts.size(); ++i) {
      current[i].FromFrameworkVariant(parts[i].field->AsVariant());
    }
    ++entries;
    if (entries > 1) {
      const int order = CompareKey(previous, current, parts);
      if (order > 0 || (order == 0 && unique)) {
        Fault(name, where + ": entry " + std::to_string(entries) + " is out of order");
      }
    }
    // The swap reuses both vectors; every slot of current is overwritten before the next
    // comparison.
    previous.swap(current);
  }
  if (entries != table.RecordCount()) {
    Fault(name, where + " holds " + std::to_string(entries) + " entries for " +
                    std::to_string(table.RecordCount()) + " rows");
  }
}

}  // namespace

// The page manager is closed before any failure is thrown. The message carries only the first
// fault, plus the total when there are several.
void CheckPages(const std::string& file_name, const std::string& password, std::ostream& out) {
  TABSDiskOpenOptions options;
  options.read_only = true;
  const std::unique_ptr<TABSDiskPageManager> pages =
      TABSDiskPageManager::Open(file_name, TABSPassword{password, 0}, options);
  const TABSPageAuditResult audit = AuditPages(*pages);
  pages->Close();
  if (!audit.Clean()) {
    std::string text = "Check failed: " + audit.faults.front();
    if (audit.fault_count > 1) text += " (" + std::to_string(audit.fault_count) + " faults in all)";
    throw Exception(text);
  }
  // Free-space pages are subtracted from the pages reached. For example, 100 pages with 90
  // reached, 5 of them free-space pages, prints 85 reached, 5 free space and 10 free.
  const int64_t free_space = audit.Count(TABSAuditPageKind::kFreeSpace);
  const int64_t reached =
      std::count_if(audit.pages.begin(), audit.pages.end(),
                    [](const auto& page) { return page.kind != TABSAuditPageKind::kUnreached; }) -
      free_space;
  out << "Pages: " << audit.total_pages << " in the file, " << reached
      << " reached once from the system directory, " << free_space << " free space pages, "
      << audit.total_pages - reached - free_space << " free\n";
}

// For each table, opens it read-only, then reads every value, then checks every index; a failure
// to open becomes a Fault. A table's line is written only after all its checks pass, and "Check
// passed" only after the last table.
void CheckDatabase(TABSDatabase& database, const std::string& database_name, std::ostream& out) {
  TStringList names;
  database.GetTableNames(names);
  TMemoryStream blob;
  for (int t = 0; t < names.Count(); ++t) {
    const std::string& name = names.Strings(t);
    TABSTable table(nullptr);
    table.SetDatabaseName(database_name);
    table.SetTableName(name);
    table.SetReadOnly(true);
    try {
      table.Open();
    } catch (const Exception& error) {
      Fault(name, "does not open: " + EscapeControls(error.Message()));
    }
    ReadEveryValue(table, name, blob);
    const TIndexDefs indexes = table.IndexDefs();
    for (const TIndexDef& index : indexes) CheckIndex(table, name, index);
    out << "Table " << EscapeControls(name) << ": " << table.RecordCount() << " rows, "
        << indexes.size() << " indexes checked\n";
  }
  out << "Check passed\n";
}

}  // namespace tabshift::dbdump
