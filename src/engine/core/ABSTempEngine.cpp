/*
 * Keeps a temporary table's data inside the in-process engine: fixed-size records go to a
 * TABSTemporaryRecordManager, pages to a TABSTemporaryPageManager, and blob contents to one
 * append-only blob stream that lives either in memory or in a temporary stream. PrepareStorage
 * sets engine_flag_ from the cursor's memory_only, and CreateRecordManager and CreateBlobStream
 * read that flag to choose memory-only storage. Record ids carry a zero-based sequence, which
 * cursors see as a one-based record number. A record's blob field holds only the 8-byte stream
 * position of its entry. WriteBlob appends entries under the database lock, and ReadStoredBlob
 * reads them back through that position.
 */
#include "engine/core/ABSTempEngine.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "engine/base/ABSExcept.h"
#include "engine/core/ABSTempPageManager.h"

namespace tabshift {

namespace {

constexpr int32_t kNilInsertManager = 10010;
constexpr int32_t kNilInsertBuffer = 10018;
constexpr int32_t kSeekFailed = 10141;
constexpr int32_t kShortRead = 10142;
constexpr int32_t kNilBlobStream = 10144;
constexpr int32_t kShortWrite = 10145;
constexpr size_t kMemoryBlobStreamCapacity = 1048576;

// Memory size passed to each manager created after it is set. The start value of 0 makes each
// manager ask the memory manager itself.
std::atomic<uint64_t> available_memory_for_testing{0};

// A blob entry's header as decoded from the stream: bytes 0-3 hold the block count, bytes 4-11 the
// blob size and bytes 12-19 the length of the stored bytes that follow the header.
struct EntryHeader {
  int32_t block_count = 0;
  int64_t blob_size = 0;
  int64_t stored_length = 0;
};

}  // namespace

void TABSTemporaryTableData::SetAvailableMemoryForTesting(uint64_t bytes) {
  available_memory_for_testing = bytes;
}

TABSTemporaryTableData::TABSTemporaryTableData(TABSDatabaseData* database, std::string name)
    : TABSInProcessTableData(database, std::move(name)) {}

TABSTemporaryTableData::~TABSTemporaryTableData() {
  try {
    // Records of all sessions are cleared before every index is dropped, and the index manager is
    // reset before the record manager.
    if (record_manager_ != nullptr) record_manager_->ClearRecords(kAllSessions);
    if (index_manager_ != nullptr) index_manager_->DropAllIndexes(0);
  } catch (...) {
    // Destruction must not throw; the managers free their memory below all the same.
  }
  index_manager_.reset();
  record_manager_.reset();
}

// Valid only while record_manager_ is the TABSTemporaryRecordManager made by CreateRecordManager,
// since the cast does not check the type.
TABSTemporaryRecordManager& TABSTemporaryTableData::TemporaryRecords() {
  return static_cast<TABSTemporaryRecordManager&>(*record_manager_);
}

void TABSTemporaryTableData::CreateRecordManager() {
  record_manager_ = std::make_unique<TABSTemporaryRecordManager>(
      field_manager_->RecordBufferSize(), engine_flag_ != 0, kRecordGrowthStep, kRecordsPerBlock,
      available_memory_for_testing.load());
}

void TABSTemporaryTableData::CreateBlobStream() {
  // Dropping the old stream discards every stored blob entry. A table without blob fields keeps no
  // stream, so a modified blob written to it, or any read from it, raises kNilBlobStream.
  blob_stream_.reset();
  if (!field_manager_->HasBlobFields()) return;
  if (engine_flag_ != 0) {
    blob_stream_ = std::make_unique<TABSMemoryStream>(kMemoryBlobStreamCapacity);
  } else {
    blob_stream_ = std::make_unique<TABSTemporaryStream>(false);
  }
}

void TABSTemporaryTableData::PrepareStorage(const TABSCursorState& cursor) {
  // CreateRecordManager and CreateBlobStream read this flag, so they see the cursor's memory_only
  // only after this call.
  engine_flag_ = cursor.memory_only ? 1 : 0;
  page_manager_ = std::make_unique<TABSTemporaryPageManager>(cursor.memory_only,
                                                             available_memory_for_testing.load());
  page_manager_->SetCallerLock(&DatabaseLock());
}

void TABSTemporaryTableData::EmptyTable(int32_t session) {
  std::lock_guard guard(DatabaseLock());
  // A fresh blob stream comes first so that entries of the emptied records do not stay behind;
  // then the base table and the records of all sessions are cleared.
  CreateBlobStream();
  TABSTableData::EmptyTable(session);
  if (record_manager_ != nullptr) record_manager_->ClearRecords(kAllSessions);
  ApplySessionChanges(0, false);
}

int64_t TABSTemporaryTableData::RecordIdToNumber(const TABSRecordId& record_id) const {
  // The number is the record's zero-based sequence, not its one-based record number.
  return TABSTemporaryRecordManager::SequenceOf(record_id);
}

TABSRecordId TABSTemporaryTableData::NumberToRecordId(int64_t number) const {
  return TABSTemporaryRecordManager::IdOf(number);
}

bool TABSTemporaryTableData::InsertRecord(TABSCursorState& cursor) {
  std::lock_guard guard(DatabaseLock());
  // Both checks raise before anything is stored, so a false return means only that AddRecord
  // refused the record.
  if (record_manager_ == nullptr) RaiseEngineError(kNilInsertManager, "Nil pointer occured");
  if (cursor.record_buffer == nullptr) RaiseEngineError(kNilInsertBuffer, "Nil pointer occured");
  TABSRecordId record_id;
  // The record is stored first because the index entries need the id it receives.
  if (!record_manager_->AddRecord(cursor.session, cursor.record_buffer, record_id)) return false;
  index_manager_->InsertRecord(cursor.session, cursor.record_buffer, record_id);
  index_manager_->BumpVersionStamps();
  cursor.record_id = record_id;
  MarkInFilterBitmap(cursor, record_id, cursor.record_buffer);
  // The cursor now sits on the new record, off both ends.
  cursor.at_beginning = false;
  cursor.at_end = false;
  ApplySessionChanges(cursor.session, cursor.in_transaction);
  return true;
}

bool TABSTemporaryTableData::SetRecNoUnfiltered(TABSCursorState& cursor, int64_t record_no) {
  std::lock_guard guard(DatabaseLock());
  // Record numbers are one-based, and 1, 0 and negatives all map to sequence 0. For example,
  // record 5 becomes sequence 4, which is id {page_no 4, item_no 0}.
  const int64_t sequence = record_no < 2 ? 0 : record_no - 1;
  // A number past the last record returns false and leaves the cursor as it was.
  if (record_manager_ == nullptr || sequence >= record_manager_->RecordCount()) return false;
  cursor.record_id = NumberToRecordId(sequence);
  cursor.at_beginning = false;
  cursor.at_end = false;
  // Without a buffer only the position moves.
  if (cursor.record_buffer != nullptr) {
    TABSNavigationRequest request;
    request.record_id = cursor.record_id;
    request.record_buffer = cursor.record_buffer;
    record_manager_->ReadRecord(cursor.session, request);
  }
  return true;
}

int64_t TABSTemporaryTableData::GetRecNoUnfiltered(TABSCursorState& cursor) {
  // Returns -1 while the cursor sits before the first or after the last record; otherwise sequence
  // 4 reads back as 5.
  if (cursor.at_beginning || cursor.at_end) return -1;
  return RecordIdToNumber(cursor.record_id) + 1;
}

int64_t TABSTemporaryTableData::BlobPosition(const uint8_t* record, int field_no) const {
  int64_t position = 0;
  // memcpy reads the 8 position bytes whatever their alignment in the record buffer.
  std::memcpy(&position, record + field_manager_->FieldDefs().Item(field_no).BufferOffset,
              sizeof position);
  return position;
}

void TABSTemporaryTableData::WriteBlob(uint8_t* record, int field_no, TABSBlobStream& blob) {
  std::lock_guard guard(DatabaseLock());
  // An unchanged blob keeps its existing entry and position.
  if (!blob.Modified()) return;
  if (blob_stream_ == nullptr) RaiseEngineError(kNilBlobStream, "Nil pointer occured");
  // An empty blob only sets the field null; no entry is written for it.
  if (blob.Size() == 0) {
    record_image::SetNull(record, field_no, true);
    return;
  }
  TABSStream& stored = blob.Stored();
  const TABSBLOBDescriptor& descriptor = blob.Compressed().Descriptor();
  uint8_t header[kBlobEntryHeaderSize];
  // The block count is narrowed to 32 bits to fit the header's first four bytes.
  const auto block_count = static_cast<int32_t>(descriptor.block_count);
  const int64_t stored_length = stored.Size();
  std::memcpy(header, &block_count, 4);
  std::memcpy(header + 4, &descriptor.blob_size, 8);
  std::memcpy(header + 12, &stored_length, 8);
  // Each entry is appended at the end, so a rewritten blob gets a new entry and position while the
  // older entry stays in the stream.
  const int64_t position = blob_stream_->Seek(0, SeekOrigin::End);
  if (blob_stream_->Write(header, sizeof header) != sizeof header) {
    RaiseEngineErrorFmt(
        kShortWrite,
        "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, "
        "Bytes Write = %d",
        {position, blob_stream_->Size(), static_cast<int64_t>(sizeof header), int64_t{0}});
  }
  // The stored stream is rewound so the copy starts from its first byte.
  stored.Seek(0, SeekOrigin::Beginning);
  blob_stream_->CopyFrom(stored, stored_length);
  // The field holds the entry's start, which is the header's position and the place ReadStoredBlob
  // seeks to.
  std::memcpy(record + field_manager_->FieldDefs().Item(field_no).BufferOffset, &position,
              sizeof position);
  record_image::SetNull(record, field_no, false);
}

void TABSTemporaryTableData::ReadStoredBlob(const uint8_t* record, int field_no, TABSStream& stored,
                                            TABSBLOBDescriptor& descriptor) {
  if (blob_stream_ == nullptr) RaiseEngineError(kNilBlobStream, "Nil pointer occured");
  const int64_t position = BlobPosition(record, field_no);
  // A position the stream cannot reach raises kSeekFailed.
  if (blob_stream_->Seek(position, SeekOrigin::Beginning) != position) {
    RaiseEngineErrorFmt(kSeekFailed, "Cannot set stream position to %d. Position = %d, Size = %d",
                        {position, blob_stream_->Position(), blob_stream_->Size()});
  }
  uint8_t header[kBlobEntryHeaderSize];
  const size_t read = blob_stream_->Read(header, sizeof header);
  EntryHeader entry;
  std::memcpy(&entry.block_count, header, 4);
  std::memcpy(&entry.blob_size, header + 4, 8);
  std::memcpy(&entry.stored_length, header + 12, 8);
  // The stored length must fit between the header's end and the stream's end. For example, with a
  // 100-byte stream, an entry at 40 and a header of 20 bytes, at most 40 bytes may follow.
  if (read != sizeof header || entry.stored_length < 0 ||
      entry.stored_length > blob_stream_->Size() - position - static_cast<int64_t>(sizeof header)) {
    RaiseEngineErrorFmt(
        kShortRead,
        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, "
        "Bytes Read = %d",
        {position, blob_stream_->Size(), static_cast<int64_t>(sizeof header),
         static_cast<int64_t>(read)});
  }
  // The stream now sits just past the header, so the copy takes the stored bytes that follow it.
  stored.CopyFrom(*blob_stream_, entry.stored_length);
  descriptor.block_count = entry.block_count;
  descriptor.blob_size = entry.blob_size;
}

TABSTemporaryDatabaseData::TABSTemporaryDatabaseData() : TABSInProcessDatabaseData("TEMP") {}

TABSTableData& TABSTemporaryDatabaseData::CreateTableData(const TABSCursorState& cursor) {
  std::lock_guard guard(Lock());
  // Creation runs under the database lock, and the new table is returned by reference to a heap
  // object.
  return *new TABSTemporaryTableData(this, cursor.table_name);
}

}  // namespace tabshift
