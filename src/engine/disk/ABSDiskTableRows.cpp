// The row and BLOB operations of disk tables. A BLOB a cursor writes stays in memory, named by
// a 4-byte handle after the 6-byte reference in the record buffer, until its record is posted:
// then it goes to the BLOB store and its reference into the record.
#include <cstring>
#include <mutex>

#include "engine/base/ABSExcept.h"
#include "engine/disk/ABSDiskEngine.h"
#include "engine/disk/ABSDiskTableReadScope.h"

namespace tabshift {

namespace {

// Error codes for RaiseEngineError. Each code belongs to one check in the operations below.
constexpr int32_t kNilInsertManager = 20135;
constexpr int32_t kNilInsertBuffer = 20136;
constexpr int32_t kNilDeleteManager = 20137;
constexpr int32_t kNilUpdateManager = 20138;
constexpr int32_t kNilUpdateBuffer = 20139;
constexpr int32_t kZeroBlockSize = 20149;
constexpr int32_t kBadBlobSize = 20248;
constexpr int32_t kNilBlob = 20161;
constexpr int32_t kShortBlobRead = 20162;

}  // namespace

// The 4 bytes after the field's BLOB reference count as a handle only while they are a key of
// pending_blobs_; otherwise the result is 0. Bytes left over in a buffer, or read back from a
// stored record, therefore read as no pending BLOB unless they match a live entry. Every caller
// treats 0 as "none".
uint32_t TABSDiskTableData::PendingHandle(const uint8_t* record, int field_no) const {
  uint32_t handle = 0;
  std::memcpy(
      &handle,
      record + field_manager_->FieldDefs().Item(field_no).BufferOffset + TABSBlobReference::kSize,
      sizeof handle);
  return pending_blobs_.contains(handle) ? handle : 0;
}

// Writes the handle into the 4 bytes after the reference, including 0 when the field has nothing
// pending. The buffer is changed even though the method is const.
void TABSDiskTableData::SetPendingHandle(uint8_t* record, int field_no, uint32_t handle) const {
  std::memcpy(
      record + field_manager_->FieldDefs().Item(field_no).BufferOffset + TABSBlobReference::kSize,
      &handle, sizeof handle);
}

// A field marked null always yields a default reference, whatever its bytes hold. Otherwise the
// reference is decoded from the start of the field's slot in the buffer.
TABSBlobReference TABSDiskTableData::StoredReference(const uint8_t* record, int field_no) const {
  if (record_image::IsNull(record, field_no)) return {};
  return TABSBlobReference::Decode(record +
                                   field_manager_->FieldDefs().Item(field_no).BufferOffset);
}

void TABSDiskTableData::SetStoredReference(uint8_t* record, int field_no,
                                           const TABSBlobReference& reference) const {
  reference.Encode(record + field_manager_->FieldDefs().Item(field_no).BufferOffset);
}

// Turns a modified stream into a pending BLOB of this buffer. Any earlier pending BLOB of the
// field is dropped first, so each field owns at most one handle. An empty stream instead makes the
// field null, with no reference and no handle. The 64-bit uncompressed size is split into a low
// word (word2) and a high word (word3): a size of 0x1_0000_0010 gives word2 0x10 and word3 1.
void TABSDiskTableData::WriteBlob(uint8_t* record, int field_no, TABSBlobStream& blob) {
  std::lock_guard guard(DatabaseLock());
  if (!blob.Modified()) return;
  FreeBlob(record, field_no);
  if (blob.Size() == 0) {
    SetStoredReference(record, field_no, TABSBlobReference());
    SetPendingHandle(record, field_no, 0);
    record_image::SetNull(record, field_no, true);
    return;
  }
  TABSStream& stored = blob.Stored();
  const int64_t stored_length = stored.Size();
  const TABSBLOBDescriptor& descriptor = blob.Compressed().Descriptor();
  PendingBlob pending;
  pending.header.word1 = static_cast<int32_t>(descriptor.block_count);
  pending.header.stored_length = stored_length;
  pending.header.word2 = static_cast<int32_t>(static_cast<uint64_t>(descriptor.blob_size));
  pending.header.word3 = static_cast<int32_t>(static_cast<uint64_t>(descriptor.blob_size) >> 32);
  pending.bytes.resize(static_cast<size_t>(stored_length));
  stored.Seek(0, SeekOrigin::Beginning);
  // The handle is taken only after the whole stored stream has been read. A short read therefore
  // raises before any map entry or buffer bytes change, apart from the old pending BLOB already
  // freed.
  if (stored.Read(pending.bytes.data(), pending.bytes.size()) != pending.bytes.size()) {
    RaiseEngineError(kShortBlobRead, "Cannot read BLOB field value");
  }
  const uint32_t handle = next_pending_handle_++;
  pending_blobs_.emplace(handle, std::move(pending));
  // The reference is cleared so that only the handle names the data until StorePendingBlobs writes
  // it to the store at post time.
  SetStoredReference(record, field_no, TABSBlobReference());
  SetPendingHandle(record, field_no, handle);
  record_image::SetNull(record, field_no, false);
}

// Drops an unsaved BLOB of the buffer. A stored BLOB is freed only with its record (update,
// delete, empty), under the session doing that.
void TABSDiskTableData::FreeBlob(uint8_t* record, int field_no) {
  // Only a pending BLOB is dropped. A stored reference in the buffer is left as it is, because the
  // store is touched only by the row operations further down.
  std::lock_guard guard(DatabaseLock());
  if (field_manager_ == nullptr || !field_manager_->IsBlobField(field_no)) return;
  const uint32_t handle = PendingHandle(record, field_no);
  if (handle == 0) return;
  pending_blobs_.erase(handle);
  SetPendingHandle(record, field_no, 0);
}

// The descriptor comes from the field definition, and a zero block size is refused before anything
// is built. When contents are not wanted, when there is no record, or when the field is null, the
// stream starts empty. A pending BLOB wins over a stored reference, so a cursor sees its own
// unsaved value.
std::unique_ptr<TABSBlobStream> TABSDiskTableData::OpenBlob(const uint8_t* record, int field_no,
                                                            bool read_contents) {
  std::lock_guard guard(DatabaseLock());
  const TABSFieldDef& field = field_manager_->FieldDefs().Item(field_no);
  if (field.BlobBlockSize == 0) {
    RaiseEngineError(kZeroBlockSize, "Stream block size = 0 is not allowed");
  }
  TABSBLOBDescriptor descriptor;
  descriptor.block_size = field.BlobBlockSize;
  descriptor.compression_algorithm = field.BlobCompressionAlgorithm;
  descriptor.compression_mode = field.BlobCompressionMode;
  auto stored = std::make_unique<TABSTemporaryStream>(false);
  if (!read_contents || record == nullptr || record_image::IsNull(record, field_no)) {
    return std::make_unique<TABSBlobStream>(std::move(stored), true, descriptor);
  }
  TABSBlobHeader header;
  const std::vector<uint8_t>* bytes = nullptr;
  // Declared outside the branch so that `bytes` can point into it until the copy into `stored`.
  TABSStoredBlob read;
  if (const uint32_t handle = PendingHandle(record, field_no); handle != 0) {
    const PendingBlob& pending = pending_blobs_.at(handle);
    header = pending.header;
    bytes = &pending.bytes;
  } else {
    const TABSBlobReference reference = StoredReference(record, field_no);
    if (reference.IsNull())
      return std::make_unique<TABSBlobStream>(std::move(stored), true, descriptor);
    if (blobs_ == nullptr) RaiseEngineError(kNilBlob, "Pointer is nil");
    read = blobs_->ReadBlob(current_session_, reference);
    header = read.header;
    bytes = &read.bytes;
  }
  // A negative high word of the recorded size is refused before the size is handed to the stream.
  if (header.word3 < 0) RaiseEngineError(kBadBlobSize, "Invalid blob field size");
  stored->WriteBuffer(bytes->data(), bytes->size());
  stored->Seek(0, SeekOrigin::Beginning);
  descriptor.block_count = static_cast<uint32_t>(header.word1);
  descriptor.blob_size = header.UncompressedSize();
  return std::make_unique<TABSBlobStream>(std::move(stored), false, descriptor);
}

// Runs inside ChangeRow, before the record is added or replaced, so that the saved record holds
// store references rather than handles. A pending BLOB whose uncompressed size is 0 gets no store
// write: its reference stays null and the field becomes null. Each handled entry is erased and its
// handle cleared.
void TABSDiskTableData::StorePendingBlobs(int32_t session, uint8_t* record) {
  if (!field_manager_->HasBlobFields()) return;
  for (int i = 0; i < field_manager_->FieldDefs().Count(); ++i) {
    if (!field_manager_->IsBlobField(i)) continue;
    const uint32_t handle = PendingHandle(record, i);
    if (handle == 0) continue;
    const PendingBlob& pending = pending_blobs_.at(handle);
    TABSBlobReference reference;
    if (pending.header.UncompressedSize() > 0) {
      reference = blobs_->WriteBlob(session, pending.header, pending.bytes.data());
    }
    SetStoredReference(record, i, reference);
    SetPendingHandle(record, i, 0);
    record_image::SetNull(record, i, reference.IsNull());
    pending_blobs_.erase(handle);
  }
}

// Frees every non-null stored reference of the record. Handles are ignored here, so pending BLOBs
// of a buffer are never passed to the store.
void TABSDiskTableData::FreeStoredBlobs(int32_t session, const uint8_t* record) {
  if (!field_manager_->HasBlobFields()) return;
  for (int i = 0; i < field_manager_->FieldDefs().Count(); ++i) {
    if (!field_manager_->IsBlobField(i)) continue;
    TABSBlobReference reference = StoredReference(record, i);
    if (!reference.IsNull()) blobs_->FreeBlob(session, reference);
  }
}

// Visits records in Next order from the start, reusing one buffer. The walk ends when a read finds
// nothing or when `visit` returns false. Clearing the position flags after the first read keeps
// later reads from starting over at the beginning.
void TABSDiskTableData::WalkRecords(int32_t session,
                                    const std::function<bool(const TABSRecordId&)>& visit) {
  std::vector<uint8_t> buffer(static_cast<size_t>(record_manager_->RecordSize()));
  TABSNavigationRequest request;
  request.direction = TABSReadDirection::Next;
  request.at_beginning = true;
  request.record_buffer = buffer.data();
  for (;;) {
    record_manager_->ReadRecord(session, request);
    if (request.result != TABSReadResult::Found) return;
    if (!visit(request.record_id)) return;
    request.at_beginning = false;
    request.at_end = false;
  }
}

void TABSDiskTableData::FreeAllBlobs(int32_t session) {
  // Nothing to do without BLOB fields or records.
  if (!field_manager_->HasBlobFields() || record_manager_->RecordCount() == 0) return;
  std::vector<uint8_t> buffer(static_cast<size_t>(record_manager_->RecordSize()));
  std::vector<TABSRecordId> ids;
  // All ids are gathered before any BLOB is freed, so the walk is finished before the store starts
  // changing. Each record is then read again by id to get its references.
  WalkRecords(session, [&](const TABSRecordId& id) {
    ids.push_back(id);
    return true;
  });
  for (const TABSRecordId& id : ids) {
    TABSNavigationRequest request;
    request.record_id = id;
    request.record_buffer = buffer.data();
    record_manager_->ReadRecord(session, request);
    if (request.result == TABSReadResult::Found) FreeStoredBlobs(session, buffer.data());
  }
}

// Runs `change` under the table's write lock. A true result applies the session's changes; false
// discards them. An exception discards them, releases the lock and is rethrown, so the lock is
// released on every path. If the lock cannot be had, `change` never runs and the result is false.
bool TABSDiskTableData::ChangeRow(const TABSCursorState& cursor,
                                  const std::function<bool()>& change) {
  const int32_t session = cursor.session;
  if (!LockTableForWrite(cursor)) return false;
  bool changed = false;
  try {
    changed = change();
    if (changed) {
      ApplySessionChanges(session, cursor.in_transaction);
    } else {
      DiscardSessionChanges(session, cursor.in_transaction);
    }
  } catch (...) {
    DiscardSessionChanges(session, cursor.in_transaction);
    UnlockTableForWrite(cursor);
    throw;
  }
  UnlockTableForWrite(cursor);
  return changed;
}

// Under ChangeRow, the new row's BLOBs are stored, the record is added and indexed, and version
// stamps are bumped. The session is marked as having unsaved changes, and the cursor is moved onto
// the new record, off both ends.
bool TABSDiskTableData::InsertRecord(TABSCursorState& cursor) {
  std::lock_guard guard(DatabaseLock());
  if (record_manager_ == nullptr) RaiseEngineError(kNilInsertManager, "Nil pointer occured");
  if (cursor.record_buffer == nullptr) RaiseEngineError(kNilInsertBuffer, "Nil pointer occured");
  const int32_t session = cursor.session;
  current_session_ = session;
  return ChangeRow(cursor, [&] {
    StorePendingBlobs(session, cursor.record_buffer);
    TABSRecordId record_id;
    if (!record_manager_->AddRecord(session, cursor.record_buffer, record_id)) return false;
    index_manager_->InsertRecord(session, cursor.record_buffer, record_id);
    index_manager_->BumpVersionStamps();
    unsaved_sessions_.insert(session);
    cursor.record_id = record_id;
    MarkInFilterBitmap(cursor, record_id, cursor.record_buffer);
    cursor.at_beginning = false;
    cursor.at_end = false;
    return true;
  });
}

// The old image is read before locking; if the record is gone, the result is false and nothing
// changes. That image supplies the old BLOB references and the index keys to remove. Index entries
// are deleted with the old image and inserted with the new one.
bool TABSDiskTableData::UpdateRecord(TABSCursorState& cursor) {
  std::lock_guard guard(DatabaseLock());
  if (record_manager_ == nullptr) RaiseEngineError(kNilUpdateManager, "Nil pointer occured");
  if (cursor.record_buffer == nullptr) RaiseEngineError(kNilUpdateBuffer, "Nil pointer occured");
  const int32_t session = cursor.session;
  current_session_ = session;
  std::vector<uint8_t> old_record(static_cast<size_t>(record_manager_->RecordSize()));
  TABSNavigationRequest request;
  request.record_id = cursor.record_id;
  request.record_buffer = old_record.data();
  record_manager_->ReadRecord(session, request);
  if (request.result != TABSReadResult::Found) return false;
  return ChangeRow(cursor, [&] {
    // The old BLOBs a field no longer refers to go with the update.
    for (int i = 0; i < field_manager_->FieldDefs().Count(); ++i) {
      if (!field_manager_->IsBlobField(i)) continue;
      TABSBlobReference old_reference = StoredReference(old_record.data(), i);
      if (old_reference.IsNull()) continue;
      // A field's old BLOB goes when the buffer has a pending handle for the field or a stored
      // reference that differs from the old one. An unchanged reference keeps its BLOB.
      const bool replaced = PendingHandle(cursor.record_buffer, i) != 0 ||
                            StoredReference(cursor.record_buffer, i) != old_reference;
      if (replaced) blobs_->FreeBlob(session, old_reference);
    }
    StorePendingBlobs(session, cursor.record_buffer);
    index_manager_->DeleteRecord(session, old_record.data(), cursor.record_id);
    if (!record_manager_->ReplaceRecord(session, cursor.record_buffer, cursor.record_id)) {
      return false;
    }
    index_manager_->InsertRecord(session, cursor.record_buffer, cursor.record_id);
    index_manager_->BumpVersionStamps();
    unsaved_sessions_.insert(session);
    MarkInFilterBitmap(cursor, cursor.record_id, cursor.record_buffer);
    return true;
  });
}

// Like UpdateRecord, the stored image is read first, and a missing record gives false. Inside
// ChangeRow, the neighbour is found while the record still exists. The record's BLOBs and index
// entries go before the record itself. The cursor is moved only if the removal went through.
bool TABSDiskTableData::DeleteRecord(TABSCursorState& cursor) {
  std::lock_guard guard(DatabaseLock());
  if (record_manager_ == nullptr) RaiseEngineError(kNilDeleteManager, "Nil pointer occured");
  const int32_t session = cursor.session;
  current_session_ = session;
  std::vector<uint8_t> stored(static_cast<size_t>(record_manager_->RecordSize()));
  TABSNavigationRequest request;
  request.record_id = cursor.record_id;
  request.record_buffer = stored.data();
  record_manager_->ReadRecord(session, request);
  if (request.result != TABSReadResult::Found) return false;
  TABSRecordId neighbour;
  bool has_neighbour = false;
  const bool removed = ChangeRow(cursor, [&] {
    has_neighbour = FindNeighbour(cursor, neighbour);
    FreeStoredBlobs(session, stored.data());
    index_manager_->DeleteRecord(session, stored.data(), cursor.record_id);
    // RemoveRecord gets a copy, so whatever it does to its argument leaves cursor.record_id intact
    // for the filter bitmap.
    TABSRecordId removed_id = cursor.record_id;
    if (!record_manager_->RemoveRecord(session, removed_id)) return false;
    index_manager_->BumpVersionStamps();
    unsaved_sessions_.insert(session);
    MarkInFilterBitmap(cursor, cursor.record_id, nullptr);
    return true;
  });
  if (!removed) return false;
  StandAfterDelete(cursor, has_neighbour, neighbour);
  return true;
}

// A bound of the record numbers; the count of records is GetRecordCountUnfiltered.
int64_t TABSDiskTableData::GetRecordCount(TABSCursorState& cursor) {
  // The read scope is held until the method returns, so the bound is read under the table's read
  // lock.
  ReadScope read(*this, cursor.session);
  if (record_manager_ == nullptr) return 0;
  return static_cast<TABSDiskRecordManager&>(*record_manager_).RecordNumberBound(cursor.session);
}

int64_t TABSDiskTableData::GetRecordCountUnfiltered(TABSCursorState& cursor) {
  ReadScope read(*this, cursor.session);
  return record_manager_ == nullptr ? 0 : record_manager_->RecordCount();
}

int64_t TABSDiskTableData::RecordIdToNumber(const TABSRecordId& record_id) const {
  return static_cast<const TABSDiskRecordManager&>(*record_manager_).RecordIdToNumber(record_id);
}

TABSRecordId TABSDiskTableData::NumberToRecordId(int64_t number) const {
  return static_cast<const TABSDiskRecordManager&>(*record_manager_).NumberToRecordId(number);
}

// Record numbers count from 1 in walk order. The lambda stops on the record_no-th visit: for
// record_no 3 it returns true, true, then false, leaving `found` at the third id. With only two
// records the walk ends with seen = 2, so the result is false and the cursor is not moved.
bool TABSDiskTableData::SetRecNoUnfiltered(TABSCursorState& cursor, int64_t record_no) {
  ReadScope read(*this, cursor.session);
  if (record_manager_ == nullptr || record_no < 1) return false;
  current_session_ = cursor.session;
  int64_t seen = 0;
  TABSRecordId found;
  WalkRecords(cursor.session, [&](const TABSRecordId& id) {
    found = id;
    return ++seen < record_no;
  });
  if (seen != record_no) return false;
  cursor.record_id = found;
  cursor.at_beginning = false;
  cursor.at_end = false;
  if (cursor.record_buffer != nullptr) ReadIntoCursor(cursor);
  return true;
}

// Gives -1 when the cursor is at either end or its record is not reached; otherwise it gives the
// 1-based position. The walk is linear in the number of records before the cursor's.
int64_t TABSDiskTableData::GetRecNoUnfiltered(TABSCursorState& cursor) {
  ReadScope read(*this, cursor.session);
  if (record_manager_ == nullptr || cursor.at_beginning || cursor.at_end) return -1;
  int64_t seen = 0;
  bool found = false;
  WalkRecords(cursor.session, [&](const TABSRecordId& id) {
    ++seen;
    found = record_manager_->CompareRecordIds(id, cursor.record_id) == 0;
    return !found;
  });
  return found ? seen : -1;
}

// Read under the database lock from the field manager's per-session value.
int64_t TABSDiskTableData::GetLastAutoincValue(int32_t session, int field_no) {
  std::lock_guard guard(DatabaseLock());
  return field_manager_->SessionAutoincValue(session, field_no);
}

}  // namespace tabshift
