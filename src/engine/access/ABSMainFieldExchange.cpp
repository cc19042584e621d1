/*
 * Describes how one framework field value is moved between its native form and the engine cursor's
 * form, and does the move. MakeFieldExchange checks blob, wide text, date, time, date-time, bytes,
 * variable bytes and then integer types in that order, and the first match decides the kind; any
 * other field is copied byte for byte. Integers are read into an int64 from their width and
 * signedness and written back in the low bytes of the other side, with the engine range checked
 * only on the way in. Dates and times go through the engine conversion routines, and values the
 * engine cannot hold raise a cast error.
 */
#include "engine/access/ABSMainFieldExchange.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/base/ABSExcept.h"
#include "engine/base/ABSVariant.h"
#include "framework/DateTime.h"
#include "framework/Field.h"

namespace tabshift {
namespace {

// The width in bytes and the signedness of one side of an integer exchange.
struct IntegerForm {
  int32_t size = 0;
  bool is_signed = true;
};

// Boolean counts as an integer here and uses the 2-byte signed native form.
bool IsIntegerFieldType(TFieldType type) {
  return type == ftSmallint || type == ftWord || type == ftInteger || type == ftAutoInc ||
         type == ftLargeint || type == ftBoolean;
}

IntegerForm NativeIntegerForm(TFieldType type) {
  switch (type) {
    case ftWord:
      return {2, false};
    case ftSmallint:
    case ftBoolean:
      return {2, true};
    case ftLargeint:
      return {8, true};
    // ftInteger and ftAutoInc fall here: 4 bytes, signed.
    default:
      return {4, true};
  }
}

// The cursor widens SHORTINT to 16 bits and CARDINAL to 64 bits in its exchange form.
IntegerForm EngineIntegerForm(const TABSFieldDef& field) {
  // Advanced types are checked before the base type; otherwise the buffer size gives the width,
  // e.g. an 8-byte buffer gives {8, true}.
  if (field.AdvancedType == adtShortInt) return {2, true};
  if (field.AdvancedType == adtCardinal) return {8, true};
  switch (field.BaseType) {
    case bdtShortInt:
      return {1, true};
    case bdtByte:
      return {1, false};
    case bdtWord:
      return {2, false};
    case bdtCardinal:
      return {4, false};
    default:
      return {field.BufferSize, true};
  }
}

// Unsigned base types set only EngineMax and keep the default EngineMin of 0, e.g. bdtByte accepts
// 0..255, so -1 and 300 both fail.
void SetEngineRange(TABSFieldExchange& exchange, BaseDataType base) {
  switch (base) {
    case bdtShortInt:
      exchange.EngineMin = std::numeric_limits<int8_t>::min();
      exchange.EngineMax = std::numeric_limits<int8_t>::max();
      break;
    case bdtSmallInt:
    case bdtLogical:
      exchange.EngineMin = std::numeric_limits<int16_t>::min();
      exchange.EngineMax = std::numeric_limits<int16_t>::max();
      break;
    case bdtInteger:
      exchange.EngineMin = std::numeric_limits<int32_t>::min();
      exchange.EngineMax = std::numeric_limits<int32_t>::max();
      break;
    case bdtByte:
      exchange.EngineMax = std::numeric_limits<uint8_t>::max();
      break;
    case bdtWord:
      exchange.EngineMax = std::numeric_limits<uint16_t>::max();
      break;
    case bdtCardinal:
      exchange.EngineMax = std::numeric_limits<uint32_t>::max();
      break;
    default:
      exchange.EngineMin = std::numeric_limits<int64_t>::min();
      exchange.EngineMax = std::numeric_limits<int64_t>::max();
  }
}

// memcpy reads unaligned bytes in host order. Two bytes FF FF give -1 when signed and 65535 when
// unsigned; any width other than 1, 2 or 4 is read as 8 signed bytes.
int64_t LoadInteger(const uint8_t* bytes, int32_t size, bool is_signed) {
  switch (size) {
    case 1:
      return is_signed ? int64_t{static_cast<int8_t>(bytes[0])} : int64_t{bytes[0]};
    case 2: {
      uint16_t value = 0;
      std::memcpy(&value, bytes, sizeof value);
      return is_signed ? int64_t{static_cast<int16_t>(value)} : int64_t{value};
    }
    case 4: {
      uint32_t value = 0;
      std::memcpy(&value, bytes, sizeof value);
      return is_signed ? int64_t{static_cast<int32_t>(value)} : int64_t{value};
    }
    default: {
      int64_t value = 0;
      std::memcpy(&value, bytes, sizeof value);
      return value;
    }
  }
}

void StoreInteger(uint8_t* bytes, int32_t size, int64_t value) {
  // No range check is made here; NativeToEngine checks the range before it calls this.
  std::memcpy(bytes, &value, static_cast<size_t>(size));  // little-endian: the low bytes
}

// Never returns, so a failed conversion leaves the target untouched.
[[noreturn]] void CastFailed(BaseDataType from, BaseDataType to) {
  RaiseEngineErrorFmt(native_error::kCastFailed, "Cannot cast from '%s' to '%s'",
                      {DataTypeName(from), DataTypeName(to)});
}

// Copies the shorter of the two forms and zero-fills the rest of the target: a field whose
// size differs from the table's keeps a zero-terminated text.
void CopyBytes(const uint8_t* source, int32_t source_size, uint8_t* target, int32_t target_size) {
  if (source_size == target_size) {
    std::memcpy(target, source, static_cast<size_t>(target_size));
    return;
  }
  // E.g. a 4-byte source into 6 bytes: bytes 4 and 5 are zeroed.
  const int32_t common = std::min(source_size, target_size);
  std::memcpy(target, source, static_cast<size_t>(common));
  std::memset(target + common, 0, static_cast<size_t>(target_size - common));
  // E.g. a 10-byte source into 6 bytes: bytes 0..5 are copied and byte 5 is set to zero, so a cut
  // text stays terminated.
  if (common > 0 && common < source_size) target[common - 1] = 0;
}

}  // namespace

TABSFieldExchange MakeFieldExchange(TFieldType type, int32_t size, const TABSFieldDef& field) {
  TABSFieldExchange exchange;
  // Defaults for every kind; the integer and float branches below override the sizes.
  exchange.NativeSize = FieldDataSize(type, size);
  exchange.EngineSize = field.BufferSize;
  exchange.EngineType = field.BaseType;
  if (IsBlobFieldType(type)) {
    exchange.Kind = TABSExchangeKind::Blob;
  } else if (IsBaseWideType(field.BaseType)) {
    exchange.Kind = TABSExchangeKind::WideText;
  } else if (field.BaseType == bdtDate) {
    exchange.Kind = TABSExchangeKind::Date;
  } else if (field.BaseType == bdtTime) {
    exchange.Kind = TABSExchangeKind::Time;
  } else if (field.BaseType == bdtDateTime) {
    exchange.Kind = TABSExchangeKind::DateTime;
  } else if (field.BaseType == bdtBytes) {
    exchange.Kind = TABSExchangeKind::Bytes;
  } else if (field.BaseType == bdtVarBytes) {
    exchange.Kind = TABSExchangeKind::VarBytes;
  } else if (IsIntegerFieldType(type)) {
    const IntegerForm native = NativeIntegerForm(type);
    const IntegerForm engine = EngineIntegerForm(field);
    exchange.NativeSize = native.size;
    exchange.NativeSigned = native.is_signed;
    exchange.EngineSize = engine.size;
    exchange.EngineSigned = engine.is_signed;
    SetEngineRange(exchange, field.BaseType);
    // adtCardinal is never Copy: with ftLargeint both sides are {8, true}, but the Integer kind
    // keeps the 0..uint32 range check.
    const bool same = native.size == engine.size && native.is_signed == engine.is_signed &&
                      field.AdvancedType != adtCardinal;
    exchange.Kind = same ? TABSExchangeKind::Copy : TABSExchangeKind::Integer;
  } else if (field.AdvancedType == adtSingle || field.AdvancedType == adtExtended) {
    // Single and extended engine values are exchanged as 8-byte doubles; the kind stays Copy.
    exchange.EngineSize = sizeof(double);
  }
  return exchange;
}

// Blob fields move no bytes here.
void EngineToNative(const TABSFieldExchange& exchange, const uint8_t* engine, uint8_t* native) {
  switch (exchange.Kind) {
    case TABSExchangeKind::Copy:
    case TABSExchangeKind::WideText:
      CopyBytes(engine, exchange.EngineSize, native, exchange.NativeSize);
      break;
    case TABSExchangeKind::Integer:
      StoreInteger(native, exchange.NativeSize,
                   LoadInteger(engine, exchange.EngineSize, exchange.EngineSigned));
      break;
    case TABSExchangeKind::Date: {
      EngineDate date = 0;
      std::memcpy(&date, engine, sizeof date);
      const TDateTime value = EngineDateToDateTime(date);
      std::memcpy(native, &value, sizeof value);
      break;
    }
    case TABSExchangeKind::Time: {
      EngineTime time = 0;
      std::memcpy(&time, engine, sizeof time);
      const TDateTime value = EngineTimeToDateTime(time);
      std::memcpy(native, &value, sizeof value);
      break;
    }
    case TABSExchangeKind::DateTime: {
      EngineDateTime date_time{};
      // The engine form holds the date followed directly by the time.
      std::memcpy(&date_time.date, engine, sizeof date_time.date);
      std::memcpy(&date_time.time, engine + sizeof date_time.date, sizeof date_time.time);
      const TDateTime value = EngineDateTimeToDateTime(date_time);
      std::memcpy(native, &value, sizeof value);
      break;
    }
    case TABSExchangeKind::Bytes:
      std::memcpy(native, engine, static_cast<size_t>(exchange.NativeSize));
      break;
    case TABSExchangeKind::VarBytes: {
      // The length written is always the full capacity, e.g. an EngineSize of 21 gives a length of
      // 20 and copies 20 bytes.
      const auto length = static_cast<uint16_t>(exchange.EngineSize - 1);
      std::memcpy(native, &length, sizeof length);
      std::memcpy(native + sizeof length, engine, length);
      break;
    }
    case TABSExchangeKind::Blob:
      break;
  }
}

void NativeToEngine(const TABSFieldExchange& exchange, const uint8_t* native, uint8_t* engine) {
  switch (exchange.Kind) {
    case TABSExchangeKind::Copy:
    case TABSExchangeKind::WideText:
      CopyBytes(native, exchange.NativeSize, engine, exchange.EngineSize);
      break;
    case TABSExchangeKind::Integer: {
      const int64_t value = LoadInteger(native, exchange.NativeSize, exchange.NativeSigned);
      // Checks the range of the engine's base type, not of EngineSize: a Byte field with a 1-byte
      // buffer rejects 256 before any store.
      if (value < exchange.EngineMin || value > exchange.EngineMax) {
        CastFailed(bdtLargeInt, exchange.EngineType);
      }
      StoreInteger(engine, exchange.EngineSize, value);
      break;
    }
    case TABSExchangeKind::Date: {
      TDateTime value = 0;
      std::memcpy(&value, native, sizeof value);
      EngineDate date = 0;
      if (!TryDateTimeToEngineDate(value, date)) CastFailed(bdtFloat, bdtDate);
      std::memcpy(engine, &date, sizeof date);
      break;
    }
    case TABSExchangeKind::Time: {
      TDateTime value = 0;
      std::memcpy(&value, native, sizeof value);
      // Unlike dates, a time has no failure check.
      const EngineTime time = DateTimeToEngineTime(value);
      std::memcpy(engine, &time, sizeof time);
      break;
    }
    case TABSExchangeKind::DateTime: {
      TDateTime value = 0;
      std::memcpy(&value, native, sizeof value);
      EngineDateTime date_time{};
      if (!TryDateTimeToEngineDateTime(value, date_time)) CastFailed(bdtFloat, bdtDateTime);
      std::memcpy(engine, &date_time.date, sizeof date_time.date);
      std::memcpy(engine + sizeof date_time.date, &date_time.time, sizeof date_time.time);
      break;
    }
    case TABSExchangeKind::Bytes:
      std::memcpy(engine, native, static_cast<size_t>(exchange.NativeSize));
      // The engine buffer must hold NativeSize + 1 bytes; the extra byte is set to zero.
      engine[exchange.NativeSize] = 0;
      break;
    case TABSExchangeKind::VarBytes: {
      uint16_t length = 0;
      std::memcpy(&length, native, sizeof length);
      const auto room = static_cast<uint16_t>(exchange.EngineSize - 1);
      // The length is clipped to the room, e.g. a native length of 30 with an EngineSize of 21
      // copies 20 bytes, and the rest is zero.
      if (length > room) length = room;
      std::memset(engine, 0, static_cast<size_t>(exchange.EngineSize));
      std::memcpy(engine, native + sizeof length, length);
      break;
    }
    case TABSExchangeKind::Blob:
      break;
  }
}

}  // namespace tabshift
