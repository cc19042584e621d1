// The converter's data transfer: every source table's rows staged in a table of the memory
// database and saved into the target in batches of 10000 rows, one transaction and one log line
// per batch; then the table UPDATEVERSIONS.
#include <cassert>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/access/ABSMainDatabase.h"
#include "engine/access/ABSMainTable.h"
#include "framework/Exception.h"
#include "framework/Field.h"
#include "logging/smplLogs.h"
#include "tabshift/upto70500.h"
#include "tabshift/upto70500BatchFiller.h"
#include "tabshift/upto70500Internal.h"
#include "udb/Udb.h"

namespace tabshift {

using udb::OpenUdbTable;
using udb::TUdbField;
using udb::TUdbFile;
using udb::TUdbTable;

namespace {

std::string CommaText(const TStringList& list) {
  std::string text;
  for (int i = 0; i < list.Count(); ++i) {
    if (i > 0) text += ',';
    text += list.Strings(i);
  }
  return text;
}

// A table of the memory database named like the target; dropped when the copy of the table
// ends, so that the rows of its last batch do not stay in memory for the rest of the run.
class MemoryTable {
 public:
  explicit MemoryTable(const std::string& name) {
    table_.SetTableName(name);
    table_.SetDatabaseName("MEMORY");
  }
  ~MemoryTable() {
    try {
      table_.DeleteTable();
    } catch (...) {
      // The table then stays in the memory database until it is replaced or the process ends.
    }
  }
  MemoryTable(const MemoryTable&) = delete;
  MemoryTable& operator=(const MemoryTable&) = delete;

  TABSTable& operator*() { return table_; }

