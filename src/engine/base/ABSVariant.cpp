/*
 * Implements TABSVariant's conversions and storage. Every typed setter turns its argument into raw
 * bytes and passes them to SetTyped, which either stores them under the setter's own type or
 * converts them with ConvertBuffer to the value's existing type. Every typed getter goes through
 * GetFixed, which copies the bytes directly or converts them to the wanted type first. The bytes
 * live either in owned_ or in borrowed caller memory, as chosen by SetBuffer; Buffer() picks
 * between the two and size_ gives their length. The stream functions write and read the type, null
 * flag, size and bytes, each with its own native code, and the framework-variant functions map
 * Variant kinds onto the setters and getters.
 */
#include "engine/base/ABSVariant.h"

#include <cstring>

#include "engine/base/ABSExcept.h"
#include "engine/base/ABSStreamItems.h"
#include "framework/Stream.h"

namespace tabshift {
namespace {

[[noreturn]] void RaiseValueIsNull() {
  RaiseEngineError(native_error::kValueIsNull, "Value is Null");
}

std::string_view TextOf(const uint8_t* bytes, int32_t size) {
  const char* text = reinterpret_cast<const char*>(bytes);
  // Stops at the first zero byte or at size, so the stored terminator is not part of the text and
  // a text without one is still bounded.
  return std::string_view(text, strnlen(text, static_cast<size_t>(size)));
}

// The size a stored value of `type` must have; -1 for texts and bytes, whose size varies.
int32_t FixedSizeOf(BaseDataType type) {
  return IsBaseStringType(type) || IsBaseBlobType(type) || type == bdtBytes || type == bdtVarBytes
             ? -1
             : DataSizeOf(type, 0);
}

bool IsPossibleSize(BaseDataType type, int32_t size) {
  // A 16-bit text needs at least its two-byte terminator and whole characters, and an 8-bit text
  // at least its one terminator byte; example: size 5 is refused for a wide text.
  if (IsBaseWideType(type)) return size >= 2 && size % 2 == 0;
  if (IsBaseStringType(type)) return size >= 1;
  const int32_t fixed = FixedSizeOf(type);
  // Other variable-size types accept any size, including 0; fixed-size types need exactly their
  // DataSizeOf.
  return fixed < 0 ? size >= 0 : size == fixed;
}

}  // namespace

void TABSVariant::Clear(BaseDataType type) {
  // Release frees any heap block, so the next small value goes back to inline storage.
  owned_.Release();
  type_ = type;
  size_ = 0;
  borrowed_ = false;
  borrowed_data_ = nullptr;
  null_flag_ = kNullFlag;
}

void TABSVariant::StoreOwned(TABSValueBuffer&& bytes, BaseDataType type) {
  // The move takes the heap block or copies the inline bytes, and the borrowed state is dropped so
  // that Buffer() reads owned_.
  owned_ = std::move(bytes);
  size_ = owned_.Size();
  borrowed_ = false;
  borrowed_data_ = nullptr;
  type_ = type;
  null_flag_ = 0;
}

void TABSVariant::SetTyped(BaseDataType own_type, const uint8_t* bytes, int32_t size) {
  // Example: SetAsInteger(5) on a FLOAT value keeps FLOAT and stores whatever FLOAT bytes
  // ConvertBuffer gives for 5; on an untyped value it stores the 4 integer bytes as INTEGER.
  if (type_ == bdtUnknown || type_ == own_type) {
    SetBuffer(bytes, size, true, own_type);
    return;
  }
  TABSValueBuffer converted;
  ConvertBuffer(bytes, size, own_type, type_, converted);
  StoreOwned(std::move(converted), type_);
}

template <typename T>
void TABSVariant::SetFixed(BaseDataType own_type, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  SetTyped(own_type, bytes, sizeof(T));
}

template <typename T>
T TABSVariant::GetFixed(BaseDataType want) const {
  if (IsNull()) RaiseValueIsNull();
  T value{};
  if (type_ == want) {
    // Copies at most sizeof(T) bytes; when the stored value is shorter, the rest of the
    // zero-initialised T stays zero.
    std::memcpy(&value, Buffer(), std::min(sizeof(T), static_cast<size_t>(size_)));
    return value;
  }
  TABSValueBuffer converted;
  ConvertBuffer(Buffer(), size_, type_, want, converted);
  std::memcpy(&value, converted.Data(), std::min(sizeof(T), static_cast<size_t>(converted.Size())));
  return value;
}

void TABSVariant::SetAsShortInt(int8_t value) {
  SetFixed(bdtShortInt, value);
}
void TABSVariant::SetAsSmallInt(int16_t value) {
  SetFixed(bdtSmallInt, value);
}
void TABSVariant::SetAsInteger(int32_t value) {
  SetFixed(bdtInteger, value);
}
void TABSVariant::SetAsLargeInt(int64_t value) {
  SetFixed(bdtLargeInt, value);
}
void TABSVariant::SetAsByte(uint8_t value) {
  SetFixed(bdtByte, value);
}
void TABSVariant::SetAsWord(uint16_t value) {
  SetFixed(bdtWord, value);
}
void TABSVariant::SetAsCardinal(uint32_t value) {
  SetFixed(bdtCardinal, value);
}
void TABSVariant::SetAsSingle(float value) {
  SetFixed(bdtSingle, value);
}
void TABSVariant::SetAsFloat(double value) {
  SetFixed(bdtFloat, value);
}
void TABSVariant::SetAsExtended(double value) {
  // The double is widened exactly to the 10-byte form that an EXTENDED value holds.
  SetFixed(bdtExtended, DoubleToExtended(value));
}
void TABSVariant::SetAsExtended80(const Extended80& value) {
  SetFixed(bdtExtended, value);
}
void TABSVariant::SetAsEngineDate(EngineDate value) {
  SetFixed(bdtDate, value);
}
void TABSVariant::SetAsEngineTime(EngineTime value) {
  SetFixed(bdtTime, value);
}
void TABSVariant::SetAsEngineDateTime(EngineDateTime value) {
  SetFixed(bdtDateTime, value);
}
void TABSVariant::SetAsLogical(bool value) {
  // True is stored as a 16-bit -1 and false as 0; GetAsLogical treats any nonzero value as true.
  SetFixed<int16_t>(bdtLogical, value ? -1 : 0);
}
void TABSVariant::SetAsCurrency(double value) {
  SetFixed(bdtCurrency, value);
}

void TABSVariant::SetAsDate(TDateTime value) {
  EngineDate date = 0;
  // A date outside the engine's range raises the cast error with FLOAT named as the source type.
  if (!TryDateTimeToEngineDate(value, date)) {
    RaiseEngineErrorFmt(native_error::kCastFailed, "Cannot cast from '%s' to '%s'",
                        {DataTypeName(bdtFloat), DataTypeName(bdtDate)});
  }
  SetAsEngineDate(date);
}

void TABSVariant::SetAsTime(TDateTime value) {
  SetAsEngineTime(DateTimeToEngineTime(value));
}

void TABSVariant::SetAsDateTime(TDateTime value) {
  EngineDateTime date_time{};
  if (!TryDateTimeToEngineDateTime(value, date_time)) {
    RaiseEngineErrorFmt(native_error::kCastFailed, "Cannot cast from '%s' to '%s'",
                        {DataTypeName(bdtFloat), DataTypeName(bdtDateTime)});
  }
  SetAsEngineDateTime(date_time);
}

void TABSVariant::SetAsString(std::string_view value) {
  // An empty text becomes NULL rather than a lone terminator; an untyped value takes the text
  // type, and a typed one keeps its own type.
  if (value.empty()) {
    if (type_ == bdtUnknown) type_ = bdtString;
    SetNull();
    return;
  }
  TABSValueBuffer text;
  // One extra byte holds the terminating zero, so Size is the length plus 1, which TextLength
  // relies on.
  uint8_t* out = text.Resize(static_cast<int32_t>(value.size()) + 1);
  std::memcpy(out, value.data(), value.size());
  out[value.size()] = 0;
  // An untyped or 8-bit text value takes the buffer by move, with no second copy.
  if (type_ == bdtUnknown || type_ == bdtString) {
    StoreOwned(std::move(text), bdtString);
  } else {
    SetTyped(bdtString, text.Data(), text.Size());
  }
}

void TABSVariant::SetAsWideString(std::u16string_view value) {
  if (value.empty()) {
    if (type_ == bdtUnknown) type_ = bdtWideString;
    SetNull();
    return;
  }
  TABSValueBuffer text;
  // Two bytes per character plus a two-byte zero terminator; example: "ab" takes 6 bytes.
  uint8_t* out = text.Resize(static_cast<int32_t>(value.size() + 1) * 2);
  std::memcpy(out, value.data(), value.size() * 2);
  out[value.size() * 2] = 0;
  out[value.size() * 2 + 1] = 0;
  // Unlike SetAsString, the wide text is always copied once more through SetTyped.
  SetTyped(bdtWideString, text.Data(), text.Size());
}

int8_t TABSVariant::GetAsShortInt() const {
  return GetFixed<int8_t>(bdtShortInt);
}
int16_t TABSVariant::GetAsSmallInt() const {
  return GetFixed<int16_t>(bdtSmallInt);
}
int32_t TABSVariant::GetAsInteger() const {
  return GetFixed<int32_t>(bdtInteger);
}
int64_t TABSVariant::GetAsLargeInt() const {
  return GetFixed<int64_t>(bdtLargeInt);
}
uint8_t TABSVariant::GetAsByte() const {
  return GetFixed<uint8_t>(bdtByte);
}
uint16_t TABSVariant::GetAsWord() const {
  return GetFixed<uint16_t>(bdtWord);
}
uint32_t TABSVariant::GetAsCardinal() const {
  return GetFixed<uint32_t>(bdtCardinal);
}
float TABSVariant::GetAsSingle() const {
  return GetFixed<float>(bdtSingle);
}
double TABSVariant::GetAsFloat() const {
  return GetFixed<double>(bdtFloat);
}
double TABSVariant::GetAsExtended() const {
  // Reads the 10 bytes, converting to EXTENDED first if needed, and rounds them to the nearest
  // double.
  return ExtendedToDouble(GetAsExtended80());
}
Extended80 TABSVariant::GetAsExtended80() const {
  return GetFixed<Extended80>(bdtExtended);
}
EngineDate TABSVariant::GetAsEngineDate() const {
  return GetFixed<EngineDate>(bdtDate);
}
EngineTime TABSVariant::GetAsEngineTime() const {
  return GetFixed<EngineTime>(bdtTime);
}
EngineDateTime TABSVariant::GetAsEngineDateTime() const {
  return GetFixed<EngineDateTime>(bdtDateTime);
}
TDateTime TABSVariant::GetAsDate() const {
  return EngineDateToDateTime(GetAsEngineDate());
}
TDateTime TABSVariant::GetAsTime() const {
  return EngineTimeToDateTime(GetAsEngineTime());
}
TDateTime TABSVariant::GetAsDateTime() const {
  return EngineDateTimeToDateTime(GetAsEngineDateTime());
}
bool TABSVariant::GetAsLogical() const {
  return GetFixed<int16_t>(bdtLogical) != 0;
}
double TABSVariant::GetAsCurrency() const {
  return GetFixed<double>(bdtCurrency);
}

std::string TABSVariant::GetAsString() const {
  if (IsNull()) return std::string();
  // A value that is already an 8-bit text needs no conversion; TextOf cuts it at the terminator.
  if (type_ == bdtString) return std::string(TextOf(Buffer(), size_));
  TABSValueBuffer converted;
  ConvertBuffer(Buffer(), size_, type_, bdtString, converted);
  return std::string(TextOf(converted.Data(), converted.Size()));
}

std::u16string TABSVariant::GetAsWideString() const {
  if (IsNull()) return std::u16string();
  TABSValueBuffer converted;
  const bool direct = type_ == bdtWideString;
  if (!direct) ConvertBuffer(Buffer(), size_, type_, bdtWideString, converted);
  const uint8_t* bytes = direct ? Buffer() : converted.Data();
  const int32_t size = direct ? size_ : converted.Size();
  // Dividing the size by 2 drops any odd trailing byte.
  std::u16string text(static_cast<size_t>(size) / 2, u'\0');
  std::memcpy(text.data(), bytes, text.size() * 2);
  // find returns npos when there is no zero character, and min then keeps the whole text.
  text.resize(std::min(text.size(), text.find(u'\0')));
  return text;
}

void TABSVariant::SetBuffer(const uint8_t* bytes, int32_t size, bool copy, BaseDataType type) {
  // Copying puts the bytes in owned_, reusing its storage if it is large enough; borrowing frees
  // owned_ and keeps only the caller's pointer, so those bytes must stay valid for as long as the
  // value reads them.
  if (copy) {
    owned_.Assign(bytes, size);
    borrowed_ = false;
    borrowed_data_ = nullptr;
    size_ = owned_.Size();
  } else {
    owned_.Release();
    borrowed_ = true;
    borrowed_data_ = bytes;
    // A null pointer or a non-positive size gives size 0, which IsNull reports as NULL even though
    // the flag is cleared below.
    size_ = bytes != nullptr && size > 0 ? size : 0;
  }
  type_ = type;
  null_flag_ = 0;
}

bool TABSVariant::GetBuffer(uint8_t* destination, int32_t capacity) const {
  if (IsNull()) return false;
  // The capacity check comes before the empty-text test, so an undersized buffer raises the error
  // even for an empty text.
  if (capacity != -1 && capacity < size_) {
    RaiseEngineError(native_error::kBufferSizeExceeded, "Buffer size exceeded");
  }
  // A text of size 1 or less holds at most its terminator, so it counts as empty and nothing is
  // copied.
  if (IsBaseStringType(type_) && size_ <= 1) return false;
  std::memcpy(destination, Buffer(), static_cast<size_t>(size_));
  return true;
}

void TABSVariant::Assign(const TABSVariant& other, bool copy) {
  if (this == &other) return;
  SetBuffer(other.Buffer(), other.size_, copy, other.type_);
  // SetBuffer clears the null flag, so the other value's flag is copied afterwards to keep a NULL
  // a NULL.
  null_flag_ = other.null_flag_;
}

void TABSVariant::ConvertTo(BaseDataType type) {
  if (type == type_) return;
  // A NULL has no bytes to convert, so only its type changes.
  if (IsNull()) {
    type_ = type;
    return;
  }
  TABSValueBuffer converted;
  // The conversion completes into a local buffer before anything is stored, so a raised cast error
  // leaves this value untouched.
  ConvertBuffer(Buffer(), size_, type_, type, converted);
  StoreOwned(std::move(converted), type);
}

int32_t TABSVariant::TextLength() const {
  if (IsNull() || !IsBaseStringType(type_)) return -1;
  // Example: "abc" as an 8-bit text has size 4 and gives 3; as a 16-bit text it has size 8 and
  // also gives 3.
  return IsBaseWideType(type_) ? size_ / 2 - 1 : size_ - 1;
}

void TABSVariant::SaveToStream(TStream& stream, const TABSValueStreamCodes& codes) const {
  const uint8_t type = type_;
  // The flag is normalised: every NULL, including one with size 0, is written as 255 and has no
  // size or bytes after it.
  const uint8_t null_flag = IsNull() ? kNullFlag : 0;
  WriteStreamItem(stream, &type, 1, codes.type);
  WriteStreamItem(stream, &null_flag, 1, codes.null_flag);
  if (null_flag != 0) return;
  // The size is written as the four bytes of the int32 as it lies in memory.
  WriteStreamItem(stream, &size_, sizeof size_, codes.size);
  WriteStreamItem(stream, Buffer(), static_cast<size_t>(size_), codes.data);
}

void TABSVariant::LoadFromStream(TStream& stream, const TABSValueStreamCodes& codes) {
  // Cleared first, and the flag stays 255 until the very end, so an error at any step leaves a
  // NULL instead of a mix of old and new state.
  Clear(bdtUnknown);
  uint8_t type = 0;
  uint8_t null_flag = 0;
  ReadStreamItem(stream, &type, 1, codes.type);
  // Checked against the type count before the cast, so no out-of-range BaseDataType is ever
  // formed.
  if (type >= kBaseDataTypeCount) {
    RaiseEngineErrorFmt(codes.type, "Unknown DataType: '%s'", {std::to_string(type)});
  }
  type_ = static_cast<BaseDataType>(type);
  ReadStreamItem(stream, &null_flag, 1, codes.null_flag);
  // Any nonzero flag means NULL, and nothing more is read.
  if (null_flag != 0) return;
  // A NULL of unknown type is accepted, but a non-NULL value needs a type its bytes can be read
  // as.
  if (type_ == bdtUnknown) {
    RaiseEngineErrorFmt(codes.type, "Unknown DataType: '%s'", {DataTypeName(type_)});
  }
  int32_t size = 0;
  ReadStreamItem(stream, &size, sizeof size, codes.size);
  // Example: a wide text of size 3, or a 4-byte type stored with size 8, is refused here.
  if (!IsPossibleSize(type_, size)) {
    RaiseEngineErrorFmt(codes.size, "Invalid size %d of a '%s' value", {size, DataTypeName(type_)});
  }
  // The size is checked against what remains in the stream before Resize allocates, so a corrupt
  // size is rejected before any memory is requested.
  CheckStreamHolds(stream, size, codes.data);
  ReadStreamItem(stream, owned_.Resize(size), static_cast<size_t>(size), codes.data);
  // size_ and the flag are set only after the read succeeds.
  size_ = size;
  null_flag_ = 0;
}

void TABSVariant::FromFrameworkVariant(const Variant& value) {
  switch (value.Type()) {
    case VarType::Empty:
    case VarType::Null:
      // SetNull only sets the flag; the current type is kept.
      return SetNull();
    case VarType::Smallint:
      // Each framework integer kind is narrowed to its engine type's width before the setter is
      // called.
      return SetAsSmallInt(static_cast<int16_t>(value.AsInteger()));
    case VarType::Integer:
      return SetAsInteger(static_cast<int32_t>(value.AsInteger()));
    case VarType::Single:
      return SetAsSingle(static_cast<float>(value.AsDouble()));
    case VarType::Double:
      return SetAsFloat(value.AsDouble());
    case VarType::Currency:
      return SetAsCurrency(value.AsDouble());
    case VarType::Date:
      // The date kind goes through SetAsDateTime, so a date outside the engine's range raises the
      // cast error.
      return SetAsDateTime(value.AsDouble());
    case VarType::OleStr:
      return SetAsWideString(value.AsOleStr());
    case VarType::Boolean:
      return SetAsLogical(value.AsBoolean());
    case VarType::ShortInt:
      return SetAsShortInt(static_cast<int8_t>(value.AsInteger()));
    case VarType::Byte:
      return SetAsByte(static_cast<uint8_t>(value.AsInteger()));
    case VarType::Word:
      return SetAsWord(static_cast<uint16_t>(value.AsInteger()));
    case VarType::LongWord:
      return SetAsCardinal(static_cast<uint32_t>(value.AsInteger()));
    case VarType::Int64:
      return SetAsLargeInt(value.AsInteger());
    case VarType::String:
      return SetAsString(value.AsString());
    default:
      RaiseEngineErrorFmt(native_error::kUnsupportedVariantKind, "Unsupported Variant Type %s",
                          {std::to_string(static_cast<int>(value.Type()))});
  }
}

Variant TABSVariant::ToFrameworkVariant() const {
  if (IsNull()) return Variant::Null();
  switch (type_) {
    case bdtChar:
    case bdtString:
      return Variant::FromString(GetAsString());
    case bdtBlob:  // its bytes as they are
      return Variant::FromString(
          std::string(reinterpret_cast<const char*>(Buffer()), static_cast<size_t>(size_)));
    case bdtWideChar:
    case bdtWideString:
      return Variant::FromOleStr(GetAsWideString());
    case bdtShortInt:
      return Variant::FromShortInt(GetAsShortInt());
    case bdtSmallInt:
      return Variant::FromSmallint(GetAsSmallInt());
    case bdtInteger:
      return Variant::FromInteger(GetAsInteger());
    case bdtByte:
      return Variant::FromByte(GetAsByte());
    case bdtWord:
      return Variant::FromWord(GetAsWord());
    case bdtCardinal:
      return Variant::FromLongWord(GetAsCardinal());
    case bdtLargeInt:
      return Variant::FromInt64(GetAsLargeInt());
    case bdtSingle:
    case bdtFloat:
    case bdtExtended:
    case bdtCurrency:
      // All four floating types are returned through GetAsFloat, which converts SINGLE, EXTENDED
      // and CURRENCY to FLOAT first.
      return Variant::FromDouble(GetAsFloat());
    case bdtDate:
      return Variant::FromDate(GetAsDate());
    case bdtTime:
      return Variant::FromDate(GetAsTime());
    case bdtDateTime:
      return Variant::FromDate(GetAsDateTime());
    case bdtLogical:
      return Variant::FromBoolean(GetAsLogical());
    default:
      // Types without a framework kind, such as bytes, raise the unsupported-type error with the
      // type's name.
      RaiseEngineErrorFmt(native_error::kUnsupportedVariantValueType, "Unsupported Variant Type %s",
                          {DataTypeName(type_)});
  }
}

}  // namespace tabshift
