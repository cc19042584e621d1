// udbdump: prints the catalogue of a Udb file set, or dumps its tables as CSV or JSON, for
// support engineers. It shows what the converter will read: the repairs the reader performs
// when it may write are applied to what it reads, kept in memory and reported on standard
// error, and the file set stays unchanged unless --repair is given. Errors are printed as the
// reader's error text, always the last line; the exit code is then 1.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "DumpFormat.h"
#include "RepairText.h"
#include "UpgradePassword.h"
#include "framework/CommandLine.h"
#include "framework/Stream.h"
#include "framework/Text.h"
#include "udb/Udb.h"

namespace {

using namespace tabshift;
using namespace tabshift::udb;
using namespace tabshift::udbdump;

constexpr const char* kUsage =
    "Usage: udbdump FILE [--password P] [-aqtime] [--table NAME | --all]\n"
    "               [--format csv|json] [--blobs length|hex|DIRECTORY] [--repair]\n"
    "Without --table or --all the catalogue is printed. --table dumps one table, --all every\n"
    "table, as CSV (default) or JSON. BLOBs appear as their length, as hex, or are written into\n"
    "DIRECTORY as TABLE.RECORD.FIELD.bin. -aqtime reads files written with the pass-through\n"
    "decoder. Repairs the reader needs are applied in memory and reported, never written;\n"
    "--repair lists them, then opens the file set for writing and lets the reader write them.\n"
    "Without --password the converter's own password is used.\n";

struct Options {
  std::string file;
  // The converter's password unless --password names another.
  std::string password = UnscramblePassword(kScrambledPassword);
  std::string table;
  bool all = false;
  std::string blobs = "length";
  std::string format = "csv";
  bool repair = false;
};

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
    } else if (argument == "--format" && has_value) {
      options.format = argv[++i];
    } else if (argument == "--all") {
      options.all = true;
    } else if (argument == "--repair") {
      options.repair = true;
    } else if (argument == "-aqtime" || argument == "/aqtime") {
    } else if (options.file.empty() && !argument.empty() && argument[0] != '-') {
      options.file = argument;
    } else {
      return false;
    }
  }
  return !options.file.empty() && (options.format == "csv" || options.format == "json");
}

// A name from the file as part of a file name: nothing that leaves the directory or reaches a
// terminal raw.
std::string FileNamePart(const std::string& name) {
  std::string part = name;
  for (char& c : part) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\') c = '_';
  }
  return part;
}

// One pass over the file set in one open mode; `out` receives the catalogue or the tables.
class Pass {
 public:
  Pass(const Options& options, std::ostream& out, bool writes_blob_files)
      : options_(options), out_(out), writes_blob_files_(writes_blob_files) {}

  void Run(TUdbFile& file) {
    if (options_.all) {
      std::unique_ptr<RowWriter> writer = Writer();
      for (int t = 0; t < file.TableCount(); ++t) {
        DumpTable(file.Alias(), file.GetTableInfo(t).name, *writer);
      }
      writer->Finish();
    } else if (!options_.table.empty()) {
      std::unique_ptr<RowWriter> writer = Writer();
      DumpTable(file.Alias(), options_.table, *writer);
      writer->Finish();
    } else {
      PrintCatalogue(file);
    }
    out_.flush();
  }

 private:
  std::unique_ptr<RowWriter> Writer() {
    if (options_.format == "json") return std::make_unique<JsonWriter>(out_);
    return std::make_unique<CsvWriter>(out_);
  }

  // The converter reads every BLOB whole, so every BLOB is read here too, whatever is shown.
  Cell BlobCell(TUdbTable& table, TUdbField& field) {
    TMemoryStream stream;
    field.ReadBlob(stream);
    const auto size = static_cast<size_t>(stream.Size());
    if (options_.blobs == "length") return {Cell::Kind::Number, std::to_string(size)};
    if (options_.blobs == "hex") return {Cell::Kind::Text, HexText(stream.Memory(), size)};
    const std::string name = options_.blobs + "/" + FileNamePart(table.TableName()) + "." +
                             std::to_string(table.RecordNumber()) + "." +
                             FileNamePart(field.FieldName()) + ".bin";
    if (writes_blob_files_) {
      TFileStream out(name, platform::FileAccess::Write, platform::FileShare::None,
                      platform::FileCreation::CreateAlways);
      out.WriteBuffer(stream.Memory(), size);
    }
    return {Cell::Kind::Text, name};
  }

  Cell ValueCell(TUdbTable& table, TUdbField& field) {
    switch (field.FieldType()) {
      case 0:
      case 1:
      case 2:
      case 8:
        return {Cell::Kind::Number, field.AsString()};
      case 3:
        return {Cell::Kind::Number, RoundTripFloatText(field.AsFloat())};
      case 6: {
        std::vector<uint8_t> bytes(field.FieldSize());
        field.GetData(bytes.data());
        return {Cell::Kind::Text, HexText(bytes.data(), bytes.size())};
      }
      case 7:
        return BlobCell(table, field);
      default:
        return {Cell::Kind::Text, field.AsString()};
    }
  }

