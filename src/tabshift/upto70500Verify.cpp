// The converter's check after a run (switch -verify): every target table is read back in the
// order its rows were saved and compared with its source table, row count and every value,
// each value as the copy took it from the source. UPDATEVERSIONS is compared with the
// catalogue. One log line per table; the first difference fails the run.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/access/ABSMainTable.h"
#include "framework/Exception.h"
#include "framework/Field.h"
#include "framework/Format.h"
#include "logging/smplLogs.h"
#include "tabshift/upto70500.h"
#include "tabshift/upto70500Internal.h"
#include "udb/Udb.h"

namespace tabshift {

using udb::OpenUdbTable;
using udb::TUdbField;
using udb::TUdbFile;
using udb::TUdbTable;

namespace {

// Row 0 means the target lacks the field before any row was compared.
[[noreturn]] void ValueDiffers(const std::string& table, int64_t row, const std::string& field) {
  throw Exception(Format("Verification failed: table %s, row %d, field %s differs from the source",
                         {table, row, field}));
}

[[noreturn]] void CountDiffers(const std::string& table, int64_t target_rows, int64_t source_rows) {
  throw Exception(Format("Verification failed: table %s holds %d rows, the source %d",
                         {table, target_rows, source_rows}));
}

// Equal doubles with the same sign, or both not a number.
bool SameFloat(double a, double b) {
  // Two NaNs count as equal, and 0.0 and -0.0 differ, although == treats them the other way round.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

bool SameBytes(TMemoryStream& a, TMemoryStream& b) {
  // The sizes are compared first, so std::equal never reads past the end of b.
  return a.Size() == b.Size() && std::equal(a.Memory(), a.Memory() + a.Size(), b.Memory());
}

// Reads both sides of one value into reused buffers.
class ValueComparer {
 public:
  bool Same(TUdbField& source, const TField& target) {
    switch (source.FieldType()) {
      case 0:
      case 1:
      case 2:
        // A null target value never matches a numeric source value.
        return !target.IsNull() && target.AsInteger() == source.AsInteger();
      case 3:
        return !target.IsNull() && SameFloat(target.AsFloat(), source.AsFloat());
      case 4:
        // The target's date-time must be exactly the source's day count, which holds only at
        // midnight, as the copy wrote it.
        return !target.IsNull() && target.AsDateTime() == source.AsInteger();
      case 5:
        // Texts are compared without a null check.
        return target.AsString() == source.AsString();
      case 6:
        source_bytes_.SetSize(source.FieldSize());
        source.GetData(source_bytes_.Memory());
        // Unequal FieldSize and DataSize make SameBytes fail on size.
        target_bytes_.SetSize(target.DataSize());
        return target.GetData(target_bytes_.Memory()) && SameBytes(source_bytes_, target_bytes_);
      case 7:
        source_bytes_.Clear();
        source.ReadBlob(source_bytes_);
        target_bytes_.Clear();
        // The target BLOB is written out whole, to compare its bytes with the source's.
        target.SaveToStream(target_bytes_);
        return SameBytes(source_bytes_, target_bytes_);
      case 8:
        return !target.IsNull() && target.AsLargeInt() == source.AsLargeint();
      default:
        // Any unknown type code is reported as a differing value.
        return false;
    }
  }

 private:
  TMemoryStream source_bytes_;
  TMemoryStream target_bytes_;
};

void VerifyTable(TUdbTable& source, TABSTable& target) {
  const std::string& name = source.TableName();
  const int64_t source_rows = source.RecordCount();
  // Counts are compared first, so the row walk below fails only when a count changes while it
  // reads.
  if (target.RecordCount() != source_rows) CountDiffers(name, target.RecordCount(), source_rows);
  std::vector<std::pair<TUdbField*, TField*>> pairs;
  for (int i = 0; i < source.FieldCount(); ++i) {
    TUdbField& field = source.Fields(i);
    // Target fields are found by name, so the target's field order does not matter.
    TField* found = target.FindField(field.FieldName());
    if (found == nullptr) ValueDiffers(name, 0, field.FieldName());
    pairs.emplace_back(&field, found);
  }
  ValueComparer comparer;
  int64_t row = 0;
  source.First();
  target.First();
  // Reads the source with First and FetchNext, the same order the copy used. Rows are numbered
  // from 1.
  while (source.FetchNext()) {
    ++row;
    // The target ran out first; it holds row - 1 rows.
    if (target.Eof()) CountDiffers(name, row - 1, source_rows);
    for (const auto& [from, to] : pairs) {
      if (!comparer.Same(*from, *to)) ValueDiffers(name, row, from->FieldName());
    }
    target.Next();
  }
  // The target has rows left after the source's last one.
  if (!target.Eof()) CountDiffers(name, target.RecordCount(), row);
  Log(kLogInfo, "Verified table %s: %d rows equal to the source", {name, row});
}

void VerifyVersions(TUdbFile& file, TABSTable& versions) {
  const std::string name = TdbUpTo70500::kVersionsTable;
  // One versions row is expected for each catalogue table.
  if (versions.RecordCount() != file.TableCount()) {
    CountDiffers(name, versions.RecordCount(), file.TableCount());
  }
  versions.First();
  // Row i + 1 is compared with catalogue entry i.
  for (int i = 0; i < file.TableCount(); ++i, versions.Next()) {
    const std::unique_ptr<TUdbTable> source(
        OpenUdbTable(file.Alias(), file.GetTableInfo(i).name, true));
    if (versions.FieldByName("TABLENAME").AsString() != source->TableName()) {
      ValueDiffers(name, i + 1, "TABLENAME");
    }
    if (versions.FieldByName("TABLEVERS").AsInteger() !=
        static_cast<int32_t>(source->TableVersion())) {
      ValueDiffers(name, i + 1, "TABLEVERS");
    }
  }
  Log(kLogInfo, "Verified table %s: %d rows equal to the source", {name, file.TableCount()});
}

TABSTable& OpenTarget(TABSTable& table, const std::string& name) {
  table.SetDatabaseName(TdbUpTo70500::kTargetDatabase);
  table.SetTableName(name);
  table.Open();
  return table;
}

}  // namespace

void TdbUpTo70500::VerifyAllTables() {
  TUdbFile& file = SourceFileSet();
  for (int i = 0; i < file.TableCount(); ++i) {
    const std::unique_ptr<TUdbTable> source(
        OpenUdbTable(file.Alias(), file.GetTableInfo(i).name, true));
    TABSTable target(nullptr);
    // The target table is opened under the source table's name, as CopyAllData named it.
    VerifyTable(*source, OpenTarget(target, source->TableName()));
  }
  TABSTable versions(nullptr);
  VerifyVersions(file, OpenTarget(versions, kVersionsTable));
}

}  // namespace tabshift
