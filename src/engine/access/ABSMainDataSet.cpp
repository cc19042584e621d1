/*
 * Implements the framework's dataset over an engine cursor: opening builds the cursor and the
 * framework fields from its definitions, and record reads, field access, editing and posting are
 * forwarded to it. The dataset attaches to a database component of its session while any of
 * several reasons holds. Each reason is a bit in attach_reasons_; the first bit set attaches and
 * the last bit cleared detaches. Field values pass through per-field exchanges that copy directly
 * or convert through one shared scratch buffer. BLOB streams handed out are tracked, so that they
 * are closed, and any failure is raised, before the record is stored. When the record is dropped
 * or the dataset closed, the streams are orphaned instead.
 */
#include "engine/access/ABSMainDataSet.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/access/ABSLocalBLOBStream.h"
#include "engine/access/ABSLocalCursor.h"
#include "engine/access/ABSMainSession.h"
#include "engine/base/ABSExcept.h"
#include "engine/core/ABSMemory.h"
#include "framework/Stream.h"
#include "framework/Text.h"

namespace tabshift {

// A BLOB field's stream as the dataset hands it out: reads and writes go to the cursor's BLOB
// stream; destroying it closes the BLOB, which stores a changed value into the record buffer.
// When the record is stored, dropped or left first, the dataset closes the BLOB itself and the
// stream refuses further use.
class TABSDataSetBlobStream : public TStream {
 public:
  TABSDataSetBlobStream(TABSDataSet& dataset, TField& field, TABSLocalBLOBStream& blob)
      : dataset_(&dataset), field_(field), blob_(&blob) {}
  ~TABSDataSetBlobStream() override {
    // An orphaned stream has no dataset, so its destructor does not report back after the dataset
    // has already closed the BLOB.
    if (dataset_ != nullptr) dataset_->BlobStreamClosed(this);
  }

  size_t Read(void* buffer, size_t count) override { return Blob().Read(buffer, count); }
  size_t Write(const void* buffer, size_t count) override { return Blob().Write(buffer, count); }
  int64_t Seek(int64_t offset, SeekOrigin origin) override { return Blob().Seek(offset, origin); }
  void SetSize(int64_t size) override { Blob().SetSize(size); }
  int64_t Size() override { return Blob().Size(); }

  TField& Field() const { return field_; }
  TABSLocalBLOBStream* CursorStream() const { return blob_; }
  // The dataset closed the BLOB: the stream is of no further use.
  void Orphan() {
    dataset_ = nullptr;
    blob_ = nullptr;
  }

 private:
  TABSLocalBLOBStream& Blob() const {
    // Any use after Orphan raises a stream error instead of touching a BLOB the cursor no longer
    // holds.
    if (blob_ == nullptr) throw EStreamError("The BLOB stream was closed with its record");
    return *blob_;
  }

