/*
 * Table data for in-process databases, whose operations run under the database's lock. Creation
 * validates the fields and then builds storage, definitions, the record manager, the layout and
 * the indexes in one fixed order. Dropping may delete the object itself. Blobs are opened into
 * temporary streams described by their field's block size and compression settings.
 */
#include "engine/core/ABSInProcessTableData.h"

#include <mutex>

#include "engine/base/ABSExcept.h"
#include "engine/core/ABSStreams.h"

namespace tabshift {

namespace {

constexpr int32_t kNoFields = 10025;
constexpr int32_t kZeroBlockSize = 10420;

}  // namespace

void TABSInProcessTableData::CreateTable(TABSCursorState& cursor, const TABSFieldDefs& fields,
                                         const TABSIndexDefs& indexes,
                                         const TABSConstraintDefs& constraints) {
  std::lock_guard guard(DatabaseLock());
  // The check runs before any state changes, so a rejected call leaves the object untouched.
  if (fields.Count() == 0) {
    RaiseEngineError(kNoFields, "Error creating table - no fields were specified");
  }
  name_ = cursor.table_name;
  PrepareStorage(cursor);
  // Definitions are set before the record manager is created and the layout read; the indexes are
  // then built for the session, and its changes applied according to its transaction state.
  SetFieldDefs(fields);
  SetIndexDefs(indexes);
  SetConstraintDefs(constraints);
  CreateRecordManager();
  GetRecordLayout(cursor);
  RecordLayoutReady();
  index_manager_->CreateAllIndexes(cursor.session);
  ApplySessionChanges(cursor.session, cursor.in_transaction);
}

bool TABSInProcessTableData::DropTable(TABSCursorState& cursor, bool force) {
  std::lock_guard guard(DatabaseLock());
  TABSTableData::DropTable(cursor, force);
  // With force and other cursors still attached, the object survives and false comes back;
  // otherwise it deletes itself, and the caller must not use it once true comes back.
  if (force && OtherCursorsAttached(cursor)) return false;
  delete this;
  return true;
}

int64_t TABSInProcessTableData::GetRecordCount(TABSCursorState&) {
  // Before CreateRecordManager has run the count is 0; the cursor's filter plays no part here.
  return record_manager_ == nullptr ? 0 : record_manager_->RecordCount();
}

int64_t TABSInProcessTableData::GetRecordCountUnfiltered(TABSCursorState& cursor) {
  return GetRecordCount(cursor);
}

std::unique_ptr<TABSBlobStream> TABSInProcessTableData::OpenBlob(const uint8_t* record,
                                                                 int field_no, bool read_contents) {
  std::lock_guard guard(DatabaseLock());
  const TABSFieldDef& field = field_manager_->FieldDefs().Item(field_no);
  // A block size of 0 is rejected before any stream is made.
  if (field.BlobBlockSize == 0) {
    RaiseEngineError(kZeroBlockSize, "Stream block size = 0 is not allowed");
  }
  TABSBLOBDescriptor descriptor;
  descriptor.block_size = field.BlobBlockSize;
  descriptor.compression_algorithm = field.BlobCompressionAlgorithm;
  descriptor.compression_mode = field.BlobCompressionMode;
  auto stored = std::make_unique<TABSTemporaryStream>(EngineFlag() != 0);
  // A new, empty stream is returned when contents are not wanted, when there is no record, or when
  // the field is NULL.
  if (!read_contents || record == nullptr || record_image::IsNull(record, field_no)) {
    return std::make_unique<TABSBlobStream>(std::move(stored), true, descriptor);
  }
  ReadStoredBlob(record, field_no, *stored, descriptor);
  // The stream is rewound so the caller reads from the first byte.
  stored->Seek(0, SeekOrigin::Beginning);
  return std::make_unique<TABSBlobStream>(std::move(stored), false, descriptor);
}

}  // namespace tabshift
