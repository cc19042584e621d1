// dbdump: prints the catalogue of a database file of the engine, or dumps its tables as CSV, for
// support engineers checking what the converter wrote. The CSV is udbdump's, value for value,
// and rows come in the order of the table's "UDBSortIndex" (the source's key order) when it has
// one, so the dumps of a file set and of its converted database file compare with diff. The
// database is opened read-only: the file is never written. Errors are printed as one line
// naming the error, the last line; the exit code is then 1. --check reads the whole file and
// names its first fault the same way: first the page audit of the file's structures, then the
// reading of every table.
#include <iostream>
#include <string>
#include <vector>

#include "DatabaseCheck.h"
#include "DumpFormat.h"
#include "UpgradePassword.h"
#include "engine/access/ABSMainDatabase.h"
#include "engine/access/ABSMainTable.h"
#include "framework/CommandLine.h"
#include "framework/Exception.h"
#include "framework/Field.h"
#include "framework/FormatSettings.h"
#include "framework/Stream.h"
#include "framework/StringList.h"
#include "framework/Text.h"

namespace {

using namespace tabshift;
using namespace tabshift::udbdump;

// Printed to standard error by main when ParseOptions rejects the arguments; the exit code is then
// 1.
constexpr const char* kUsage =
    "Usage: dbdump FILE [--password P] [--table NAME | --all | --check] [--blobs length|hex]\n"
    "Without --table or --all the catalogue is printed: tables, fields with types and sizes,\n"
    "indexes and row counts. --table dumps one table, --all every table, as CSV in udbdump's\n"
    "form, in the order of the table's UDBSortIndex when it has one. BLOBs appear as their\n"
    "length or as hex. The file is opened read-only. Without --password the converter's own\n"
    "password is used. --check walks every page structure against the free space maps, reads\n"
    "every table, value and BLOB and checks that every index holds one entry per row in its\n"
    "order; the first fault is the error.\n";

// The name main registers the opened database under; OpenTable gives each table the same name to
// reach it, and CheckDatabase receives it too, so all three must agree.
constexpr const char* kDatabaseName = "dbdump";
// The converter's index over the source's key fields.
constexpr const char* kSortIndex = "UDBSortIndex";

// Filled by ParseOptions; an option given twice keeps its last value.
struct Options {
  std::string file;
  // The converter's password unless --password names another.
  std::string password = UnscramblePassword(kScrambledPassword);
  std::string table;
  bool all = false;
  bool check = false;
  // Only "length" and "hex" get past ParseOptions; any other form rejects the command line.
  std::string blobs = "length";
};

// Walks argv from index 1. An option that takes a value consumes the next argument only if one
// exists, so a trailing "--password" falls through to the later branches and, since it starts with
// '-', rejects the line. --table, --all and --check are not exclusive here: main prefers --check,
// and Run prefers --all over --table. Example: "dbdump a.db b.db" fails because the file is
// already set when b.db arrives.
bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool has_value = i + 1 < argc;
    if (argument == "--password" && has_value) {
      options.password = argv[++i];
    } else if (argument == "--table" && has_value) {
      options.table = argv[++i];
    } else if (argument == "--blobs" && has_value) {
      options.blobs = argv[++i];
    } else if (argument == "--all") {
      options.all = true;
    } else if (argument == "--check") {
      options.check = true;
    } else if (options.file.empty() && !argument.empty() && argument[0] != '-') {
      options.file = argument;
    } else {
      return false;
    }
  }
  // Fails without a file name or with another --blobs form, e.g. "--blobs dir".
  return !options.file.empty() && (options.blobs == "length" || options.blobs == "hex");
}

// Types without a case, ftGraphic among them, print as "type " followed by their enum value.
std::string TypeName(TFieldType type) {
  switch (type) {
    case ftString:
      return "string";
    case ftSmallint:
      return "smallint";
    case ftInteger:
      return "integer";
    case ftWord:
      return "word";
    case ftBoolean:
      return "boolean";
    case ftFloat:
      return "float";
    case ftDate:
      return "date";
    case ftTime:
      return "time";
    case ftDateTime:
      return "datetime";
    case ftBytes:
      return "bytes";
    case ftVarBytes:
      return "varbytes";
    case ftAutoInc:
      return "autoinc";
    case ftBlob:
      return "blob";
    case ftMemo:
      return "memo";
    case ftLargeint:
      return "largeint";
    default:
      return "type " + std::to_string(int{type});
  }
}

