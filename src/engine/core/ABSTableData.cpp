/*
 * Implements the table object's lifecycle, schema changes and cursor bookkeeping, and a BLOB
 * stream that wraps a compressed stream. The constructor registers the table with its database and
 * the destructor removes it, so the database pointer must stay valid for the table's whole life.
 * Each Set*Defs call replaces the matching manager with a fresh one, and field and index
 * definitions are first renumbered with object ids drawn from the database. Schema changes, cursor
 * attach and detach, and constraint checks all run under the database's lock.
 */
#include "engine/core/ABSTableData.h"

#include <mutex>

#include "engine/base/ABSExcept.h"
#include "engine/core/ABSDatabaseData.h"
#include "engine/core/ABSPageManager.h"
#include "framework/Text.h"

namespace tabshift {

namespace {

// Error codes passed to the engine's raise functions below.
constexpr int32_t kNoFields = 10131;
constexpr int32_t kNilIndexManager = 10016;
constexpr int32_t kRenameOpenTable = 10150;
constexpr int32_t kDropOpenTable = 20017;
constexpr int32_t kRenameUnknownField = 30343;
constexpr int32_t kRenameToExistingField = 30344;

}  // namespace

TABSTableData::TABSTableData(TABSDatabaseData* database, std::string name)
    : database_(database), name_(std::move(name)) {
  // The table is registered before any manager exists, so the database may see it with no fields
  // or indexes yet.
  database_->AddTableData(this);
}

TABSTableData::~TABSTableData() {
  database_->RemoveTableData(this);
}

platform::CriticalSection& TABSTableData::DatabaseLock() {
  return database_->Lock();
}

// The caller's definitions are copied, so their object ids stay untouched. Each field gets the
// next database id in list order, and any earlier field manager is destroyed.
void TABSTableData::SetFieldDefs(const TABSFieldDefs& defs) {
  TABSFieldDefs numbered;
  numbered.Assign(defs);
  for (int i = 0; i < numbered.Count(); ++i) numbered.Item(i).ObjectID = database_->NextObjectId();
  field_manager_ = std::make_unique<TABSBaseFieldManager>(this);
  field_manager_->SetFieldDefs(numbered);
}

void TABSTableData::SetIndexDefs(const TABSIndexDefs& defs) {
  TABSIndexDefs numbered;
  numbered.Assign(defs);
  for (int i = 0; i < numbered.Count(); ++i) numbered.Item(i).ObjectID = database_->NextObjectId();
  // The index manager receives the page manager pointer as it stands at this call, in both of its
  // page roles, so the page manager has to be set first if the indexes are to use it.
  index_manager_ =
      std::make_unique<TABSBaseIndexManager>(this, page_manager_.get(), page_manager_.get());
  index_manager_->CopyDefinitions(numbered);
}

// Unlike fields and indexes, constraints keep the object ids they arrive with.
void TABSTableData::SetConstraintDefs(const TABSConstraintDefs& defs) {
  constraint_manager_ = std::make_unique<TABSBaseConstraintManager>(this);
  constraint_manager_->SetConstraintDefs(defs);
}

void TABSTableData::GetRecordLayout(TABSCursorState& cursor) const {
  // This raises both when no field definitions were ever set and when an empty list was set.
  if (field_manager_ == nullptr || field_manager_->FieldDefs().Count() == 0) {
    RaiseEngineError(kNoFields, "Error creating table - no fields were specified");
  }
  cursor.record_buffer_size = field_manager_->RecordBufferSize();
  // The first field's offset is taken as the start of field data in the record buffer.
  cursor.first_field_offset = field_manager_->FieldDefs().Item(0).BufferOffset;
}

void TABSTableData::ApplySessionChanges(int32_t session, bool in_transaction) {
  // Inside a transaction nothing is committed here. Without a page manager, both this and the
  // discard below do nothing.
  if (!in_transaction && page_manager_ != nullptr) page_manager_->CommitSessionPages(session);
}

void TABSTableData::DiscardSessionChanges(int32_t session, bool in_transaction) {
  if (!in_transaction && page_manager_ != nullptr) page_manager_->DiscardSessionPages(session);
}

bool TABSTableData::DropTable(TABSCursorState& cursor, bool force) {
  std::lock_guard guard(DatabaseLock());
  // Only cursors other than the caller's block the drop, and force lets the drop go ahead even
  // with those attached.
  for (const TABSCursorState* attached : cursors_) {
    if (attached != &cursor && !force) {
      RaiseEngineErrorFmt(kDropOpenTable,
                          "Cannot delete table '%s'. Table is open by another dataset", {name_});
    }
  }
  // In this class the table object is never destroyed, so it stays usable after the call.
  return false;
}

void TABSTableData::EmptyTable(int32_t session) {
  std::lock_guard guard(DatabaseLock());
  // Autoinc counters restart together with the emptied indexes.
  if (field_manager_ != nullptr) field_manager_->ResetAutoincCounters();
  if (index_manager_ != nullptr) index_manager_->EmptyAllIndexes(session);
  // Emptying leaves the change counter as it was, so cursors could not tell on their own.
  ForgetFilteredOrders();
}

void TABSTableData::RenameTable(const std::string& new_name) {
  std::lock_guard guard(DatabaseLock());
  // Any attached cursor blocks a rename, including the caller's own, unlike DropTable.
  if (!cursors_.empty()) {
    RaiseEngineErrorFmt(kRenameOpenTable,
                        "Cannot rename table '%s'. Table is open by another dataset", {name_});
  }
  name_ = new_name;
}

void TABSTableData::AttachCursor(TABSCursorState& cursor) {
  std::lock_guard guard(DatabaseLock());
  // Duplicates are not checked, so a cursor attached twice is listed twice.
  cursors_.push_back(&cursor);
}

void TABSTableData::DetachCursor(TABSCursorState& cursor) {
  std::lock_guard guard(DatabaseLock());
  // Every entry for this cursor is erased, so one detach undoes repeated attaches.
  std::erase(cursors_, &cursor);
}

void TABSTableData::RenameField(const std::string& old_name, const std::string& new_name) {
  std::lock_guard guard(DatabaseLock());
  TABSFieldDefs& fields = field_manager_->FieldDefs();
  TABSFieldDef* field = fields.ItemByName(old_name);
  if (field == nullptr)
    RaiseEngineErrorFmt(kRenameUnknownField, "Field '%s' not found", {old_name});
  const TABSFieldDef* existing = fields.ItemByName(new_name);
  // Renaming a field to a name that finds the field itself is allowed.
  if (existing != nullptr && existing != field) {
    RaiseEngineErrorFmt(kRenameToExistingField,
                        "Cannot rename field '%s'. Field '%s' already exists",
                        {old_name, new_name});
  }
  field->Name = new_name;
  if (index_manager_ == nullptr) return;
  TABSIndexDefs& indexes = index_manager_->IndexDefs();
  for (int i = 0; i < indexes.Count(); ++i) {
    for (TABSIndexColumn& column : indexes.Item(i).Columns) {
      // Index columns naming the old field are rewritten so the indexes still refer to it. Only
      // field and index column names change here.
      if (SameText(column.ColumnName, old_name)) column.ColumnName = new_name;
    }
  }
}

int32_t TABSTableData::AddIndex(TABSCursorState& cursor, const TABSIndexDef& definition) {
  std::lock_guard guard(DatabaseLock());
  if (index_manager_ == nullptr) RaiseEngineError(kNilIndexManager, "Nil pointer occured");
  // The index is built under the cursor's session, and its new object id links it to the
  // constraint.
  const int32_t object_id = index_manager_->AddIndex(cursor.session, definition);
  // Temporary indexes, and cursors that skip constraints, get no index constraint.
  if (!definition.Temporary && !cursor.skip_constraints && constraint_manager_ != nullptr) {
    constraint_manager_->AddIndexConstraint(object_id);
  }
  return object_id;
}

void TABSTableData::DropIndex(TABSCursorState& cursor, const std::string& index_name) {
  std::lock_guard guard(DatabaseLock());
  if (index_manager_ == nullptr) RaiseEngineError(kNilIndexManager, "Nil pointer occured");
  const TABSIndexDef* definition = index_manager_->IndexDefs().ItemByName(index_name);
  if (definition == nullptr) RaiseEngineError(20018, "Index not found");
  // The id is copied so nothing reads the definition after the drop changes the index definitions.
  const int32_t object_id = definition->ObjectID;
  if (!definition->Temporary && constraint_manager_ != nullptr) {
    constraint_manager_->DropIndexConstraint(object_id);
  }
  // A cursor ordered by the dropped index falls back to index_id -1, which is record-id order.
  if (cursor.index_id == object_id) cursor.index_id = -1;
  index_manager_->DropIndex(cursor.session, object_id);
}

void TABSTableData::ReleaseRecordBlobs(uint8_t*) {}

void TABSTableData::FreeBlob(uint8_t*, int) {}

void TABSTableData::FreeRecordBlobs(uint8_t* record) {
  // Tables with no BLOB fields skip the per-field loop. Otherwise FreeBlob is called for each BLOB
  // field by field number.
  if (field_manager_ == nullptr || !field_manager_->HasBlobFields()) return;
  for (int i = 0; i < field_manager_->FieldDefs().Count(); ++i) {
    if (field_manager_->IsBlobField(i)) FreeBlob(record, i);
  }
}

int64_t TABSTableData::GetLastAutoincValue(int32_t, int) {
  return 0;
}

void TABSTableData::RefreshSessionIndexes(int32_t session) {
  std::lock_guard guard(DatabaseLock());
  if (index_manager_ != nullptr) index_manager_->RefreshTemporaryIndexes(session);
}

bool TABSTableData::CheckConstraints(int32_t session, const uint8_t* record, bool check_keys,
                                     bool raise, const TABSRecordId& record_id, bool inserting,
                                     const uint8_t* first_read) {
  std::lock_guard guard(DatabaseLock());
  // With no constraint manager, every record passes.
  if (constraint_manager_ == nullptr) return true;
  return constraint_manager_->CheckConstraints(session, record, check_keys, raise, record_id,
                                               inserting, first_read);
}

TABSBlobStream::TABSBlobStream(std::unique_ptr<TABSStream> stored, bool is_new,
                               const TABSBLOBDescriptor& descriptor)
    : stored_(stored.get()),
      compressed_(
          std::make_unique<TABSCompressedBLOBStream>(std::move(stored), is_new, descriptor)) {}

TABSBlobStream::~TABSBlobStream() = default;

size_t TABSBlobStream::Read(void* buffer, size_t count) {
  return compressed_->Read(buffer, count);
}

size_t TABSBlobStream::Write(const void* buffer, size_t count) {
  // Any write marks the BLOB as changed, even one of zero bytes. Reads and seeks never do.
  modified_ = true;
  return compressed_->Write(buffer, count);
}

int64_t TABSBlobStream::Seek(int64_t offset, SeekOrigin origin) {
  return compressed_->Seek(offset, origin);
}

void TABSBlobStream::SetSize(int64_t size) {
  // Resizing counts as a change, including to the current size.
  modified_ = true;
  compressed_->SetSize(size);
}

int64_t TABSBlobStream::Size() {
  return compressed_->Size();
}

}  // namespace tabshift