  TABSDataSet* dataset_;
  TField& field_;
  TABSLocalBLOBStream* blob_;
};

TABSDataSet::Attachment::Attachment(TABSDataSet& dataset, TABSAttachReason reason)
    : dataset_(dataset), reason_(reason) {
  // The reason is attached when the guard is built and released when it is destroyed, so a
  // throwing operation still detaches.
  dataset_.Attach(reason_);
}

TABSDataSet::Attachment::~Attachment() {
  dataset_.Detach(reason_);
}

TABSDataSet::TABSDataSet(TComponent* owner) : TDataSet(owner) {}

TABSDataSet::~TABSDataSet() {
  Close();
  // Close has released the cursor reason, but other reasons may still hold. All of them are
  // cleared at once so that the database is detached.
  if (Attached()) {
    attach_reasons_ = 0;
    DetachDatabase();
  }
}

std::string TABSDataSet::CurrentVersion() const {
  const int version = TABSDatabase::kEngineVersionHundredths;
  const int hundredths = version % 100;
  // For a version value of 609: 609 / 100 is 6 and 609 % 100 is 9, which is below 10 and so gets a
  // leading "0", giving "6.09 " with its trailing space.
  return std::to_string(version / 100) + "." + (hundredths < 10 ? "0" : "") +
         std::to_string(hundredths) + " ";
}

void TABSDataSet::SetDatabaseName(const std::string& name) {
  CheckInactive();
  if (Attached()) DatabaseError("Cannot perform this operation on an open database", this);
  database_name_ = name;
  // The name sets in_memory_, ignoring letter case. Temporary() and FindDatabaseData in the
  // session compare names exactly, so only "MEMORY" in capitals also counts as in memory there.
  in_memory_ = SameText(name, "MEMORY");
}

void TABSDataSet::SetSessionName(const std::string& name) {
  CheckInactive();
  session_name_ = name;
}

void TABSDataSet::SetInMemory(bool value) {
  // Setting the name first already sets in_memory_. Passing false only clears the flag and leaves
  // DatabaseName as it was.
  if (value) SetDatabaseName("MEMORY");
  in_memory_ = value;
}

void TABSDataSet::SetReadOnly(bool value) {
  CheckInactive();
  read_only_ = value;
}

void TABSDataSet::Attach(TABSAttachReason reason) {
  // The enum value is the bit position. For example, CursorOpen gives 0x01 and TableOperation
  // gives 0x08; with both held the mask is 0x09, and detaching CursorOpen leaves 0x08, so the
  // dataset stays attached.
  const auto bit = static_cast<uint8_t>(1u << static_cast<unsigned>(reason));
  // The database is attached before the bit is set. If AttachDatabase throws, the mask stays 0 and
  // the next Attach tries again.
  if (attach_reasons_ == 0) AttachDatabase();
  attach_reasons_ |= bit;
}

void TABSDataSet::Detach(TABSAttachReason reason) {
  const auto bit = static_cast<uint8_t>(1u << static_cast<unsigned>(reason));
  // Detaching a reason that is not held does nothing, so an unmatched Detach cannot drop another
  // reason's attachment.
  if ((attach_reasons_ & bit) == 0) return;
  attach_reasons_ &= static_cast<uint8_t>(~bit);
  if (attach_reasons_ == 0) DetachDatabase();
}

void TABSDataSet::AttachDatabase() {
  MoveDatabaseIntoItsSession();
  TABSSession& session = Sessions().GetSession(session_name_);
  TABSDatabase& database = session.OpenDatabase(database_name_, Owner());
  session_ = &session;
  database_ = &database;
  database_->AddDataSet(this);
}

void TABSDataSet::MoveDatabaseIntoItsSession() const {
  if (session_name_.empty() || database_name_.empty()) return;
  TABSSession* named = Sessions().FindSession(session_name_);
  // Nothing is done when the named session does not exist or already holds a database of this
  // name.
  if (named == nullptr || named->FindDatabase(database_name_) != nullptr) return;
  TABSDatabase* in_default = Sessions().DefaultSession()->FindDatabase(database_name_);
  // A database of the name found in the default session whose Session() is not the named session
  // gets Attach called, before OpenDatabase looks the name up.
  if (in_default != nullptr && in_default->Session() != named) in_default->Attach();
}

void TABSDataSet::DetachDatabase() {
  TABSDatabase* database = database_;
  TABSSession* session = session_;
  // The members are cleared before any call out, so the dataset counts as detached even if removal
  // or closing throws.
  database_ = nullptr;
  session_ = nullptr;
  if (database == nullptr) return;
  std::lock_guard guard(Sessions().SessionLock());
  database->RemoveDataSet(this);
  session->CloseDatabase(database);
}

std::unique_ptr<TABSCursor> TABSDataSet::MakeCursor(const std::string& table_name) const {
  TABSBaseSession* engine_session = database_->EngineSession();
  // With no engine session on the attached database, no cursor can be made and the engine error is
  // raised.
  if (engine_session == nullptr) RaiseEngineError(20001, "Error creating table handle");
  auto cursor = std::make_unique<TABSLocalCursor>(*engine_session);
  cursor->TableName = table_name;
  cursor->InMemory = in_memory_;
  cursor->Temporary = Temporary();
  cursor->KeepTempInMemory = KeepTempInMemory();
  return cursor;
}

bool TABSDataSet::KeepTempInMemory() const {
  // A memory table always keeps temporary data in memory. Otherwise it does so only while attached
  // to a non-temporary database that disables temporary files.
  if (in_memory_) return true;
  return database_ != nullptr && !database_->Temporary() && database_->DisableTempFiles();
}

void TABSDataSet::AddPersistentFieldDefs() {
  if (Active()) return;
  for (int i = 0; i < Fields().Count(); ++i) {
    const TField& field = Fields()[i];
    // Persistent fields that already have a definition of their name are skipped, so repeated
    // calls add nothing twice.
    if (FieldDefs().IndexOf(field.FieldName()) >= 0) continue;
    FieldDefs().Add(field.FieldName(), field.DataType(), field.Size(), field.Required());
  }
}

void TABSDataSet::BuildOpenDefinitions() {
  engine_defs_.Fields.Clear();
  engine_defs_.Indexes.Clear();
  engine_defs_.Constraints.Clear();
  // The engine definitions are always cleared, but only memory and temporary tables get new ones.
  // A table on a database file takes its definitions from the file.
  if (!in_memory_ && !Temporary()) return;
  if (FieldDefs().Count() > 0) {
    // When framework field definitions exist they win and overwrite the component-level ones.
    // Otherwise the framework definitions are rebuilt from the component-level ones, so the two
    // lists agree before the engine definitions are built.
    FieldDefsToAdvFieldDefs(FieldDefs(), adv_field_defs_);
  } else {
    TFieldDefs rebuilt;
    for (const TABSAdvFieldDef& field : adv_field_defs_) {
      rebuilt.Add(field.Name, AdvancedToFramework(field.DataType), field.Size, field.Required);
    }
    FieldDefs() = rebuilt;
  }
  if (!index_defs_.empty()) IndexDefsToAdvIndexDefs(index_defs_, adv_index_defs_);
  BuildEngineDefinitions(FieldDefs(), adv_field_defs_, adv_index_defs_, Temporary(), engine_defs_);
}

void TABSDataSet::LoadFieldDefsFromCursor(TABSCursor& cursor) {
  cursor.LoadFieldDefs();
  EngineDefsToFieldDefs(cursor.FieldDefs(), cursor.ConstraintDefs(), FieldDefs());
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    // GUID fields get the fixed GUID size whatever size the engine definition converts to.
    if (FieldDefs()[i].DataType == ftGuid) FieldDefs()[i].Size = kGuidSize;
  }
  EngineDefsToAdvFieldDefs(cursor.FieldDefs(), cursor.ConstraintDefs(), adv_field_defs_);
  // A copy of the definitions as read is kept beside the working list.
  saved_adv_field_defs_ = adv_field_defs_;
}

