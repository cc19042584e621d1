/*
 * Holds the cursor logic that does not depend on an engine: checked field access through the
 * attached table data's field manager, typed writes into CurrentRecord, saving and restoring the
 * position, and the layout helpers for record buffers. A record buffer is the field data (DataSize
 * bytes), then the record id at RecordIdOffset, then one flag byte, so with a DataSize of 40 the
 * id takes bytes 40 to 45, the flag is byte 46 and the buffer is 47 bytes long. Field numbers in
 * these methods count in FieldDefs, and every field access first passes FieldDefOf.
 */
#include "engine/access/ABSBaseCursor.h"

#include <algorithm>
#include <cstring>

#include "engine/access/ABSBaseSession.h"
#include "engine/base/ABSExcept.h"
#include "engine/core/ABSMemory.h"
#include "engine/core/ABSTableData.h"
#include "framework/LittleEndian.h"

namespace tabshift {

namespace {

constexpr int32_t kInvalidFieldNoGet = 10005;
constexpr int32_t kInvalidFieldNoSet = 10006;
constexpr int32_t kInvalidFieldNo = 10317;
constexpr int32_t kInvalidFieldNoGetValue = 20191;
constexpr int32_t kInvalidFieldNoSetValue = 20192;
constexpr int32_t kInvalidFieldNoReadValue = 20193;
constexpr int32_t kNilRecord = 10034;
constexpr int32_t kNilFieldManager = 10035;
constexpr int32_t kUnknownField = 30345;
constexpr int32_t kFieldExists = 30346;
constexpr int32_t kUnsupportedType = 30007;

// Raises when the old name is missing, or when the new name belongs to a different field; renaming
// a field to the name it already has passes, because `existing` is then the field itself.
void RenameIn(TABSFieldDefs& fields, const std::string& old_name, const std::string& new_name) {
  TABSFieldDef* field = fields.ItemByName(old_name);
  if (field == nullptr) RaiseEngineErrorFmt(kUnknownField, "Field '%s' not found", {old_name});
  const TABSFieldDef* existing = fields.ItemByName(new_name);
  if (existing != nullptr && existing != field) {
    RaiseEngineErrorFmt(kFieldExists, "Cannot rename field '%s'. Field '%s' already exists",
                        {old_name, new_name});
  }
  field->Name = new_name;
}

// Text of at most `size` characters followed by a zero, in a zeroed area.
template <typename Char>
void StoreText(uint8_t* area, const std::basic_string<Char>& text, int32_t size) {
  // Copies at most `size` characters, `length * sizeof(Char)` bytes: 12 UTF-16 characters in a
  // field of Size 10 copy 10 characters, 20 bytes. No zero is written here; the terminator comes
  // from the area being zeroed before the call, as SetFieldValue does.
  const size_t length = std::min(text.size(), static_cast<size_t>(size));
  std::memcpy(area, text.data(), length * sizeof(Char));
}

}  // namespace

TABSCursor::TABSCursor(TABSBaseSession& session) : session_(&session) {}

TABSCursor::~TABSCursor() = default;

TABSDatabaseData* TABSCursor::DatabaseData() const {
  // An attached table data names its own database; a cursor with no table yet uses the database
  // its session is connected to, which may be null.
  return table_data_ != nullptr ? &table_data_->Database() : session_->DatabaseData;
}

void TABSCursor::RenameField(const std::string& old_name, const std::string& new_name) {
  RenameIn(field_defs_, old_name, new_name);
  // AllFieldDefs is renamed only when it holds the old name, so a name missing there does not
  // raise a second time.
  if (all_field_defs_.ItemByName(old_name) != nullptr) {
    RenameIn(all_field_defs_, old_name, new_name);
  }
}

void TABSCursor::SetIndexName(const std::string& name) {
  // An empty or unknown name selects the natural order (index id -1, empty name). Positions cached
  // for the old order are dropped and the cursor goes back to the default position, at the
  // beginning.
  const TABSIndexDef* index = name.empty() ? nullptr : index_defs_.ItemByName(name);
  index_name_ = index != nullptr ? index->Name : std::string();
  state_.index_id = index != nullptr ? index->ObjectID : -1;
  position_cache_.Invalidate();
  RestorePosition({});
}

const TABSFieldDef& TABSCursor::FieldDefOf(int field_no, int32_t native_error) const {
  // Checks the number against FieldDefs first, then that a table data with a field manager is
  // attached. Callers rely on the second check to dereference FieldManager() without testing it
  // again.
  if (field_no < 0 || field_no >= field_defs_.Count()) {
    RaiseEngineErrorFmt(native_error, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {field_no, field_defs_.Count()});
  }
  if (table_data_ == nullptr || table_data_->FieldManager() == nullptr) {
    RaiseEngineError(kNilFieldManager, "Nil pointer occured");
  }
  return field_defs_.Item(field_no);
}

bool TABSCursor::GetFieldData(int field_no, void* value) const {
  // Called only for its checks; the definition it returns is not needed here.
  FieldDefOf(field_no, kInvalidFieldNoGet);
  if (CurrentRecord == nullptr) RaiseEngineError(kNilRecord, "Nil pointer occured");
  return table_data_->FieldManager()->GetFieldData(field_no, value, CurrentRecord);
}

void TABSCursor::SetFieldData(int field_no, const void* value) {
  FieldDefOf(field_no, kInvalidFieldNoSet);
  if (CurrentRecord == nullptr) RaiseEngineError(kNilRecord, "Nil pointer occured");
  table_data_->FieldManager()->SetFieldData(field_no, value, CurrentRecord);
}

TABSVariant TABSCursor::GetFieldValue(int field_no) const {
  FieldDefOf(field_no, kInvalidFieldNoGetValue);
  // The two-argument overload checks the number again with its own error code; this first check
  // makes an invalid number raise with the get-value code.
  return GetFieldValue(field_no, CurrentRecord);
}

TABSVariant TABSCursor::GetFieldValue(int field_no, const uint8_t* record) const {
  const TABSFieldDef& field = FieldDefOf(field_no, kInvalidFieldNoReadValue);
  if (record == nullptr) RaiseEngineError(kNilRecord, "Nil pointer occured");
  // BLOB fields have no single value here; their data is read and written through the streams of
  // OpenBlob.
  if (IsBaseBlobType(field.BaseType)) {
    RaiseEngineErrorFmt(kUnsupportedType, "Unsupported data type '%s'",
                        {DataTypeName(field.AdvancedType)});
  }
  return table_data_->FieldManager()->FieldValue(field_no, record);
}

void TABSCursor::SetFieldValue(int field_no, const TABSVariant& value) {
  const TABSFieldDef& field = FieldDefOf(field_no, kInvalidFieldNoSetValue);
  if (CurrentRecord == nullptr) RaiseEngineError(kNilRecord, "Nil pointer occured");
  if (IsBaseBlobType(field.BaseType)) {
    RaiseEngineErrorFmt(kUnsupportedType, "Unsupported data type '%s'",
                        {DataTypeName(field.AdvancedType)});
  }
  uint8_t* area = CurrentRecord + field.BufferOffset;
  bool has_value = !value.IsNull();
  // A NULL value leaves the field's bytes as they are and only sets the null flag below. A copy is
  // converted to the field's base type, so the caller's value is not changed, and the area is
  // zeroed over its whole BufferSize before writing.
  if (has_value) {
    TABSVariant converted(value);
    converted.ConvertTo(field.BaseType);
    std::memset(area, 0, static_cast<size_t>(field.BufferSize));
    if (IsBaseWideType(field.BaseType)) {
      const std::u16string text = converted.GetAsWideString();
      // An empty text counts as no value, so storing "" leaves the field NULL.
      has_value = !text.empty();
      StoreText(area, text, field.Size);
    } else if (IsBaseStringType(field.BaseType)) {
      const std::string text = converted.GetAsString();
      has_value = !text.empty();
      StoreText(area, text, field.Size);
    } else {
      // For all other types, GetBuffer writes the value and reports whether there was one.
      has_value = converted.GetBuffer(area, field.BufferSize);
    }
  }
  record_image::SetNull(CurrentRecord, field_no, !has_value);
}

TABSCursorPosition TABSCursor::SavePosition() const {
  return {state_.record_id, state_.at_beginning, state_.at_end};
}

void TABSCursor::RestorePosition(const TABSCursorPosition& position) {
  state_.record_id = position.RecordId;
  state_.at_beginning = position.AtBeginning;
  state_.at_end = position.AtEnd;
}

uint8_t* TABSCursor::AllocateRecordBuffer() const {
  // The second argument asks for zeroed memory; the size is DataSize plus 7 bytes for the record
  // id and the flag.
  return MemoryManager().AllocateArray<uint8_t>(static_cast<size_t>(RecordBufferSize()), true);
}

TABSRecordId TABSCursor::BufferRecordId(const uint8_t* buffer) const {
  return ReadRecordId(buffer + RecordIdOffset());
}

void TABSCursor::SetBufferRecordId(uint8_t* buffer, const TABSRecordId& record_id,
                                   uint8_t flag) const {
  WriteRecordId(buffer + RecordIdOffset(), record_id);
  // The flag byte directly follows the 6 id bytes, at RecordIdOffset + 6.
  buffer[RecordIdOffset() + kRecordIdSize] = flag;
}

TABSRecordId TABSCursor::ReadRecordId(const uint8_t* bytes) {
  TABSRecordId record_id;
  record_id.page_no = GetLE<int32_t>(bytes);
  record_id.item_no = GetLE<int16_t>(bytes);
  return record_id;
}

void TABSCursor::WriteRecordId(uint8_t* bytes, const TABSRecordId& record_id) {
  PutLE(bytes, record_id.page_no);
  PutLE(bytes, record_id.item_no);
}

void TABSCursor::SetResult(int32_t code, std::string text) {
  // Record operations report through these two fields instead of raising; ResultCode and
  // ResultText return them.
  result_code_ = code;
  result_text_ = std::move(text);
}

}  // namespace tabshift