// One catalogue line per index. Names and field lists come from the file, so their control
// characters are escaped. Flags follow in a fixed order, e.g. "  index PK on ID, primary, unique".
std::string IndexText(const TIndexDef& index) {
  std::string text =
      "  index " + EscapeControls(index.Name) + " on " + EscapeControls(index.Fields);
  if ((index.Options & ixPrimary) != 0) text += ", primary";
  if ((index.Options & ixUnique) != 0) text += ", unique";
  if ((index.Options & ixDescending) != 0) text += ", descending";
  if ((index.Options & ixCaseInsensitive) != 0) text += ", case-insensitive";
  if (!index.DescFields.empty()) text += ", descending fields " + EscapeControls(index.DescFields);
  if (!index.CaseInsFields.empty()) {
    text += ", case-insensitive fields " + EscapeControls(index.CaseInsFields);
  }
  return text;
}

// A linear scan by SameText; DumpTable uses it so that SetIndexName is only asked for an index the
// table declares.
bool HasIndex(const TIndexDefs& indexes, const std::string& name) {
  for (const TIndexDef& index : indexes) {
    if (SameText(index.Name, name)) return true;
  }
  return false;
}

// Does the work other than --check: the catalogue or the CSV dumps. It holds references to the
// options and the stream, so both must outlive it, as they do in main.
class Dumper {
 public:
  Dumper(const Options& options, std::ostream& out) : options_(options), out_(out) {}

  // Under --all one CsvWriter spans all tables, so its first-table flag puts a blank line between
  // consecutive dumps. Finish is never called; CsvWriter's Finish does nothing.
  void Run(TABSDatabase& database) {
    if (options_.all) {
      CsvWriter writer(out_);
      for (const std::string& name : TableNames(database)) DumpTable(name, writer);
    } else if (!options_.table.empty()) {
      CsvWriter writer(out_);
      DumpTable(options_.table, writer);
    } else {
      for (const std::string& name : TableNames(database)) PrintTable(name);
    }
    // Flushed so the output is complete before main returns 0.
    out_.flush();
  }

 private:
  // Copies the engine's name list into a vector, keeping the order GetTableNames gives.
  static std::vector<std::string> TableNames(TABSDatabase& database) {
    TStringList list;
    database.GetTableNames(list);
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(list.Strings(i));
    return names;
  }

  // Binding by kDatabaseName attaches the table to the database main opened, and read-only keeps
  // the dump from writing. Open raises an Exception for a table it cannot open, which ends in
  // main's error line.
  static void OpenTable(TABSTable& table, const std::string& name) {
    table.SetDatabaseName(kDatabaseName);
    table.SetTableName(name);
    table.SetReadOnly(true);
    table.Open();
  }

  // A catalogue entry: a header with the record count, one line per field definition, then one
  // line per index.
  void PrintTable(const std::string& name) {
    TABSTable table(nullptr);
    OpenTable(table, name);
    out_ << "Table " << EscapeControls(name) << ": records " << table.RecordCount() << '\n';
    const TFieldDefs& fields = table.FieldDefs();
    for (int i = 0; i < fields.Count(); ++i) {
      out_ << "  field " << EscapeControls(fields[i].Name) << " type "
           << TypeName(fields[i].DataType) << " size " << fields[i].Size
           << (fields[i].Required ? ", required" : "") << '\n';
    }
    for (const TIndexDef& index : table.IndexDefs()) out_ << IndexText(index) << '\n';
  }