void TABSDataSet::LoadIndexDefsFromCursor(TABSCursor& cursor) {
  EngineDefsToAdvIndexDefs(cursor.GetIndexDefs(), adv_index_defs_);
  saved_adv_index_defs_ = adv_index_defs_;
  AdvIndexDefsToIndexDefs(adv_index_defs_, index_defs_);
}

void TABSDataSet::CheckActive() const {
  if (!Active()) RaiseEngineError(native_error::kDataSetNotOpened, "Dataset is not opened");
}

void TABSDataSet::CheckCanModify() const {
  if (!CanModify())
    RaiseEngineError(native_error::kDataSetReadOnly, "Dataset is in read only mode");
}

void TABSDataSet::CheckEditing() const {
  if (State() != dsEdit && State() != dsInsert) {
    RaiseEngineError(native_error::kDataSetNotEditing, "Dataset is not in insert or edit mode");
  }
}

void TABSDataSet::CheckFieldWrite(const TField&) const {
  CheckActive();
  CheckCanModify();
  const TDataSetState state = State();
  if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields) {
    RaiseEngineError(native_error::kFieldWriteNotEditing, "Dataset not in edit or insert mode");
  }
}

void TABSDataSet::CheckBlobWrite(const TField&) const {
  if (!CanModify()) {
    RaiseEngineError(native_error::kBlobWriteReadOnly, "Dataset is in read only mode");
  }
  if (State() != dsEdit && State() != dsInsert) {
    RaiseEngineError(native_error::kBlobWriteNotEditing, "Dataset not in edit or insert mode");
  }
}

