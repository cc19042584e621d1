// The upgrade converter: reads a source Udb file set and writes the target database. It opens
// the source under the alias "upTo70500Src", creates the target database "upTo70500Dsk",
// recreates every source table there with mapped field types and a sort index on the source's
// key fields, copies the rows in batches of 10000 through a table of the memory database (one
// transaction and one log line per batch), and records each table's version in UPDATEVERSIONS.
// All operations are class-level; later steps reach the two sides only by those two names.
#pragma once

#include <cstdint>
#include <string>

#include "framework/FieldType.h"
#include "framework/Stream.h"
#include "framework/StringList.h"
#include "tabshift/upto70500SourceRecord.h"

namespace tabshift {

class TABSDatabase;
class TABSTable;

namespace udb {
class TUdbFile;
class TUdbTable;
}  // namespace udb

class TdbUpTo70500 {
 public:
  static constexpr const char* kSourceAlias = "upTo70500Src";
  static constexpr const char* kTargetDatabase = "upTo70500Dsk";
  static constexpr const char* kSortIndex = "UDBSortIndex";
  static constexpr const char* kVersionsTable = "UPDATEVERSIONS";
  static constexpr int kBatchRows = 10000;

  // What the copy of one table knows besides its three tables.
  struct TableProgress {
    int64_t source_count = 0;  // RecordCount of the source, read once before copying
    int64_t saved_total = 0;   // rows of the table already committed to the target
  };

  // The source and memory fields of one table paired by name: entry k of both lists names the
  // same field. The lists' comma texts are kept, so that checking the pairing for every row
  // costs a comparison and no allocation.
  struct FieldLists {
    TStringList source;
    TStringList memory;
    std::string source_text;
    std::string memory_text;
  };

  // Performs the whole upgrade; raises an Exception of some class on any failure, after both
  // sides were freed. With `verify`, every target table is read back after UPDATEVERSIONS was
  // written and compared with its source table, one log line per table.
  static void Run(const std::string& source_file, const std::string& target_file,
                  bool verify = false);

  // The password shared by the source file set and the target database.
  static std::string GetPassword();
  // The opened file set; the caller frees it. Nothing stays registered when opening fails.
  static udb::TUdbFile* OpenSource(const std::string& file_name, const std::string& password);
  // The target database component with its file created; the caller frees it.
  static TABSDatabase* CreateTarget(const std::string& file_name, const std::string& password);
  static void CreateTables(const std::string& database_name);
  static void CreateTargetTable(const std::string& database_name, const std::string& table_name);
  // The target field type of a Udb type code; an assertion failure for codes above 8.
  static TFieldType UDBType2DBType(uint8_t code);

  static void CopyAllData();
  static void copyTableIntoMEM(udb::TUdbTable& source, TABSTable& target);
  static void BuildFieldLists(udb::TUdbTable& source, TABSTable& memory, FieldLists& lists);
  // Fills the memory table's row being appended from a source record read in the order of
  // `lists.source`.
  static void copyDBFieldsData(const FieldLists& lists, const SourceRecord& record,
                               TMemoryStream& scratch);
  // Moves the memory table's rows into the target in one transaction, committed with flush.
  static void SaveBatch(TABSTable& memory, TABSTable& target, TableProgress& progress);
  static void WriteVersions();

  // Compares every target table, row by row and value by value, with its source table, and
  // UPDATEVERSIONS with the catalogue. Raises an Exception naming table, row and field at the
  // first difference.
  static void VerifyAllTables();
};

}  // namespace tabshift