  // Values as udbdump shows the source values the converter copied into them.
  Cell ValueCell(const TField& field) {
    // Integers of every width go through AsLargeInt, so they print alike, and a null gives an
    // empty cell rather than zero. Only ftDate is formatted, as dd.mm.yyyy like udbgen's DayText;
    // times and date-times fall to AsString.
    switch (field.DataType()) {
      case ftSmallint:
      case ftInteger:
      case ftWord:
      case ftAutoInc:
      case ftLargeint:
        if (field.IsNull()) return {Cell::Kind::Number, ""};
        return {Cell::Kind::Number, std::to_string(field.AsLargeInt())};
      case ftFloat:
        if (field.IsNull()) return {Cell::Kind::Number, ""};
        return {Cell::Kind::Number, RoundTripFloatText(field.AsFloat())};
      case ftDate:
        if (field.IsNull()) return {Cell::Kind::Text, ""};
        return {Cell::Kind::Text, FormatDateTime("dd.mm.yyyy", field.AsDateTime())};
      case ftBytes:
      case ftVarBytes: {
        // Sized by DataSize. When GetData returns false the buffer is reset to zeros, so the cell
        // shows DataSize zero bytes in hex rather than whatever was partly written.
        std::vector<uint8_t> bytes(static_cast<size_t>(field.DataSize()));
        if (!field.GetData(bytes.data())) bytes.assign(bytes.size(), 0);
        return {Cell::Kind::Text, HexText(bytes.data(), bytes.size())};
      }
      case ftBlob:
      case ftMemo:
      case ftGraphic:
        return BlobCell(field);
      default:
        return {Cell::Kind::Text, field.AsString()};
    }
  }

  // Every BLOB is read whole, whatever is shown, so an unreadable one is an error.
  Cell BlobCell(const TField& field) {
    // blob_ is shared by every BLOB cell of the run, so it is emptied first; otherwise one value
    // would be appended to the last.
    blob_.Clear();
    // Reads the whole BLOB even when only its length is shown; a failed read raises and aborts the
    // dump.
    field.SaveToStream(blob_);
    const auto size = static_cast<size_t>(blob_.Size());
    if (options_.blobs == "hex") return {Cell::Kind::Text, HexText(blob_.Memory(), size)};
    return {Cell::Kind::Number, std::to_string(size)};
  }

  // Writes the table's header line, then one CSV row per record, in the iteration order chosen
  // below.
  void DumpTable(const std::string& name, RowWriter& writer) {
    TABSTable table(nullptr);
    OpenTable(table, name);
    // With UDBSortIndex the rows follow the source's key order, so the dump lines up with
    // udbdump's. Without it the table's own order is used.
    if (HasIndex(table.IndexDefs(), kSortIndex)) table.SetIndexName(kSortIndex);
    std::vector<std::string> fields;
    for (int i = 0; i < table.FieldCount(); ++i) fields.push_back(table.Fields()[i].FieldName());
    writer.BeginTable(name, fields);
    std::vector<Cell> cells;
    // A First/Eof/Next loop; cells is cleared and reused across rows, so it keeps its capacity.
    for (table.First(); !table.Eof(); table.Next()) {
      cells.clear();
      for (int i = 0; i < table.FieldCount(); ++i) cells.push_back(ValueCell(table.Fields()[i]));
      writer.Row(cells);
    }
    writer.EndTable();
  }

  const Options& options_;
  std::ostream& out_;
  TMemoryStream blob_;
};

}  // namespace

// Parses the options, opens the database read-only, then either checks it or dumps it. Every
// Exception becomes one line on standard error and exit code 1.
int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::cerr << kUsage;
    return 1;
  }
  try {
    // The database stays open for the whole run; tables opened by OpenTable and by CheckDatabase
    // find it through kDatabaseName.
    TABSDatabase database(nullptr);
    database.SetDatabaseName(kDatabaseName);
    database.SetDatabaseFileName(options.file);
    database.SetPassword(options.password);
    // Set before Open, so the file is opened read-only from the start.
    database.SetReadOnly(true);
    database.SetSilentMode(true);
    // A wrong password or an unreadable header raises here, before any output.
    database.Open();
    if (options.check) {
      // The page audit runs first, on its own read-only open of the file, so a structural fault is
      // named before table reading can stumble on it.
      dbdump::CheckPages(options.file, options.password, std::cout);
      dbdump::CheckDatabase(database, kDatabaseName, std::cout);
    } else {
      Dumper dumper(options, std::cout);
      dumper.Run(database);
    }
  } catch (const Exception& error) {
    // Standard output is flushed first, so the error line is the last thing printed even when both
    // streams share a terminal.
    std::cout.flush();
    std::cerr << "dbdump: " << EscapeControls(error.Message()) << '\n';
    return 1;
  }
  return 0;
}