void TABSDataSet::InternalOpen() {
  // A blank name fails before any attach, so there is nothing to undo.
  if (database_name_.empty()) DatabaseError("DatabaseName property is blank", this);
  // Stays attached while the cursor is open.
  Attach(TABSAttachReason::CursorOpen);
  try {
    cursor_ = OpenTableCursor();
    cursor_read_only_ = cursor_->ReadOnly;
    // Index definitions are loaded before SelectIndex so it can choose among them. Fields are
    // created before the exchanges, which are built from the created fields.
    LoadIndexDefsFromCursor(*cursor_);
    SelectIndex();
    LoadFieldDefsFromCursor(*cursor_);
    CreateFields();
    PrepareFieldExchanges();
    SetBookmarkSize(kBookmarkSize);
    // Every spare buffer is filled while open, so later probes and searches never allocate.
    for (uint8_t*& buffer : spare_buffers_) buffer = cursor_->AllocateRecordBuffer();
  } catch (...) {
    // The unwinding mirrors InternalClose for what may exist by now: spare buffers, the cursor and
    // the CursorOpen reason.
    FreeSpareBuffers();
    if (cursor_ != nullptr) {
      cursor_->CloseTable();
      cursor_.reset();
    }
    cursor_read_only_ = false;
    Detach(TABSAttachReason::CursorOpen);
    throw;
  }
}

void TABSDataSet::PrepareFieldExchanges() {
  const TABSFieldDefs& engine_fields = cursor_->FieldDefs();
  // The list has one slot per engine field. Slots of engine fields without a framework field keep
  // a default exchange.
  exchanges_.assign(static_cast<size_t>(engine_fields.Count()), TABSFieldExchange{});
  size_t scratch = 0;
  for (int i = 0; i < Fields().Count(); ++i) {
    const TField& field = Fields()[i];
    const int field_no = CursorFieldNo(field);
    // Framework fields with no engine field are skipped. For example, a field with FieldNo 0 gives
    // cursor number -1.
    if (field_no < 0 || field_no >= engine_fields.Count()) continue;
    const TABSFieldExchange exchange =
        MakeFieldExchange(field.DataType(), field.Size(), engine_fields.Item(field_no));
    exchanges_[static_cast<size_t>(field_no)] = exchange;
    // The scratch buffer is sized to the largest engine size of any exchange, with negative sizes
    // counted as 0. One buffer then serves every converted read and write.
    scratch = std::max(scratch, static_cast<size_t>(std::max(exchange.EngineSize, 0)));
  }
  exchange_scratch_.assign(scratch, 0);
}

void TABSDataSet::InternalClose() {
  // Open streams are orphaned without closing their BLOBs, so a stream the caller still holds
  // raises on use and does not call back into the closed dataset.
  for (TABSDataSetBlobStream* stream : blob_streams_) stream->Orphan();
  blob_streams_.clear();
  blob_error_ = nullptr;
  FreeSpareBuffers();
  FreeOldRecord();
  adv_field_defs_.clear();
  saved_adv_field_defs_.clear();
  adv_index_defs_.clear();
  saved_adv_index_defs_.clear();
  engine_defs_.Fields.Clear();
  engine_defs_.Indexes.Clear();
  engine_defs_.Constraints.Clear();
  exchanges_.clear();
  if (cursor_ != nullptr) {
    cursor_->CloseTable();
    cursor_.reset();
  }
  cursor_read_only_ = false;
  Detach(TABSAttachReason::CursorOpen);
}

