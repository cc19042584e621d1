/*
 * Adapts an index definition to a B-tree record index kept in the table's pages. The constructor
 * describes the index's columns from the table's field definitions and hands that description, the
 * page manager and this object, as the tree's table access, to a new tree. Create, drop, empty,
 * insert, delete, key lookup and ordered navigation all forward to the tree with a copy of the
 * caller's record buffer. This object also answers the tree's record reads through the table's
 * record manager. Navigation goes through a position cache that create, drop and empty invalidate.
 */
#include "engine/core/ABSBTreeTableIndex.h"

#include "engine/base/ABSExcept.h"
#include "engine/core/ABSTableData.h"

namespace tabshift {

std::vector<TABSIndexColumnInfo> IndexColumnsOf(const TABSFieldDefs& fields,
                                                const TABSIndexDef& definition) {
  std::vector<TABSIndexColumnInfo> columns;
  // Columns keep the order of the definition's columns; a name that matches no field raises before
  // any later column is looked at.
  for (const TABSIndexColumn& column : definition.Columns) {
    const int field_no = fields.FindByName(column.ColumnName);
    if (field_no < 0) {
      RaiseEngineErrorFmt(20050, "Cannot find index field '%s'", {column.ColumnName});
    }
    const TABSFieldDef& field = fields.Item(field_no);
    TABSIndexColumnInfo info;
    info.field_name = field.Name;
    info.field_no = field_no;
    info.base_type = field.BaseType;
    info.buffer_offset = field.BufferOffset;
    info.buffer_size = field.BufferSize;
    // Size limit, direction and case flag come from the index column; type, offset and size come
    // from the table field.
    info.max_indexed_size = column.MaxIndexedSize;
    info.descending = column.Descending;
    info.case_insensitive = column.CaseInsensitive;
    columns.push_back(info);
  }
  return columns;
}

// Describe runs while tree_ is being initialised, after both base classes are built, so
// Definition() and Owner() are already usable.
TABSBTreeTableIndex::TABSBTreeTableIndex(const TABSIndexDef& definition,
                                         TABSBaseIndexManager& owner, TABSPageManager& pages)
    : TABSIndex(definition, owner),
      tree_(std::make_unique<TABSBTreeRecordIndex>(pages, static_cast<TABSIndexTableAccess&>(*this),
                                                   Describe())) {}

TABSBTreeTableIndex::~TABSBTreeTableIndex() = default;

TABSIndexDescription TABSBTreeTableIndex::Describe() {
  const TABSIndexDef& definition = Definition();
  const TABSFieldDefs& fields = Owner().Table().FieldManager()->FieldDefs();
  TABSIndexDescription description;
  description.index_id = definition.ObjectID;
  description.unique = definition.Unique;
  description.primary = definition.Primary;
  // The stored root page number goes to the tree, which reports it back through RootPageNo().
  description.root_page_no = definition.RootPageNo;
  description.columns = IndexColumnsOf(fields, definition);
  return description;
}

std::vector<uint8_t> TABSBTreeTableIndex::Copy(const uint8_t* record) const {
  // Exactly RecordBufferSize() bytes are copied, so record must point to at least that many;
  // Owner() is reached through a non-const pointer.
  const auto size = static_cast<size_t>(
      const_cast<TABSBTreeTableIndex*>(this)->Owner().Table().FieldManager()->RecordBufferSize());
  return std::vector<uint8_t>(record, record + size);
}

bool TABSBTreeTableIndex::ReadRecordBuffer(int32_t session, const TABSRecordId& record_id,
                                           std::vector<uint8_t>& record) {
  TABSBaseRecordManager* records = Owner().Table().RecordManager();
  // Without a record manager there is nothing to read, so the record is reported as not found.
  if (records == nullptr) return false;
  record.resize(static_cast<size_t>(records->RecordSize()));
  TABSNavigationRequest request;
  request.record_id = record_id;
  request.record_buffer = record.data();
  records->ReadRecord(session, request);
  // Any read result other than Found counts as a failed read.
  return request.result == TABSReadResult::Found;
}

void TABSBTreeTableIndex::CreateIndex(int32_t session) {
  // The callback handed to the build leaves the id and buffer untouched and always returns false.
  tree_->BuildIndex(session, [](TABSRecordId&, std::vector<uint8_t>&) { return false; });
  position_cache_.Invalidate();
}

void TABSBTreeTableIndex::DropIndex(int32_t session) {
  // A negative root page number means the tree holds no pages, so nothing is freed; the cache is
  // invalidated either way.
  if (tree_->RootPageNo() >= 0) tree_->FreeIndex(session);
  position_cache_.Invalidate();
}

void TABSBTreeTableIndex::EmptyIndex(int32_t session) {
  // Same guard as DropIndex: clearing is only asked for when the tree has a root page.
  if (tree_->RootPageNo() >= 0) tree_->ClearIndex(session);
  position_cache_.Invalidate();
}

void TABSBTreeTableIndex::InsertRecord(int32_t session, const uint8_t* record,
                                       const TABSRecordId& record_id) {
  tree_->InsertKey(session, Copy(record), record_id);
}

void TABSBTreeTableIndex::DeleteRecord(int32_t session, const uint8_t* record,
                                       const TABSRecordId& record_id) {
  tree_->DeleteKey(session, Copy(record), record_id);
}

bool TABSBTreeTableIndex::KeyExists(int32_t session, const uint8_t* record,
                                    const TABSRecordId& record_id) {
  // A record id with a negative page number passes no id, so the tree checks the key alone;
  // otherwise the record's own id goes with the key.
  const bool own = record_id.page_no >= 0;
  return !tree_->IsKeyAbsent(session, Copy(record), own ? &record_id : nullptr);
}

void TABSBTreeTableIndex::ReadRecordId(int32_t session, TABSNavigationRequest& request,
                                       const uint8_t* key_record) {
  TABSIndexNavigation navigation;
  // Every direction other than Prior reads forward.
  navigation.direction = request.direction == TABSReadDirection::Prior ? TABSIndexNavigation::kPrior
                                                                       : TABSIndexNavigation::kNext;
  navigation.record_id = request.record_id;
  navigation.record = Copy(key_record);
  navigation.at_beginning = request.at_beginning;
  navigation.at_end = request.at_end;
  TABSBaseRecordManager* records = Owner().Table().RecordManager();
  // The record manager's change counter goes in with the position cache.
  tree_->ReadInOrder(session, navigation, records->ChangeCounter(), position_cache_);
  request.record_id = navigation.record_id;
  request.at_beginning = navigation.at_beginning;
  request.at_end = navigation.at_end;
  // The tree's numeric result is taken as the matching read result value.
  request.result = static_cast<TABSReadResult>(navigation.result);
}

}  // namespace tabshift
