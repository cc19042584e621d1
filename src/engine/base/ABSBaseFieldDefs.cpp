/*
 * Describes table fields and lays out records from them. Each TABSFieldDef stores its declared
 * type and size, a base type derived from them, BLOB compression settings, an auto-increment
 * sequence and a default value. It reads and writes these in a fixed order that SaveToStream and
 * LoadFromStream must share. After a load or a type change, ComputeSizes derives the buffer size
 * and stored size from the base type. TABSFieldDefs::ComputeOffsets then places every field after
 * the null-flag bytes, so it must run after the sizes of all fields are known.
 */
#include "engine/base/ABSBaseFieldDefs.h"

#include <algorithm>
#include <limits>

#include "engine/base/ABSBaseCodes.h"
#include "engine/base/ABSExcept.h"

namespace tabshift {
namespace {

// The largest declared size whose buffer size, (size + 1) × 2 for wide text, fits an int32.
constexpr int32_t kMaxDeclaredSize = std::numeric_limits<int32_t>::max() / 2 - 1;

}  // namespace

// The type and the NULL state must match first, so two NULLs of one type are equal whatever their
// buffers hold. Only non-NULL values have their bytes compared.
bool SameValue(const TABSVariant& left, const TABSVariant& right) {
  if (left.Type() != right.Type() || left.IsNull() != right.IsNull()) return false;
  if (left.IsNull()) return true;
  // The size check comes first so that std::equal never reads past the end of the right buffer.
  return left.Size() == right.Size() &&
         std::equal(left.Buffer(), left.Buffer() + left.Size(), right.Buffer());
}

// The base copies Name and ObjectID. The remaining members are copied only when the source is also
// a field definition. Another kind of source leaves them as they were.
void TABSFieldDef::Assign(const TABSMetaObjectDef& source) {
  TABSMetaObjectDef::Assign(source);
  const auto* field = dynamic_cast<const TABSFieldDef*>(&source);
  if (field == nullptr) return;
  // FieldNo and both offsets are copied too, although they are not part of the stored form.
  BaseType = field->BaseType;
  AdvancedType = field->AdvancedType;
  Size = field->Size;
  StoredSize = field->StoredSize;
  BufferSize = field->BufferSize;
  StoredOffset = field->StoredOffset;
  BufferOffset = field->BufferOffset;
  FieldNo = field->FieldNo;
  DefaultValue = field->DefaultValue;
  BlobCompressionAlgorithm = field->BlobCompressionAlgorithm;
  BlobCompressionMode = field->BlobCompressionMode;
  BlobBlockSize = field->BlobBlockSize;
  AutoincIncrement = field->AutoincIncrement;
  AutoincInitialValue = field->AutoincInitialValue;
  AutoincMinValue = field->AutoincMinValue;
  AutoincMaxValue = field->AutoincMaxValue;
  AutoincCycled = field->AutoincCycled;
}

// The read order must match SaveToStream exactly: base type, advanced type, size, then the BLOB
// settings (BLOB base types only), the four sequence values, the cycled flag and the default
// value.
void TABSFieldDef::LoadFromStream(TStream& stream) {
  TABSMetaObjectDef::LoadFromStream(stream);
  TABSMetaReader reader(stream);
  const uint8_t base = reader.ReadUInt8(meta_code::kReadBaseType);
  // Both zero (bdtUnknown) and any value at or past kBaseDataTypeCount are refused, so the cast
  // below only sees a known base type.
  if (base == bdtUnknown || base >= kBaseDataTypeCount) {
    reader.RaiseMalformed(meta_code::kReadBaseType, "base type", base);
  }
  BaseType = static_cast<BaseDataType>(base);
  const uint8_t advanced = reader.ReadUInt8(meta_code::kReadAdvancedType);
  // An advanced type is accepted only if it maps to some base type. Note that this check does not
  // require it to map to the base type just read.
  if (AdvancedToBase(static_cast<AdvancedDataType>(advanced)) == bdtUnknown) {
    reader.RaiseMalformed(meta_code::kReadAdvancedType, "advanced type", advanced);
  }
  AdvancedType = static_cast<AdvancedDataType>(advanced);
  Size = reader.ReadInt32(meta_code::kReadSize);
  // A negative size, or one whose wide-text buffer (size + 1) × 2 would overflow an int32, is
  // refused before ComputeSizes uses it.
  if (Size < 0 || Size > kMaxDeclaredSize)
    reader.RaiseMalformed(meta_code::kReadSize, "size", Size);
  // For a non-BLOB field nothing is read here, so the three BLOB members keep whatever values they
  // held before the load.
  if (IsBaseBlobType(BaseType)) {
    BlobCompressionAlgorithm = reader.ReadUInt8(meta_code::kReadBlobAlgorithm);
    BlobCompressionMode = reader.ReadUInt8(meta_code::kReadBlobMode);
    BlobBlockSize = reader.ReadInt32(meta_code::kReadBlobBlockSize);
  }
  // The pointers let a single loop fill the members in the same order as the entries of
  // kReadAutoinc.
  int64_t* sequence[] = {&AutoincIncrement, &AutoincInitialValue, &AutoincMinValue,
                         &AutoincMaxValue};
  for (size_t i = 0; i < std::size(sequence); ++i) {
    *sequence[i] = reader.ReadInt64(meta_code::kReadAutoinc[i]);
  }
  AutoincCycled = reader.ReadFlag(meta_code::kReadAutoincCycled);
  DefaultValue.LoadFromStream(stream, kDefaultValueReadCodes);
  // The sizes are derived here rather than read, because they are not part of the stored form.
  ComputeSizes();
}

void TABSFieldDef::SaveToStream(TStream& stream) const {
  TABSMetaObjectDef::SaveToStream(stream);
  TABSMetaWriter writer(stream);
  writer.WriteUInt8(BaseType, meta_code::kWriteBaseType);
  writer.WriteUInt8(AdvancedType, meta_code::kWriteAdvancedType);
  writer.WriteInt32(Size, meta_code::kWriteSize);
  // This condition must stay the same as the one in LoadFromStream, or a reader would take the
  // following bytes as the wrong items.
  if (IsBaseBlobType(BaseType)) {
    writer.WriteUInt8(BlobCompressionAlgorithm, meta_code::kWriteBlobAlgorithm);
    writer.WriteUInt8(BlobCompressionMode, meta_code::kWriteBlobMode);
    writer.WriteInt32(BlobBlockSize, meta_code::kWriteBlobBlockSize);
  }
  const int64_t sequence[] = {AutoincIncrement, AutoincInitialValue, AutoincMinValue,
                              AutoincMaxValue};
  for (size_t i = 0; i < std::size(sequence); ++i) {
    writer.WriteInt64(sequence[i], meta_code::kWriteAutoinc[i]);
  }
  writer.WriteFlag(AutoincCycled, meta_code::kWriteAutoincCycled);
  DefaultValue.SaveToStream(stream, kDefaultValueWriteCodes);
}

// The base check has already matched ClassName, which is what makes the static_cast of `other`
// below valid.
bool TABSFieldDef::Equals(const TABSMetaObjectDef& other) const {
  if (!TABSMetaObjectDef::Equals(other)) return false;
  const auto& field = static_cast<const TABSFieldDef&>(other);
  // For a non-BLOB field the BLOB settings are never stored, so they are treated as equal whatever
  // they hold.
  const bool same_blob_settings =
      !IsBaseBlobType(BaseType) ||
      (BlobCompressionAlgorithm == field.BlobCompressionAlgorithm &&
       BlobCompressionMode == field.BlobCompressionMode && BlobBlockSize == field.BlobBlockSize);
  return BaseType == field.BaseType && AdvancedType == field.AdvancedType && Size == field.Size &&
         same_blob_settings && AutoincIncrement == field.AutoincIncrement &&
         AutoincInitialValue == field.AutoincInitialValue &&
         AutoincMinValue == field.AutoincMinValue && AutoincMaxValue == field.AutoincMaxValue &&
         AutoincCycled == field.AutoincCycled && SameValue(DefaultValue, field.DefaultValue);
}

void TABSFieldDef::SetDataType(AdvancedDataType advanced, int32_t size) {
  // The base type is set before ComputeSizes, which reads it.
  BaseType = DeclaredBaseType(advanced);
  AdvancedType = advanced;
  Size = size;
  ComputeSizes();
}

int64_t TABSFieldDef::NextAutoincValue(int64_t last) const {
  // Example: with increment 1, last 5 and max value 10, the result is 6. With last 10, next is 11,
  // which is past the max, so a cycled field gets AutoincMinValue and any other field raises.
  const int64_t increment = AutoincIncrement == 0 ? 1 : AutoincIncrement;
  int64_t next = 0;
  const bool overflow = __builtin_add_overflow(last, increment, &next);
  // An AutoincMaxValue of 0 means no upper limit applies, so only an int64 overflow ends the
  // sequence.
  if (overflow || (AutoincMaxValue != 0 && next > AutoincMaxValue)) {
    if (!AutoincCycled) {
      RaiseEngineErrorFmt(meta_code::kAutoincMaxExceeded,
                          "Autoinc max value exceeded for field '%s'", {Name});
    }
    // The restart value is AutoincMinValue itself, not AutoincMinValue plus the increment.
    return AutoincMinValue;
  }
  return next;
}

void TABSFieldDef::ComputeSizes() {
  BufferSize = DataSizeOf(BaseType, Size);
  StoredSize = StoredSizeOf(BaseType, Size);
}

TABSRecordSizes TABSFieldDefs::ComputeOffsets() {
  TABSRecordSizes sizes;
  // One bit per field, rounded up to whole bytes. For example, 10 fields give (10 + 7) / 8 = 2
  // bytes, so the first field starts at offset 2; with no fields the size is 0.
  sizes.NullFlagsSize = (Count() + 7) / 8;
  sizes.BufferSize = sizes.NullFlagsSize;
  sizes.StoredSize = sizes.NullFlagsSize;
  // Fields are packed back to back in list order, so reordering the list changes every offset that
  // follows the moved field.
  for (int i = 0; i < Count(); ++i) {
    TABSFieldDef& field = Item(i);
    field.BufferOffset = sizes.BufferSize;
    field.StoredOffset = sizes.StoredSize;
    sizes.BufferSize += field.BufferSize;
    sizes.StoredSize += field.StoredSize;
  }
  return sizes;
}

}  // namespace tabshift