void TABSDataSet::FreeOldRecord() {
  if (old_record_ != nullptr) MemoryManager().Free(old_record_);
}

void TABSDataSet::FreeSpareBuffers() {
  for (uint8_t*& buffer : spare_buffers_) {
    if (buffer != nullptr) MemoryManager().Free(buffer);
  }
}

size_t TABSDataSet::RecordSize() const {
  return static_cast<size_t>(cursor_->RecordBufferSize());
}

TRecordBuffer TABSDataSet::AllocRecordBuffer() {
  return cursor_->AllocateRecordBuffer();
}

void TABSDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  cursor_->FreeRecordBuffer(buffer);
}

void TABSDataSet::InternalInitRecord(TRecordBuffer buffer) {
  cursor_->InitRecord(buffer, true);
}

TGetResult TABSDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) {
  if (!blob_streams_.empty()) CloseBlobStreams();
  // After a delete the cursor already stands on the record that took the deleted one's place, so a
  // read forward must return the current record instead of skipping it. The flag lasts for one
  // read only.
  if (next_is_current_ && mode == gmNext) mode = gmCurrent;
  next_is_current_ = false;
  cursor_->CurrentRecord = buffer;
  const TABSReadResult result = cursor_->NavigateRecord(static_cast<TABSGetRecordMode>(mode));
  switch (result) {
    case TABSReadResult::Found:
      return grOK;
    case TABSReadResult::Beginning:
      // A read of the current record that finds the cursor before the first record reports EOF;
      // only moves report BOF.
      return mode == gmCurrent ? grEOF : grBOF;
    case TABSReadResult::End:
      return grEOF;
    default:
      // Without do_check an engine failure is reported as grError and not raised.
      if (do_check) {
        RaiseEngineError(native_error::kCannotRetrieveRecord, "Cannot retrieve record");
      }
      return grError;
  }
}

void TABSDataSet::InternalFirst() {
  next_is_current_ = false;
  cursor_->MoveToBeginning();
}

void TABSDataSet::InternalLast() {
  next_is_current_ = false;
  cursor_->MoveToEnd();
}

void TABSDataSet::GetBookmarkData(const uint8_t* buffer, uint8_t* data) const {
  // The bookmark is the record-id tail of the buffer copied as it is. Going to a bookmark reads
  // only the record id back out of it.
  std::memcpy(data, buffer + cursor_->RecordIdOffset(), kBookmarkSize);
}

void TABSDataSet::InternalGotoBookmark(const uint8_t* bookmark) {
  next_is_current_ = false;
  TABSCursorPosition position;
  position.RecordId = TABSCursor::ReadRecordId(bookmark);
  position.AtBeginning = false;
  position.AtEnd = false;
  cursor_->RestorePosition(position);
}

int TABSDataSet::GetRecordCount() {
  // An inactive dataset reports 0 without touching the cursor, which does not exist then.
  if (!Active()) return 0;
  return static_cast<int>(cursor_->GetRecordCount());
}

bool TABSDataSet::GetFieldData(const TField& field, void* buffer) {
  const int field_no = CursorFieldNo(field);
  cursor_->CurrentRecord = ActiveBuffer();
  // A null buffer is passed through to the cursor without any exchange.
  if (buffer == nullptr) return cursor_->GetFieldData(field_no, nullptr);
  const TABSFieldExchange& exchange = exchanges_[static_cast<size_t>(field_no)];
  // Copy and wide-text fields whose native and engine sizes are equal are read straight into the
  // caller's buffer. Every other field is read into the scratch buffer and converted.
  if ((exchange.Kind == TABSExchangeKind::Copy || exchange.Kind == TABSExchangeKind::WideText) &&
      exchange.NativeSize == exchange.EngineSize) {
    return cursor_->GetFieldData(field_no, buffer);
  }
  if (!cursor_->GetFieldData(field_no, exchange_scratch_.data())) return false;
  EngineToNative(exchange, exchange_scratch_.data(), static_cast<uint8_t*>(buffer));
  return true;
}