  void DumpTable(const std::string& alias, const std::string& name, RowWriter& writer) {
    TUdbTable table(nullptr);
    table.SetAlias(alias);
    table.SetTableName(name);
    table.Open();
    std::vector<std::string> fields;
    for (int i = 0; i < table.FieldCount(); ++i) fields.push_back(table.Fields(i).FieldName());
    writer.BeginTable(table.TableName(), fields);
    std::vector<Cell> cells;
    for (table.First(); table.FetchNext();) {
      cells.clear();
      for (int i = 0; i < table.FieldCount(); ++i) {
        cells.push_back(ValueCell(table, table.Fields(i)));
      }
      writer.Row(cells);
    }
    writer.EndTable();
  }

  void PrintCatalogue(TUdbFile& file) {
    for (int t = 0; t < file.TableCount(); ++t) {
      const TUdbCatalogueEntry entry = file.GetTableInfo(t);
      TUdbTable table(nullptr);
      table.SetAlias(file.Alias());
      table.SetTableName(entry.name);
      table.Open();
      out_ << "Table " << EscapeControls(entry.name) << ": key fields "
           << int{entry.key_field_count} << ", page size " << entry.page_size << ", records "
           << table.RecordCount() << ", version " << table.TableVersion() << '\n';
      for (int i = 0; i < table.FieldCount(); ++i) {
        TUdbField& field = table.Fields(i);
        out_ << "  " << EscapeControls(field.FieldName()) << " type " << int{field.FieldType()}
             << " size " << field.FieldSize() << '\n';
      }
    }
  }

  const Options& options_;
  std::ostream& out_;
  bool writes_blob_files_;
};

// Opens the file set in `mode`, reports each repair with `prefix` and runs the pass. Errors are
// raised; a read-only pass that needed repairs says so before the error.
void RunPass(const Options& options, TOpenMode mode, const std::string& prefix, Pass& pass) {
  int repairs = 0;
  TUdbFile file(nullptr);
  file.SetAlias("udbdump");
  file.SetFileName(options.file);
  file.SetMode(mode);
  file.SetPassword(options.password);
  file.SetRepairListener([&](const TUdbRepairNote& note) {
    ++repairs;
    std::cerr << "udbdump: " << prefix << RepairText(note) << '\n';
  });
  const auto tell_repairs_needed = [&] {
    if (mode != TOpenMode::ReadOnly || repairs == 0) return;
    std::cerr << "udbdump: the file set needs the repairs above; the converter or udbdump "
                 "--repair writes them\n";
  };
  try {
    file.Open();
    if (file.Engine().Decoder().Version() == 0) {
      std::cerr << "udbdump: this file set is in the pass-through format, which has no "
                   "checksums: damage cannot be detected\n";
    }
    pass.Run(file);
  } catch (const Exception&) {
    std::cout.flush();
    tell_repairs_needed();
    throw;
  }
  tell_repairs_needed();
}

// A read-only pass that shows nothing but the repairs the writing pass will make.
void ListRepairs(const Options& options) {
  std::ostream nowhere(nullptr);
  Pass pass(options, nowhere, false);
  std::vector<std::string> lines;
  TUdbFile file(nullptr);
  file.SetAlias("udbdump");
  file.SetFileName(options.file);
  file.SetMode(TOpenMode::ReadOnly);
  file.SetPassword(options.password);
  file.SetRepairListener([&](const TUdbRepairNote& note) { lines.push_back(RepairText(note)); });
  bool completed = false;
  try {
    file.Open();
    pass.Run(file);
    completed = true;
  } catch (const Exception&) {
    // The writing pass meets the same error and reports it.
  }
  for (const std::string& line : lines) std::cerr << "udbdump: will repair " << line << '\n';
  if (lines.empty() && completed) std::cerr << "udbdump: no repairs needed\n";
}

}  // namespace

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::cerr << kUsage;
    return 1;
  }
  try {
    Pass pass(options, std::cout, true);
    if (options.repair) {
      ListRepairs(options);
      RunPass(options, TOpenMode::Share, "repaired ", pass);
    } else {
      RunPass(options, TOpenMode::ReadOnly, "repair kept in memory, file unchanged: ", pass);
    }
  } catch (const EUdbError& error) {
    std::cout.flush();
    if (error.Code() == kUdbWrongPassword) {
      std::cerr << "udbdump: the password is wrong or the file header is damaged\n";
    }
    std::cerr << EscapeControls(error.Message()) << '\n';
    return 1;
  } catch (const Exception& error) {
    std::cout.flush();
    std::cerr << EscapeControls(error.Message()) << '\n';
    return 1;
  }
  return 0;
}
