/*
 * Describes indexes and writes them into the table metadata record. Each index definition holds
 * its kind, its unique and primary flags, its root page and an ordered list of key columns. These
 * are saved and loaded in one shared order. Temporary, OwnerSessionID and VersionStamp exist only
 * in memory. The index list overrides saving so that temporary indexes are left out, both from the
 * count and from the objects written.
 */
#include "engine/base/ABSBaseIndexDefs.h"

#include "engine/base/ABSBaseCodes.h"

namespace tabshift {
namespace {

// The field order must match LoadColumn: name, descending, case-insensitive, then max indexed
// size.
void SaveColumn(TABSMetaWriter& writer, const TABSIndexColumn& column) {
  writer.WriteShortName(column.ColumnName, meta_code::kWriteColumnName);
  writer.WriteFlag(column.Descending, meta_code::kWriteDescending);
  writer.WriteFlag(column.CaseInsensitive, meta_code::kWriteCaseInsensitive);
  writer.WriteInt32(column.MaxIndexedSize, meta_code::kWriteMaxIndexedSize);
}

TABSIndexColumn LoadColumn(TABSMetaReader& reader) {
  TABSIndexColumn column;
  column.ColumnName = reader.ReadShortName(meta_code::kReadColumnName);
  column.Descending = reader.ReadFlag(meta_code::kReadDescending);
  column.CaseInsensitive = reader.ReadFlag(meta_code::kReadCaseInsensitive);
  column.MaxIndexedSize = reader.ReadInt32(meta_code::kReadMaxIndexedSize);
  return column;
}

}  // namespace

void TABSIndexDef::Assign(const TABSMetaObjectDef& source) {
  TABSMetaObjectDef::Assign(source);
  const auto* index = dynamic_cast<const TABSIndexDef*>(&source);
  if (index == nullptr) return;
  IndexKind = index->IndexKind;
  Columns = index->Columns;
  Unique = index->Unique;
  Primary = index->Primary;
  RootPageNo = index->RootPageNo;
  Temporary = index->Temporary;
  OwnerSessionID = index->OwnerSessionID;
  VersionStamp = index->VersionStamp;
}

void TABSIndexDef::LoadFromStream(TStream& stream) {
  TABSMetaObjectDef::LoadFromStream(stream);
  TABSMetaReader reader(stream);
  // The stored order is kind, unique, primary, column count, root page, then the columns. The
  // count is read before the root page, but the columns themselves are read after it.
  IndexKind = reader.ReadUInt8(meta_code::kReadIndexKind);
  Unique = reader.ReadFlag(meta_code::kReadUnique);
  Primary = reader.ReadFlag(meta_code::kReadPrimary);
  const int32_t column_count = reader.ReadCount(meta_code::kReadColumnCount);
  RootPageNo = reader.ReadInt32(meta_code::kReadRootPageNo);
  // OwnerSessionID and VersionStamp are not read and keep their current values.
  Temporary = false;
  // The columns are cleared first because the loop below appends to the vector.
  Columns.clear();
  for (int32_t i = 0; i < column_count; ++i) Columns.push_back(LoadColumn(reader));
}

void TABSIndexDef::SaveToStream(TStream& stream) const {
  TABSMetaObjectDef::SaveToStream(stream);
  TABSMetaWriter writer(stream);
  writer.WriteUInt8(IndexKind, meta_code::kWriteIndexKind);
  writer.WriteFlag(Unique, meta_code::kWriteUnique);
  writer.WriteFlag(Primary, meta_code::kWritePrimary);
  writer.WriteInt32(ColumnCount(), meta_code::kWriteColumnCount);
  writer.WriteInt32(RootPageNo, meta_code::kWriteRootPageNo);
  for (const TABSIndexColumn& column : Columns) SaveColumn(writer, column);
}

// Columns are compared element by element with the defaulted operator==, so their order matters.
bool TABSIndexDef::Equals(const TABSMetaObjectDef& other) const {
  if (!TABSMetaObjectDef::Equals(other)) return false;
  const auto& index = static_cast<const TABSIndexDef&>(other);
  return IndexKind == index.IndexKind && Columns == index.Columns && Unique == index.Unique &&
         Primary == index.Primary && RootPageNo == index.RootPageNo;
}

void TABSIndexDef::SetColumnCount(int count) {
  // A negative count empties the list instead of being converted to a huge size_t.
  Columns.resize(static_cast<size_t>(count < 0 ? 0 : count));
}

void TABSIndexDefs::SaveToStream(TStream& stream) const {
  int32_t stored = 0;
  // The count is taken in a first pass so that the number written equals the number of definitions
  // saved after it, which is what the list reader expects.
  for (int i = 0; i < Count(); ++i) stored += Item(i).Temporary ? 0 : 1;
  TABSMetaWriter(stream).WriteInt32(stored, meta_code::kWriteIndexCount);
  for (int i = 0; i < Count(); ++i) {
    if (!Item(i).Temporary) Item(i).SaveToStream(stream);
  }
}

void TABSIndexDefs::SetItem(int index, std::unique_ptr<TABSIndexDef> object) {
  // Insert alone would accept index == Count(), so GetItem is called first to refuse any index
  // that does not already hold a definition.
  GetItem(index);  // refuses an index outside the list before anything changes
  // After the insert, the old definition sits at index + 1. Deleting it there frees it and leaves
  // the new definition at `index`.
  Insert(index, std::move(object));
  Delete(index + 1);
}

}  // namespace tabshift