void TABSDataSet::SetFieldData(const TField& field, const void* buffer) {
  const int field_no = CursorFieldNo(field);
  cursor_->CurrentRecord = ActiveBuffer();
  const TABSFieldExchange& exchange = exchanges_[static_cast<size_t>(field_no)];
  // A null buffer, or a same-size copy field, goes to the cursor unchanged.
  if (buffer == nullptr ||
      (exchange.Kind == TABSExchangeKind::Copy && exchange.NativeSize == exchange.EngineSize)) {
    cursor_->SetFieldData(field_no, buffer);
    return;
  }
  if (exchange.Kind == TABSExchangeKind::WideText) {
    // The text is cut to the field's size when it is stored.
    const auto* units = static_cast<const char16_t*>(buffer);
    TABSVariant value(bdtWideString);
    // The length is counted up to the first zero unit, so the caller's text must end in a zero
    // char16_t.
    value.SetAsWideString(std::u16string_view(units, std::char_traits<char16_t>::length(units)));
    cursor_->SetFieldValue(field_no, value);
    return;
  }
  NativeToEngine(exchange, static_cast<const uint8_t*>(buffer), exchange_scratch_.data());
  cursor_->SetFieldData(field_no, exchange_scratch_.data());
}

std::unique_ptr<TStream> TABSDataSet::InternalCreateBlobStream(TField& field,
                                                               TBlobStreamMode mode) {
  // The table is indexed by the numeric value of the framework's stream mode, in the order read,
  // write, read-write.
  static constexpr TABSBlobOpenMode kEngineModes[] = {
      TABSBlobOpenMode::Read, TABSBlobOpenMode::Write, TABSBlobOpenMode::ReadWrite};
  cursor_->CurrentRecord = ActiveBuffer();
  const TDataSetState state = State();
  TABSLocalBLOBStream* blob =
      cursor_->OpenBlob(state == dsInsert, state == dsEdit, state == dsBrowse,
                        kEngineModes[static_cast<int>(mode)], CursorFieldNo(field));
  if (blob == nullptr)
    RaiseEngineError(native_error::kCannotRetrieveRecord, "Cannot retrieve record");
  // A write-only stream starts from an empty BLOB, so writing replaces the whole value.
  if (mode == bmWrite) blob->SetSize(0);
  auto stream = std::make_unique<TABSDataSetBlobStream>(*this, field, *blob);
  blob_streams_.push_back(stream.get());
  return stream;
}

void TABSDataSet::BlobStreamClosed(TABSDataSetBlobStream* stream) {
  blob_streams_.erase(std::remove(blob_streams_.begin(), blob_streams_.end(), stream),
                      blob_streams_.end());
  TABSLocalBLOBStream* blob = stream->CursorStream();
  // The flags are read before the BLOB is closed, and a change notice is sent only for a writable
  // stream that wrote something.
  const bool changed = blob->Writable() && blob->Modified();
  try {
    cursor_->CurrentRecord = ActiveBuffer();
    cursor_->CloseBlob(blob->FieldNo());
    if (changed) NotifyFieldChanged(stream->Field());
  } catch (...) {
    // A stream is closed by its destructor, which cannot raise: the failure fails the Post.
    blob_error_ = std::current_exception();
  }
}