 private:
  TABSTable table_{nullptr};
};

}  // namespace

void TdbUpTo70500::CopyAllData() {
  TUdbFile& file = SourceFileSet();
  for (int i = 0; i < file.TableCount(); ++i) {
    const std::string name = file.GetTableInfo(i).name;
    const std::unique_ptr<TUdbTable> source(OpenUdbTable(file.Alias(), name, true));
    TABSTable target(nullptr);
    target.SetDatabaseName(kTargetDatabase);
    target.SetTableName(source->TableName());
    target.Open();
    copyTableIntoMEM(*source, target);
  }
}

void TdbUpTo70500::copyTableIntoMEM(TUdbTable& source, TABSTable& target) {
  TableProgress progress;
  progress.source_count = source.RecordCount();
  // Two batch tables take turns: the next batch is filled while the previous one is saved.
  MemoryTable first_table(target.TableName());
  MemoryTable second_table(target.TableName() + "$2");
  for (TABSTable* memory : {&*first_table, &*second_table}) {
    memory->ImportTable(target);
    memory->Open();
  }
  FieldLists lists;
  BuildFieldLists(source, *first_table, lists);
  BatchFiller filler(source, {&*first_table, &*second_table}, std::move(lists));
  bool last = false;
  while (!last) {
    TABSTable& memory = filler.NextBatch(last);
    SaveBatch(memory, target, progress);
    if (last) {
      memory.Close();
    } else {
      filler.Recycle(memory);
    }
  }
}

void TdbUpTo70500::BuildFieldLists(TUdbTable& source, TABSTable& memory, FieldLists& lists) {
  lists.source.Clear();
  lists.memory.Clear();
  for (int i = 0; i < source.FieldCount(); ++i) {
    TUdbField& field = source.Fields(i);
    lists.source.AddObject(field.FieldName(), &field);
  }
  for (int i = 0; i < memory.FieldCount(); ++i) {
    TField& field = memory.Fields()[i];
    lists.memory.AddObject(field.FieldName(), &field);
  }
  lists.source.Sort();
  lists.memory.Sort();
  lists.source_text = CommaText(lists.source);
  lists.memory_text = CommaText(lists.memory);
  if (lists.source_text != lists.memory_text) {
    throw EAssertionFailed("TdbUpTo70500.copyTableIntoMEM: fields list diff", kConverterUnit,
                           kLineBuildFieldsListDiff);
  }
}

void TdbUpTo70500::copyDBFieldsData(const FieldLists& lists, const SourceRecord& record,
                                    TMemoryStream& scratch) {
  if (lists.source_text != lists.memory_text) {
    throw EAssertionFailed("TdbUpTo70500.copyDBFieldsData: fields list diff", kConverterUnit,
                           kLineCopyFieldsListDiff);
  }
  assert(record.size() == static_cast<size_t>(lists.source.Count()));
  for (int k = 0; k < lists.source.Count(); ++k) {
    TUdbField& from = *static_cast<TUdbField*>(lists.source.Objects(k));
    TField& to = *static_cast<TField*>(lists.memory.Objects(k));
    if (UDBType2DBType(from.FieldType()) != to.DataType()) {
      throw EAssertionFailed("TdbUpTo70500.copyDBFieldsData: fields type diff", kConverterUnit,
                             kLineCopyFieldsTypeDiff);
    }
    const SourceValue& value = record[static_cast<size_t>(k)];
    switch (from.FieldType()) {
      case 0:
      case 1:
      case 2:
        to.SetAsInteger(static_cast<int32_t>(value.integer));
        break;
      case 3:
        to.SetAsFloat(value.real);
        break;
      case 4:
        // A day count from 30 December 1899, at midnight.
        to.SetAsDateTime(static_cast<double>(value.integer));
        break;
      case 5:
        to.SetAsString(value.bytes);
        break;
      case 6:
        scratch.SetSize(static_cast<int64_t>(value.bytes.size()));
        std::memcpy(scratch.Memory(), value.bytes.data(), value.bytes.size());
        to.SetData(scratch.Memory());
        break;
      case 7:
        scratch.Clear();
        scratch.Write(value.bytes.data(), value.bytes.size());
        scratch.SetPosition(0);
        to.LoadFromStream(scratch);
        break;
      case 8:
        to.SetAsLargeInt(value.integer);
        break;
    }
  }
}

void TdbUpTo70500::SaveBatch(TABSTable& memory, TABSTable& target, TableProgress& progress) {
  const int64_t rows = memory.RecordCount();
  Log(kLogInfo, "Save table %s data (%d / %d)",
      {target.TableName(), rows + progress.saved_total, progress.source_count});
  TABSDatabase& database = *target.Database();
  database.StartTransaction();
  try {
    const int field_count = memory.FieldCount();
    for (memory.First(); !memory.Eof(); memory.Next()) {
      target.Append();
      for (int i = 0; i < field_count; ++i) {
        target.Fields()[i].SetAsVariant(memory.Fields()[i].AsVariant());
      }
      target.Post();
    }
    progress.saved_total += rows;
    database.Commit(true);
  } catch (...) {
    try {
      database.Rollback();
    } catch (const Exception&) {
      // The error that made the batch fail is the one to report.
    }
    throw;
  }
}

void TdbUpTo70500::WriteVersions() {
  TABSTable versions(nullptr);
  versions.SetDatabaseName(kTargetDatabase);
  versions.SetTableName(kVersionsTable);
  versions.FieldDefs().Add("TABLENAME", ftString, 40);
  versions.FieldDefs().Add("TABLEVERS", ftInteger);
  versions.CreateTable();
  versions.AddIndex("IndexName", "TableName", 0, "", "");
  versions.Open();
  TUdbFile& file = SourceFileSet();
  for (int i = 0; i < file.TableCount(); ++i) {
    const std::unique_ptr<TUdbTable> source(
        OpenUdbTable(file.Alias(), file.GetTableInfo(i).name, true));
    versions.Append();
    versions.FieldByName("TABLENAME").SetAsString(source->TableName());
    versions.FieldByName("TABLEVERS").SetAsInteger(static_cast<int32_t>(source->TableVersion()));
    versions.Post();
  }
}

}  // namespace tabshift
