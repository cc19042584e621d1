// The local cursor's record operations: record buffers, navigation, searching, and posting and
// deleting with their checks that no other session changed the record meanwhile.
#include <cstring>
#include <mutex>

#include "engine/access/ABSBaseSession.h"
#include "engine/access/ABSLocalCursor.h"
#include "engine/base/ABSExcept.h"
#include "engine/core/ABSDatabaseData.h"
#include "engine/core/ABSMemory.h"
#include "engine/core/ABSTableData.h"

namespace tabshift {

namespace {

// Implements the local cursor's record work on a table's data: buffer setup and release,
// navigation and bookmarks, searching, and the post, delete and edit-lock paths. Each public table
// operation takes the database lock and calls PrepareState before touching the table. On shared
// tables, table and record locks are taken with retries and released on every outcome except those
// meant to keep them. Before an update or delete, the stored record is re-read and compared with a
// buffer image, so that a change or deletion by another session comes back as a result code. BLOB
// blocks are handed to the BLOB-side helpers at each step that writes or discards a buffer.
constexpr int32_t kNilNavigate = 10040;
constexpr int32_t kNilPost = 10041;
constexpr int32_t kNilRecord = 10042;
constexpr int32_t kNilOldRecord = 10043;
constexpr int32_t kNilDelete = 10044;
constexpr int32_t kNilInitRecord = 10045;
constexpr int32_t kNilCopy = 10046;
constexpr int32_t kNilLocate = 10271;
constexpr int32_t kCopySourceFieldNo = 10501;
constexpr int32_t kCopyTargetFieldNo = 10502;
constexpr int32_t kListLengths = 10276;
constexpr int32_t kUnknownField = 10323;

// Orders record ids by page, then by item within the page; e.g. (3,9) sorts before (4,0).
int CompareIds(const TABSRecordId& left, const TABSRecordId& right) {
  if (left.page_no != right.page_no) return left.page_no < right.page_no ? -1 : 1;
  if (left.item_no != right.item_no) return left.item_no < right.item_no ? -1 : 1;
  return 0;
}

// NULL sorts before every value.
int CompareValues(const TABSVariant& left, const TABSVariant& right, bool case_insensitive) {
  if (left.IsNull() || right.IsNull()) {
    // Two NULLs compare equal; a single NULL gives -1 when it is on the left, e.g. (NULL, 5)
    // returns -1.
    return left.IsNull() == right.IsNull() ? 0 : (left.IsNull() ? -1 : 1);
  }
  // Any comparison result other than Less or Greater counts as equal, so such a column does not
  // decide the order.
  switch (left.Compare(right, case_insensitive)) {
    case TABSCompareResult::Less:
      return -1;
    case TABSCompareResult::Greater:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

void TABSLocalCursor::InitRecord(uint8_t* buffer, bool apply_defaults) {
  TABSTableData& table = Table(kNilInitRecord);
  if (buffer == nullptr) RaiseEngineError(kNilRecord, "Nil pointer occured");
  // Blocks this cursor wrote into the buffer are freed before it is wiped; after the memset
  // nothing would refer to them.
  FreeUnsavedBlobs(buffer);
  std::memset(buffer, 0, static_cast<size_t>(DataSize()));
  // Sets the leading (Count+7)/8 bytes to all ones, one bit per field rounded up to whole bytes;
  // e.g. 10 fields set 2 bytes.
  std::memset(buffer, 0xFF, static_cast<size_t>((field_defs_.Count() + 7) / 8));
  // Defaults are skipped in Temporary mode, and are applied under the database lock because they
  // come from the table's field manager.
  if (apply_defaults && !Temporary) {
    std::lock_guard guard(table.Database().Lock());
    table.FieldManager()->ApplyDefaultValues(buffer);
  }
  // The empty id with the inserted flag marks a buffer that has no stored record yet.
  SetBufferRecordId(buffer, TABSRecordId(), kFlagInserted);
}

void TABSLocalCursor::FreeRecordBuffer(uint8_t*& buffer) {
  if (buffer == nullptr) return;
  // Without table data, the buffer's memory is freed but no BLOB blocks are released.
  if (table_data_ != nullptr) {
    FreeUnsavedBlobs(buffer);
    table_data_->ReleaseRecordBlobs(buffer);
  }
  MemoryManager().Free(buffer);
}

int64_t TABSLocalCursor::GetRecordCount() {
  TABSTableData& table = Table(kNilNavigate);
  std::lock_guard guard(table.Database().Lock());
  PrepareState();
  return table.FilteredRecordCount(state_);
}

TABSReadResult TABSLocalCursor::NavigateRecord(TABSGetRecordMode mode) {
  TABSTableData& table = Table(kNilNavigate);
  std::lock_guard guard(table.Database().Lock());
  PrepareState();
  TABSReadResult result = TABSReadResult::NotFound;
  // Next and Prior move through the table; Current does not move and only re-reads.
  if (mode != TABSGetRecordMode::Current) {
    result = table.NavigateRecord(
        state_, mode == TABSGetRecordMode::Next ? TABSNavigateTo::Next : TABSNavigateTo::Prior);
  } else if (state_.at_beginning) {
    result = TABSReadResult::Beginning;
  } else if (state_.at_end) {
    result = TABSReadResult::End;
  } else {
    TABSNavigationRequest request;
    request.record_id = state_.record_id;
    request.record_buffer = CurrentRecord;
    table.RecordManager()->ReadRecord(state_.session, request);
    // Any read result other than Found becomes NotFound, e.g. for a record deleted since the
    // cursor reached it.
    result =
        request.result == TABSReadResult::Found ? TABSReadResult::Found : TABSReadResult::NotFound;
  }
  // A found record stamps the buffer with its id and the stored flag, which later edit, post and
  // delete calls read back through BufferRecordId.
  if (result == TABSReadResult::Found && CurrentRecord != nullptr) {
    SetBufferRecordId(CurrentRecord, state_.record_id, kFlagStored);
  }
  return result;
}

bool TABSLocalCursor::SetRecNo(int64_t record_no) {
  TABSTableData& table = Table(kNilNavigate);
  std::lock_guard guard(table.Database().Lock());
  PrepareState();
  if (!table.SetRecNo(state_, record_no)) return false;
  if (CurrentRecord != nullptr) SetBufferRecordId(CurrentRecord, state_.record_id, kFlagStored);
  return true;
}

int64_t TABSLocalCursor::GetRecNo() {
  TABSTableData& table = Table(kNilNavigate);
  std::lock_guard guard(table.Database().Lock());
  PrepareState();
  return table.GetRecNo(state_);
}

int TABSLocalCursor::CompareBookmarks(const uint8_t* left, const uint8_t* right) {
  const TABSRecordId left_id = ReadRecordId(left);
  const TABSRecordId right_id = ReadRecordId(right);
  // With an index active, bookmarks order by its key values and fall back to page and item on
  // ties; with no index, by id alone. E.g. equal keys at (2,1) and (2,5) give -1.
  const int by_index = state_.index_id >= 0 ? CompareByIndex(left_id, right_id) : 0;
  return by_index != 0 ? by_index : CompareIds(left_id, right_id);
}

int TABSLocalCursor::CompareByIndex(const TABSRecordId& left, const TABSRecordId& right) {
  TABSTableData& table = Table(kNilNavigate);
  std::lock_guard guard(table.Database().Lock());
  PrepareState();
  const TABSIndexDef* index = table.IndexManager()->IndexDefs().ItemByObjectID(state_.index_id);
  std::vector<uint8_t> left_record;
  std::vector<uint8_t> right_record;
  // Returns 0 for a missing index or for a record that can no longer be read, so CompareBookmarks
  // falls back to the ids.
  if (index == nullptr || !ReadStored(left, left_record) || !ReadStored(right, right_record)) {
    return 0;
  }
  const TABSBaseFieldManager& fields = *table.FieldManager();
  for (const TABSIndexColumn& column : index->Columns) {
    const int field_no = fields.FieldDefs().FindByName(column.ColumnName);
    // Index columns not found in the table's field list are skipped.
    if (field_no < 0) continue;
    const int order =
        CompareValues(fields.FieldValue(field_no, left_record.data()),
                      fields.FieldValue(field_no, right_record.data()), column.CaseInsensitive);
    // The first differing column decides; a descending column flips the sign, so -1 becomes 1.
    if (order != 0) return column.Descending ? -order : order;
  }
  return 0;
}

void TABSLocalCursor::MoveToBeginning() {
  // Only the flags change; no record is read and the buffer keeps its contents.
  state_.at_beginning = true;
  state_.at_end = false;
}

void TABSLocalCursor::MoveToEnd() {
  state_.at_end = true;
  state_.at_beginning = false;
}

void TABSLocalCursor::PrepareInsert() {}

bool TABSLocalCursor::ReadStored(const TABSRecordId& record_id, std::vector<uint8_t>& record) {
  TABSBaseRecordManager* records = table_data_->RecordManager();
  // Returns false without a record manager, or for an id with a negative page, before any read is
  // tried.
  if (records == nullptr || record_id.page_no < 0) return false;
  // The out buffer is resized to the table's record size and zeroed before the read.
  record.assign(static_cast<size_t>(records->RecordSize()), 0);
  TABSNavigationRequest request;
  request.record_id = record_id;
  request.record_buffer = record.data();
  records->ReadRecord(state_.session, request);
  return request.result == TABSReadResult::Found;
}

int32_t TABSLocalCursor::PostLockKind() const {
  // Inside a transaction, the post lock is the transaction kind, which neither ReleasePostLocks
  // nor the delete release unlocks.
  return session_->InTransaction ? kLockInTransaction : kLockForWrite;
}

void TABSLocalCursor::ReleasePostLocks(bool release_record, const TABSRecordId& record_id) {
  const int32_t session = session_->SessionID;
  if (release_record) {
    table_data_->UnlockRecord(session, record_id);
    // The edit lock taken by LockRecordForEdit is released together with the record lock, but only
    // outside a transaction.
    if (!session_->InTransaction) table_data_->UnlockTable(session, kLockForEdit);
  }
  // Outside a transaction, the write lock taken for the post is always released; inside one, table
  // locks stay held.
  if (!session_->InTransaction) table_data_->UnlockTable(session, kLockForWrite);
}

int32_t TABSLocalCursor::LockRecordForEdit() {
  SetResult(result_code::kOk);
  if (Temporary) {
    SetResult(result_code::kUpdateInTemporaryMode);
    return result_code_;
  }
  // A table that is not shared needs no lock, and kOk is returned.
  if (!SharedTable()) return result_code_;
  TABSTableData& table = Table(kNilPost);
  if (CurrentRecord == nullptr) RaiseEngineError(kNilRecord, "Nil pointer occured");
  std::lock_guard guard(table.Database().Lock());
  PrepareState();
  const int32_t kind = session_->InTransaction ? kLockInTransaction : kLockForEdit;
  if (!RetryTableLock(kind, kEditLockTries, kEditLockWait)) {
    SetResult(result_code::kTableLocked);
    return result_code_;
  }
  const TABSRecordId record_id = BufferRecordId(CurrentRecord);
  // The table lock is undone when the record lock fails, so nothing stays locked on failure.
  if (!RetryRecordLock(record_id)) {
    table.UnlockTable(state_.session, kind);
    SetResult(result_code::kRecordLocked);
    return result_code_;
  }
  std::vector<uint8_t> stored;
  // With both locks held, the stored record must still compare equal to the buffer; a deleted or
  // changed record gives its own result code and releases both locks.
  if (!ReadStored(record_id, stored)) {
    SetResult(result_code::kUpdateDeletedByOther);
  } else if (!table.FieldManager()->CompareRecords(stored.data(), CurrentRecord)) {
    SetResult(result_code::kUpdateModifiedByOther);
  }
  // On kOk both locks stay held, for PostRecord or CancelEdit to release.
  if (result_code_ != result_code::kOk) {
    table.UnlockRecord(state_.session, record_id);
    table.UnlockTable(state_.session, kind);
  }
  return result_code_;
}

void TABSLocalCursor::CancelEdit(bool was_insert) {
  if (table_data_ == nullptr) return;
  std::lock_guard guard(table_data_->Database().Lock());
  PrepareState();
  // Writable streams are dropped unstored and blocks already written into the buffer are freed, so
  // the cancelled change leaves no BLOB behind.
  FreeBlobs(true);
  if (CurrentRecord != nullptr) FreeUnsavedBlobs(CurrentRecord);
  // Only an edit of a stored record took locks in LockRecordForEdit; an insert holds none to
  // release.
  if (SharedTable() && !was_insert && CurrentRecord != nullptr) {
    table_data_->UnlockRecord(state_.session, BufferRecordId(CurrentRecord));
    if (!session_->InTransaction) table_data_->UnlockTable(state_.session, kLockForEdit);
  }
}

int32_t TABSLocalCursor::PostRecord(bool insert) {
  TABSTableData& table = Table(kNilPost);
  if (CurrentRecord == nullptr) RaiseEngineError(kNilRecord, "Nil pointer occured");
  std::lock_guard guard(table.Database().Lock());
  PrepareState();
  SetResult(result_code::kOk);
  const bool shared = SharedTable();
  // The post lock uses the post retry counts; failing it returns kTableLocked with nothing else
  // done.
  if (shared && !RetryTableLock(PostLockKind(), kPostLockTries, kPostLockWait)) {
    SetResult(result_code::kTableLocked);
    return result_code_;
  }
  const TABSRecordId record_id = BufferRecordId(CurrentRecord);
  // Locks are released before any raised error is passed on.
  try {
    result_code_ = insert ? InsertCurrent() : UpdateCurrent();
  } catch (...) {
    if (shared) ReleasePostLocks(!insert, record_id);
    throw;
  }
  // After a failed check on an update, the record lock and edit lock stay held, so the record can
  // be corrected and posted again; outside a transaction, the write lock is released either way.
  if (shared) ReleasePostLocks(!insert && result_code_ != result_code::kCheckFailed, record_id);
  return result_code_;
}

bool TABSLocalCursor::PassesChecks(bool inserting, const TABSRecordId& record_id) {
  if (Temporary) return true;
  try {
    // CheckConstraints is told to raise, and its error becomes kCheckFailed with the message kept;
    // updates pass OldRecord, inserts pass nullptr.
    table_data_->CheckConstraints(state_.session, CurrentRecord, true, true, record_id, inserting,
                                  inserting ? nullptr : OldRecord);
  } catch (const Exception& failure) {
    SetResult(result_code::kCheckFailed, failure.Message());
    return false;
  }
  return true;
}

int32_t TABSLocalCursor::InsertCurrent() {
  TABSTableData& table = *table_data_;
  // Autoincrement values go in before the checks, so the constraints see the final record.
  table.FieldManager()->AssignAutoincValues(state_.session, CurrentRecord);
  if (!PassesChecks(true, TABSRecordId())) return result_code::kCheckFailed;
  // BLOBs are stored into the buffer before it is written, so the inserted record carries the new
  // BLOB slots.
  CloseWritableBlobs();
  state_.record_buffer = CurrentRecord;
  // On failure, the unsaved BLOB entries stay listed and are freed by a later cancel or buffer
  // reset.
  if (!table.InsertRecord(state_)) return result_code::kAddRecordError;
  KeepPostedBlobs();
  // The new id is stamped with the inserted flag, not the stored one.
  SetBufferRecordId(CurrentRecord, state_.record_id, kFlagInserted);
  return result_code::kOk;
}

int32_t TABSLocalCursor::UpdateCurrent() {
  TABSTableData& table = *table_data_;
  if (OldRecord == nullptr) RaiseEngineError(kNilOldRecord, "Nil pointer occured");
  const TABSRecordId record_id = BufferRecordId(CurrentRecord);
  if (!PassesChecks(false, record_id)) return result_code::kCheckFailed;
  CloseWritableBlobs();
  std::vector<uint8_t> stored;
  // The stored record is re-read after the checks and BLOB writes, while the post lock is held.
  if (!ReadStored(record_id, stored)) return result_code::kUpdateDeletedByOther;
  // It is compared with OldRecord, the image from when the edit began, not with the edited buffer.
  if (!table.FieldManager()->CompareRecords(stored.data(), OldRecord)) {
    return result_code::kUpdateModifiedByOther;
  }
  state_.record_id = record_id;
  state_.record_buffer = CurrentRecord;
  if (!table.UpdateRecord(state_)) return result_code::kUpdateRecordError;
  KeepPostedBlobs();
  // stored still holds the pre-update image; blocks it referred to that the posted buffer no
  // longer refers to are freed.
  FreeReplacedBlobs(stored.data());
  return result_code::kOk;
}

int32_t TABSLocalCursor::DeleteRecord() {
  SetResult(result_code::kOk);
  if (Temporary) {
    SetResult(result_code::kDeleteInTemporaryMode);
    return result_code_;
  }
  TABSTableData& table = Table(kNilDelete);
  if (CurrentRecord == nullptr) RaiseEngineError(kNilRecord, "Nil pointer occured");
  std::lock_guard guard(table.Database().Lock());
  PrepareState();
  const bool shared = SharedTable();
  const TABSRecordId record_id = BufferRecordId(CurrentRecord);
  // Delete takes the post lock kind but uses the edit retry counts, then takes the record lock.
  if (shared && !RetryTableLock(PostLockKind(), kEditLockTries, kEditLockWait)) {
    SetResult(result_code::kTableLocked);
    return result_code_;
  }
  // If the record lock fails, the table lock just taken is released.
  if (shared && !RetryRecordLock(record_id)) {
    table.UnlockTable(state_.session, PostLockKind());
    SetResult(result_code::kRecordLocked);
    return result_code_;
  }
  // Releases the record lock and, outside a transaction, the write lock; inside a transaction, the
  // transaction lock stays held.
  const auto release = [&] {
    if (!shared) return;
    table.UnlockRecord(state_.session, record_id);
    if (!session_->InTransaction) table.UnlockTable(state_.session, kLockForWrite);
  };
  try {
    SetResult(DeleteCurrent());
  } catch (...) {
    release();
    throw;
  }
  release();
  return result_code_;
}

int32_t TABSLocalCursor::DeleteCurrent() {
  TABSTableData& table = *table_data_;
  const TABSRecordId record_id = BufferRecordId(CurrentRecord);
  std::vector<uint8_t> stored;
  if (!ReadStored(record_id, stored)) return result_code::kDeleteDeletedByOther;
  // A delete compares the stored record with the current buffer rather than with OldRecord.
  if (!table.FieldManager()->CompareRecords(stored.data(), CurrentRecord)) {
    return result_code::kDeleteModifiedByOther;
  }
  state_.record_id = record_id;
  // The table moves the cursor to a neighbour; the dataset reads it when it needs it.
  state_.record_buffer = nullptr;
  return table.DeleteRecord(state_) ? result_code::kOk : result_code::kDeleteRecordError;
}

bool TABSLocalCursor::RecordLockCheck() {
  // Non-shared tables have no record locks, so the record counts as free; no PrepareState is done
  // here.
  if (!SharedTable()) return true;
  TABSTableData& table = Table(kNilPost);
  if (CurrentRecord == nullptr) RaiseEngineError(kNilRecord, "Nil pointer occured");
  std::lock_guard guard(table.Database().Lock());
  return table.RecordLockFree(session_->SessionID, BufferRecordId(CurrentRecord));
}

bool TABSLocalCursor::CheckRecord(bool raise) {
  TABSTableData& table = Table(kNilPost);
  if (CurrentRecord == nullptr) RaiseEngineError(kNilRecord, "Nil pointer occured");
  std::lock_guard guard(table.Database().Lock());
  PrepareState();
  // A null OldRecord is treated as an insert; raise decides whether a failed constraint throws or
  // returns false.
  return table.CheckConstraints(state_.session, CurrentRecord, true, raise, state_.record_id,
                                OldRecord == nullptr, OldRecord);
}

void TABSLocalCursor::SetFilter(TABSRecordFilter filter) {
  state_.filter = std::move(filter);
  state_.FilterChanged();
  // The position is reset because it was reached under the old filter.
  ResetPosition();
}

void TABSLocalCursor::ClearFilter() {
  state_.filter = nullptr;
  state_.FilterChanged();
  ResetPosition();
}

bool TABSLocalCursor::Locate(const std::vector<std::string>& fields,
                             const std::vector<TABSVariant>& values, TABSLocateOptions options) {
  if (!opened_) {
    RaiseEngineError(kNilLocate, "Cannot perform LOCATE on a closed dataset");
  }
  if (fields.size() != values.size()) {
    RaiseEngineErrorFmt(kListLengths, "Error - different list lengths. L1 = %d, L2 = %d",
                        {static_cast<int64_t>(fields.size()), static_cast<int64_t>(values.size())});
  }
  std::vector<int> field_nos;
  for (const std::string& name : fields) {
    const int field_no = field_defs_.FindByName(name);
    if (field_no < 0) RaiseEngineErrorFmt(kUnknownField, "Cannot find field %s", {name});
    field_nos.push_back(field_no);
  }
  const TABSBaseFieldManager& manager = *table_data_->FieldManager();
  // PartialKey passes the prefix option to every comparison; without PartialKey the option is 0.
  const int32_t prefix = options.PartialKey ? kPrefixOfRightText : 0;
  // The matcher is built before the lock is taken; every listed field must match, so an empty list
  // matches any record.
  auto matches = [&](const uint8_t* record) {
    for (size_t i = 0; i < field_nos.size(); ++i) {
      const TABSVariant found = manager.FieldValue(field_nos[i], record);
      // NULL matches only NULL: searching NULL against a stored 5 fails, while NULL against NULL
      // moves on to the next field.
      if (found.IsNull() || values[i].IsNull()) {
        if (found.IsNull() != values[i].IsNull()) return false;
        continue;
      }
      if (found.Compare(values[i], options.CaseInsensitive, prefix) != TABSCompareResult::Equal) {
        return false;
      }
    }
    return true;
  };
  std::lock_guard guard(table_data_->Database().Lock());
  PrepareState();
  // On no match, false is returned and the buffer is left untouched.
  if (!table_data_->LocateRecord(state_, matches)) return false;
  if (CurrentRecord != nullptr) SetBufferRecordId(CurrentRecord, state_.record_id, kFlagStored);
  return true;
}

bool TABSLocalCursor::LocateValue(const std::string& field, const TABSVariant& value,
                                  TABSLocateOptions options) {
  return Locate({field}, {value}, options);
}

bool TABSLocalCursor::FindKey(const uint8_t* key_record) {
  TABSTableData& table = Table(kNilNavigate);
  if (key_record == nullptr) RaiseEngineError(kNilRecord, "Nil pointer occured");
  std::lock_guard guard(table.Database().Lock());
  PrepareState();
  if (!table.FindKey(state_, key_record)) return false;
  if (CurrentRecord != nullptr) SetBufferRecordId(CurrentRecord, state_.record_id, kFlagStored);
  return true;
}

void TABSLocalCursor::CopyFieldValue(int field_no, bool by_current_list, TABSCursor& other,
                                     int other_field_no) {
  // by_current_list picks the visible field lists of both cursors, otherwise the full lists; both
  // field numbers are checked against the chosen lists.
  const TABSFieldDefs& own_list = by_current_list ? field_defs_ : all_field_defs_;
  const TABSFieldDefs& other_list = by_current_list ? other.FieldDefs() : other.AllFieldDefs();
  if (field_no < 0 || field_no >= own_list.Count()) {
    RaiseEngineErrorFmt(kCopySourceFieldNo, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {field_no, own_list.Count()});
  }
  if (other_field_no < 0 || other_field_no >= other_list.Count()) {
    RaiseEngineErrorFmt(kCopyTargetFieldNo, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {other_field_no, other_list.Count()});
  }
  if (CurrentRecord == nullptr || other.CurrentRecord == nullptr) {
    RaiseEngineError(kNilCopy, "Nil pointer occured");
  }
  const TABSFieldDef& source = own_list.Item(field_no);
  const TABSFieldDef& target = other_list.Item(other_field_no);
  // Two BLOB fields are copied through streams, because their slots refer to blocks rather than
  // holding the values.
  if (IsBaseBlobType(source.BaseType) && IsBaseBlobType(target.BaseType)) {
    CopyBlobValue(field_no, other, other_field_no);
  } else if (source.BaseType == target.BaseType && source.BufferSize == target.BufferSize) {
    std::memcpy(other.CurrentRecord + target.BufferOffset, CurrentRecord + source.BufferOffset,
                static_cast<size_t>(source.BufferSize));
    record_image::SetNull(other.CurrentRecord, other_field_no,
                          record_image::IsNull(CurrentRecord, field_no));
  } else {
    other.SetFieldValue(other_field_no, GetFieldValue(field_no));
  }
}

}  // namespace tabshift