void TABSDataSet::CloseBlobStreams() {
  while (!blob_streams_.empty()) {
    TABSDataSetBlobStream* stream = blob_streams_.back();
    // BlobStreamClosed removes the stream from the list, so the loop ends. Orphan then stops the
    // stream's own destructor from closing the BLOB a second time.
    BlobStreamClosed(stream);
    stream->Orphan();
  }
}

void TABSDataSet::RaisePendingBlobError() {
  if (blob_error_ == nullptr) return;
  const std::exception_ptr error = blob_error_;
  // The error is cleared before rethrowing, so it fails only one Post.
  blob_error_ = nullptr;
  std::rethrow_exception(error);
}

void TABSDataSet::InternalInsert(bool) {
  // A read-only dataset inserts without asking the cursor to prepare an insert.
  if (!read_only_) cursor_->PrepareInsert();
}

void TABSDataSet::InternalEdit() {
  FreeOldRecord();
  old_record_ = cursor_->AllocateRecordBuffer();
  // The record as it was before editing is copied before the lock is taken, and the cursor is
  // given it as its old record.
  std::memcpy(old_record_, ActiveBuffer(), RecordSize());
  cursor_->CurrentRecord = ActiveBuffer();
  cursor_->OldRecord = old_record_;
  const int32_t code = cursor_->LockRecordForEdit();
  if (code != result_code::kOk) {
    // On a failed lock the copy is dropped and the cursor no longer points at it; CheckResultCode
    // then raises with the cursor's text.
    FreeOldRecord();
    cursor_->OldRecord = nullptr;
    CheckResultCode(code, cursor_->ResultText());
  }
}

void TABSDataSet::InternalPost(bool inserting) {
  // Open BLOB streams must store their values into the record buffer before it is posted. A
  // failure from any of them stops the post before the cursor is called.
  CloseBlobStreams();
  RaisePendingBlobError();
  cursor_->CurrentRecord = ActiveBuffer();
  // An insert has no old record. An edit gives the copy taken by InternalEdit.
  cursor_->OldRecord = inserting ? nullptr : old_record_;
  const int32_t code = cursor_->PostRecord(inserting);
  CheckResultCode(code, cursor_->ResultText());
  // After an edit the old record is released only once the post has succeeded. If CheckResultCode
  // raises, the copy stays for a retry or a cancel.
  if (!inserting) {
    cursor_->OldRecord = nullptr;
    FreeOldRecord();
  }
}

void TABSDataSet::InternalCancel(bool inserting) {
  // Streams are orphaned without being closed, and any stored BLOB error is dropped, because the
  // record's changes are thrown away.
  for (TABSDataSetBlobStream* stream : blob_streams_) stream->Orphan();
  blob_streams_.clear();
  blob_error_ = nullptr;
  cursor_->CurrentRecord = ActiveBuffer();
  cursor_->FreeBlobs(false);
  cursor_->CancelEdit(inserting);
  cursor_->OldRecord = nullptr;
  FreeOldRecord();
}

void TABSDataSet::InternalDelete() {
  // Whether a record follows must be known before the delete, since the cursor moves when the
  // record goes.
  const bool has_next = HasNextRecord();
  cursor_->CurrentRecord = ActiveBuffer();
  const int32_t code = cursor_->DeleteRecord();
  CheckResultCode(code, cursor_->ResultText());
  // The engine leaves the cursor on the record that followed the deleted one (or, after the
  // last, on the one before it); the next read forward must give that record itself.
  next_is_current_ = has_next;
}

bool TABSDataSet::HasNextRecord() {
  const TABSCursorPosition position = cursor_->SavePosition();
  // The probe reads into a spare buffer so that the active record buffer is not overwritten, and
  // the saved position puts the cursor back afterwards.
  cursor_->CurrentRecord = spare_buffers_[kProbeBuffer];
  const bool found = cursor_->NavigateRecord(TABSGetRecordMode::Next) == TABSReadResult::Found;
  cursor_->RestorePosition(position);
  return found;
}

}  // namespace tabshift
