// The converter's run order, the password of both sides, the two sides themselves and the
// schema transfer. The row copy and the version table are in upto70500Data.cpp.
#include "tabshift/upto70500.h"

#include <algorithm>
#include <memory>

#include "UpgradePassword.h"
#include "engine/access/ABSMainDatabase.h"
#include "engine/access/ABSMainTable.h"
#include "framework/Exception.h"
#include "framework/Format.h"
#include "platform/File.h"
#include "platform/FileIdentity.h"
#include "tabshift/upto70500Internal.h"
#include "udb/Udb.h"

namespace tabshift {

using udb::OpenUdbTable;
using udb::TUdbFile;
using udb::TUdbTable;

namespace {

// Creating the target would truncate the source: refused before either is opened.
void RefuseSameFile(const std::string& source_file, const std::string& target_file) {
  if (!platform::IsSameFile(source_file, target_file)) return;
  throw Exception(Format("iFileName and oFileName name the same file: '%s' and '%s'",
                         {source_file, target_file}));
}

// Creating the target deletes a file of that name first. A file that another process holds
// open, a conversion writing it or a viewer reading it, would vanish from under that process
// (here a file stays usable after its name is gone), and a conversion writing it would end
// reporting a target that no longer exists: refused before either side is opened.
void RefuseTargetInUse(const std::string& target_file) {
  platform::File probe;
  if (probe.Open(target_file, platform::FileAccess::Read, platform::FileShare::None,
                 platform::FileCreation::OpenExisting) ||
      probe.LastError() != platform::kSharingViolation) {
    return;
  }
  throw Exception(Format("oFileName names a file in use by another process: '%s'", {target_file}));
}

}  // namespace

TUdbFile& SourceFileSet() {
  TUdbFile* file = TUdbFile::FindByAlias(TdbUpTo70500::kSourceAlias);
  if (file == nullptr) {
    throw Exception(Format("Alias <%s> not found", {TdbUpTo70500::kSourceAlias}));
  }
  return *file;
}

std::string TdbUpTo70500::GetPassword() {
  return UnscramblePassword(kScrambledPassword);
}

TUdbFile* TdbUpTo70500::OpenSource(const std::string& file_name, const std::string& password) {
  auto file = std::make_unique<TUdbFile>(nullptr);
  file->SetFileName(file_name.substr(0, 255));
  file->SetAlias(kSourceAlias);
  file->SetPassword(password);
  file->Open();
  return file.release();
}

TABSDatabase* TdbUpTo70500::CreateTarget(const std::string& file_name,
                                         const std::string& password) {
  auto database = std::make_unique<TABSDatabase>(nullptr);
  database->SetDatabaseFileName(file_name);
  database->SetPassword(password);
  database->SetDatabaseName(kTargetDatabase);
  database->SetSilentMode(true);
  database->CreateDatabase();
  return database.release();
}

void TdbUpTo70500::Run(const std::string& source_file, const std::string& target_file,
                       bool verify) {
  RefuseSameFile(source_file, target_file);
  RefuseTargetInUse(target_file);
  // Declared in this order, the target database is freed before the source file set, on
  // success and when an error travels on.
  const std::unique_ptr<TUdbFile> source(OpenSource(source_file, GetPassword()));
  const std::unique_ptr<TABSDatabase> target(CreateTarget(target_file, GetPassword()));
  CreateTables(kTargetDatabase);
  CopyAllData();
  WriteVersions();
  if (verify) VerifyAllTables();
}

TFieldType TdbUpTo70500::UDBType2DBType(uint8_t code) {
  switch (code) {
    case 0:
    case 1:
      return ftSmallint;
    case 2:
      return ftInteger;
    case 3:
      return ftFloat;
    case 4:
      return ftDate;
    case 5:
      return ftString;
    case 6:
      return ftBytes;
    case 7:
      return ftBlob;
    case 8:
      return ftLargeint;
    default:
      throw EAssertionFailed("TdbUpTo70500.UDBType2DBType: unsupported field type", kConverterUnit,
                             kLineUnsupportedType);
  }
}

void TdbUpTo70500::CreateTables(const std::string& database_name) {
  TUdbFile& file = SourceFileSet();
  for (int i = 0; i < file.TableCount(); ++i) {
    CreateTargetTable(database_name, file.GetTableInfo(i).name);
  }
}

void TdbUpTo70500::CreateTargetTable(const std::string& database_name,
                                     const std::string& table_name) {
  TABSTable table(nullptr);
  table.SetDatabaseName(database_name);
  table.SetTableName(table_name);
  std::string index_fields;
  {
    const std::unique_ptr<TUdbTable> source(OpenUdbTable(kSourceAlias, table_name, true));
    for (int i = 0; i < source->FieldCount(); ++i) {
      udb::TUdbField& field = source->Fields(i);
      const TFieldType type = UDBType2DBType(field.FieldType());
      int32_t size = 0;
      // A text field's declared size holds its length byte.
      if (field.FieldType() == 5) size = std::max(field.FieldSize() - 1, 1);
      if (field.FieldType() == 6) size = field.FieldSize();
      table.FieldDefs().Add(field.FieldName(), type, size);
    }
    for (int i = 0; i < source->KeyFieldCount() && i < source->FieldCount(); ++i) {
      if (i > 0) index_fields += ',';
      index_fields += source->Fields(i).FieldName();
    }
  }
  table.CreateTable();
  if (!index_fields.empty()) table.AddIndex(kSortIndex, index_fields, 0, "", "");
}

}  // namespace tabshift
