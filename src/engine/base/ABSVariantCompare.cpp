// Comparison of values: the common type two operands are converted to, and the comparison of
// two values of one type.
#include <array>
#include <cstring>

#include "engine/base/ABSExcept.h"
#include "engine/base/ABSVariant.h"
#include "platform/Collation.h"

namespace tabshift {
namespace {

bool IsText(BaseDataType t) {
  return IsBaseStringType(t);
}
bool IsInteger(BaseDataType t) {
  return t >= bdtShortInt && t <= bdtCardinal;
}
// Relies on SINGLE through EXTENDED being a contiguous range of codes.
bool IsFloating(BaseDataType t) {
  return t >= bdtSingle && t <= bdtExtended;
}
bool IsDateOrTime(BaseDataType t) {
  return IsBaseDateTimeType(t);
}
// CommonType gives no common type for these three against any type, so they are compared only with
// their own type.
bool IsBinary(BaseDataType t) {
  return t == bdtBlob || t == bdtBytes || t == bdtVarBytes;
}
// Floating, date, time and currency types: the other type wins against any integer.
bool IsWiderThanIntegers(BaseDataType t) {
  return IsFloating(t) || IsDateOrTime(t) || t == bdtCurrency;
}

// A text type against a date or time type: the date or time type when comparing, else the
// text type.
BaseDataType TextAgainstDate(BaseDataType text, BaseDataType date, bool for_comparison) {
  return for_comparison ? date : text;
}

// left is a text type. The checks run in order: a binary right rules out any result, and a date or
// time right is settled before any text widening. CHAR against WIDEMEMO gives WIDECHAR, and CHAR
// against INTEGER gives CHAR, so the number is turned into text.
BaseDataType CommonWithText(BaseDataType left, BaseDataType right, bool for_comparison) {
  if (IsBinary(right)) return bdtUnknown;
  if (IsDateOrTime(right)) return TextAgainstDate(left, right, for_comparison);
  switch (left) {
    case bdtChar:
      if (right == bdtWideChar || right == bdtWideMemo) return bdtWideChar;
      if (right == bdtString || right == bdtWideString) return right;
      return bdtChar;
    case bdtWideChar:
      return right == bdtWideString ? bdtWideString : bdtWideChar;
    case bdtString:
      if (right == bdtWideChar) return bdtWideChar;
      if (right == bdtWideString || right == bdtWideMemo) return bdtWideString;
      return bdtString;
    // Any other text type on the left ends as WIDESTRING, whatever the right is.
    default:
      return bdtWideString;
  }
}

// left is SHORTINT or SMALLINT. SHORTINT with BYTE gives SMALLINT, SMALLINT with WORD gives WORD,
// and a floating, date, time or currency right wins.
BaseDataType CommonWithSignedSmall(BaseDataType left, BaseDataType right) {
  switch (right) {
    case bdtShortInt:
    case bdtLogical:
      return left;
    case bdtSmallInt:
    case bdtByte:
      return bdtSmallInt;
    case bdtInteger:
    case bdtLargeInt:
    case bdtWord:
    case bdtCardinal:
      return right;
    default:
      return IsWiderThanIntegers(right) ? right : bdtUnknown;
  }
}

// kRank maps BYTE, WORD and CARDINAL to 0, 1 and 2, assuming their codes are contiguous, so of two
// unsigned types the wider one wins. Against a signed type the result holds both ranges: WORD with
// SMALLINT gives INTEGER, and CARDINAL with INTEGER gives LARGEINT.
BaseDataType CommonWithUnsigned(BaseDataType left, BaseDataType right) {
  static constexpr int kRank[] = {0, 1, 2};  // BYTE, WORD, CARDINAL
  const auto rank = [](BaseDataType t) { return kRank[t - bdtByte]; };
  if (right == bdtLogical) return left;
  if (right >= bdtByte && right <= bdtCardinal) return rank(right) > rank(left) ? right : left;
  if (right == bdtLargeInt) return bdtLargeInt;
  if (right == bdtShortInt || right == bdtSmallInt) {
    if (left == bdtByte) return bdtSmallInt;
    return left == bdtWord ? bdtInteger : bdtLargeInt;
  }
  if (right == bdtInteger) return left == bdtCardinal ? bdtLargeInt : bdtInteger;
  return IsWiderThanIntegers(right) ? right : bdtUnknown;
}

// Dispatches on the left numeric type. A right type that no rule matches gives UNKNOWN.
BaseDataType CommonWithNumber(BaseDataType left, BaseDataType right) {
  switch (left) {
    case bdtShortInt:
    case bdtSmallInt:
      return CommonWithSignedSmall(left, right);
    case bdtInteger:
      if (right == bdtLargeInt || right == bdtCardinal) return bdtLargeInt;
      if (IsInteger(right) || right == bdtLogical) return bdtInteger;
      return IsWiderThanIntegers(right) ? right : bdtUnknown;
    case bdtLargeInt:
      if (IsInteger(right) || right == bdtLogical) return bdtLargeInt;
      return IsWiderThanIntegers(right) ? right : bdtUnknown;
    case bdtByte:
    case bdtWord:
    case bdtCardinal:
      return CommonWithUnsigned(left, right);
    case bdtSingle:
    case bdtFloat:
    case bdtExtended:
      // Floating types absorb integers and LOGICAL. Between two floating types the one with the
      // higher code wins.
      if (IsInteger(right) || right == bdtLogical) return left;
      if (IsFloating(right)) return right > left ? right : left;
      return IsDateOrTime(right) || right == bdtCurrency ? right : bdtUnknown;
    // CURRENCY absorbs integers but gives way to floating types. LOGICAL and date types find no
    // match here and give UNKNOWN.
    default:  // CURRENCY
      if (IsInteger(right) || right == bdtCurrency) return bdtCurrency;
      return IsFloating(right) ? right : bdtUnknown;
  }
}

// The ranges rely on the enumeration order. DATE absorbs every code from SHORTINT through DATE,
// and TIME absorbs SHORTINT through EXTENDED. Any mix of DATE, TIME and DATETIME gives DATETIME.
BaseDataType CommonWithDate(BaseDataType left, BaseDataType right) {
  switch (left) {
    case bdtDate:
      if (right >= bdtShortInt && right <= bdtDate) return bdtDate;
      return right == bdtTime || right == bdtDateTime ? bdtDateTime : bdtUnknown;
    case bdtTime:
      if ((right >= bdtShortInt && right <= bdtExtended) || right == bdtTime) return bdtTime;
      return right == bdtDate || right == bdtDateTime ? bdtDateTime : bdtUnknown;
    default:
      return right >= bdtShortInt && right <= bdtDateTime ? bdtDateTime : bdtUnknown;
  }
}

// left is MEMO or WIDEMEMO, and memos meet only texts. The result is a fixed-width text type, so
// Compare converts the memo instead of comparing it directly: WIDEMEMO with CHAR gives WIDECHAR.
BaseDataType CommonWithMemo(BaseDataType left, BaseDataType right) {
  if (left == bdtMemo) {
    if (right == bdtChar || right == bdtMemo) return bdtChar;
    if (right == bdtWideChar || right == bdtWideMemo) return bdtWideChar;
    return right == bdtString || right == bdtWideString ? right : bdtUnknown;
  }
  if (right == bdtChar || right == bdtWideChar || right == bdtMemo || right == bdtWideMemo) {
    return bdtWideChar;
  }
  return right == bdtString || right == bdtWideString ? bdtWideString : bdtUnknown;
}

// Copies at most the buffer's size into a zeroed value. A shorter buffer leaves the remaining
// bytes zero, and the copy also avoids unaligned loads.
template <typename T>
T Read(const uint8_t* bytes, int32_t size) {
  T value{};
  std::memcpy(&value, bytes, std::min(sizeof(T), static_cast<size_t>(size)));
  return value;
}

// Uses only operator <, giving -1, 1 or 0. For floating values a NaN on either side gives 0.
template <typename T>
int Order(T left, T right) {
  return left < right ? -1 : (right < left ? 1 : 0);
}

// A 16-bit text copied out of a byte buffer (which need not be aligned); short texts stay on
// the stack.
class WideText {
 public:
  // The bytes are copied into char16_t storage because the buffer may be unaligned. Halving the
  // size drops an odd trailing byte.
  WideText(const uint8_t* bytes, int32_t size) {
    const size_t count = static_cast<size_t>(size) / 2;
    char16_t* target = small_.data();
    if (count > small_.size()) {
      large_.resize(count);
      target = large_.data();
    }
    std::memcpy(target, bytes, count * 2);
    view_ = std::u16string_view(target, count);
    // Stops at the first zero unit. When there is none, find returns npos, and min turns that into
    // the full length.
    view_ = view_.substr(0, std::min(view_.size(), view_.find(u'\0')));
  }
  std::u16string_view View() const { return view_; }

 private:
  // view_ points into small_ or large_ of this same object.
  std::array<char16_t, 64> small_;
  std::u16string large_;
  std::u16string_view view_;
};

// Zero keeps the whole texts. kPrefixOfRightText uses the right text's length: left "apple" and
// right "app" both become "app" and compare equal. Any other value cuts both texts to that length.
template <typename Text>
void ApplyPrefix(Text& left, Text& right, int32_t prefix_length) {
  if (prefix_length == 0) return;
  const size_t length =
      prefix_length == kPrefixOfRightText ? right.size() : static_cast<size_t>(prefix_length);
  left = left.substr(0, std::min(left.size(), length));
  right = right.substr(0, std::min(right.size(), length));
}

// Compares the stored encodings of two values of one type and returns -1, 0 or 1. Texts end at
// their first zero within the size.
int CompareSameType(BaseDataType type, const uint8_t* left, int32_t left_size, const uint8_t* right,
                    int32_t right_size, bool case_insensitive, int32_t prefix_length) {
  switch (type) {
    case bdtChar:
    case bdtString:
    // BYTES are compared like 8-bit texts, so they also end at the first zero byte.
    case bdtBytes: {
      const char* l = reinterpret_cast<const char*>(left);
      const char* r = reinterpret_cast<const char*>(right);
      std::string_view lt(l, strnlen(l, static_cast<size_t>(left_size)));
      std::string_view rt(r, strnlen(r, static_cast<size_t>(right_size)));
      ApplyPrefix(lt, rt, prefix_length);
      return platform::CompareAnsi(lt, rt, case_insensitive);
    }
    case bdtWideChar:
    case bdtWideString: {
      const WideText l(left, left_size);
      const WideText r(right, right_size);
      std::u16string_view lt = l.View();
      std::u16string_view rt = r.View();
      ApplyPrefix(lt, rt, prefix_length);
      return platform::CompareWide(lt, rt, case_insensitive);
    }
    case bdtShortInt:
      return Order(Read<int8_t>(left, left_size), Read<int8_t>(right, right_size));
    case bdtSmallInt:
      return Order(Read<int16_t>(left, left_size), Read<int16_t>(right, right_size));
    case bdtInteger:
    // DATE and TIME are both stored as 32-bit integers, so their plain order is the order of days
    // or milliseconds.
    case bdtDate:
    case bdtTime:
      return Order(Read<int32_t>(left, left_size), Read<int32_t>(right, right_size));
    case bdtLargeInt:
      return Order(Read<int64_t>(left, left_size), Read<int64_t>(right, right_size));
    case bdtByte:
      return Order(Read<uint8_t>(left, left_size), Read<uint8_t>(right, right_size));
    case bdtWord:
      return Order(Read<uint16_t>(left, left_size), Read<uint16_t>(right, right_size));
    case bdtCardinal:
      return Order(Read<uint32_t>(left, left_size), Read<uint32_t>(right, right_size));
    case bdtSingle:
      return Order(Read<float>(left, left_size), Read<float>(right, right_size));
    case bdtFloat:
    // CURRENCY is read as a double, the same encoding ConvertBuffer uses for it.
    case bdtCurrency:
      return Order(Read<double>(left, left_size), Read<double>(right, right_size));
    case bdtExtended:
      return Order(ExtendedToDouble(Read<Extended80>(left, left_size)),
                   ExtendedToDouble(Read<Extended80>(right, right_size)));
    // Orders by day number first and by time only when the days are equal.
    case bdtDateTime: {
      const EngineDateTime l = Read<EngineDateTime>(left, left_size);
      const EngineDateTime r = Read<EngineDateTime>(right, right_size);
      const int by_date = Order(l.date, r.date);
      return by_date != 0 ? by_date : Order(l.time, r.time);
    }
    case bdtLogical:
      // Any nonzero value counts as true, so false sorts before true whatever nonzero value is
      // stored.
      return Order(Read<int16_t>(left, left_size) != 0, Read<int16_t>(right, right_size) != 0);
    // Types with no case here, such as BLOB, VARBYTES and the two memo types, raise.
    default:
      RaiseEngineErrorFmt(native_error::kUnknownCompareType, "Unknown DataType: '%s'",
                          {DataTypeName(type)});
  }
}

TABSCompareResult FromOrder(int order) {
  if (order < 0) return TABSCompareResult::Less;
  return order > 0 ? TABSCompareResult::Greater : TABSCompareResult::Equal;
}

}  // namespace

// Text on the left is handled first, then memo on the left. Next, any binary or memo on the right
// is rejected, and a text on the right wins unless the left is a date or time. for_comparison
// matters only for text against a date or time: DATE against STRING gives DATE when comparing and
// STRING otherwise.
BaseDataType CommonType(BaseDataType left, BaseDataType right, bool for_comparison) {
  if (left == bdtUnknown || right == bdtUnknown || left >= kBaseDataTypeCount ||
      right >= kBaseDataTypeCount || IsBinary(left)) {
    return bdtUnknown;
  }
  if (IsText(left)) return CommonWithText(left, right, for_comparison);
  if (left == bdtMemo || left == bdtWideMemo) return CommonWithMemo(left, right);
  if (IsBinary(right) || right == bdtMemo || right == bdtWideMemo) return bdtUnknown;
  if (IsText(right)) {
    return IsDateOrTime(left) ? TextAgainstDate(right, left, for_comparison) : right;
  }
  if (IsDateOrTime(left)) return CommonWithDate(left, right);
  // LOGICAL takes the other operand's integer or floating type: with SMALLINT it gives SMALLINT.
  // With CURRENCY or a date it gives UNKNOWN.
  if (left == bdtLogical) {
    if (IsInteger(right) || IsFloating(right) || right == bdtLogical) return right;
    return bdtUnknown;
  }
  return CommonWithNumber(left, right);
}

// When the common base type is one operand's own base, that operand's advanced type is kept, the
// left one first. Only a third type is mapped back from its base type.
AdvancedDataType ExpressionResultType(AdvancedDataType left, AdvancedDataType right) {
  const BaseDataType left_base = AdvancedToBase(left);
  const BaseDataType right_base = AdvancedToBase(right);
  const BaseDataType common = CommonType(left_base, right_base, false);
  if (common == bdtUnknown) return adtUnknown;
  if (common == left_base) return left;
  if (common == right_base) return right;
  return BaseToAdvanced(common);
}

// With raw set, nulls are reported as BothNull, LeftNull or RightNull. Otherwise two nulls are
// equal and a null sorts before any value.
TABSCompareResult TABSVariant::Compare(const TABSVariant& right, bool case_insensitive,
                                       int32_t prefix_length, bool raw) const {
  const bool left_null = IsNull();
  const bool right_null = right.IsNull();
  if (left_null || right_null) {
    if (left_null && right_null) {
      return raw ? TABSCompareResult::BothNull : TABSCompareResult::Equal;
    }
    if (raw) return left_null ? TABSCompareResult::LeftNull : TABSCompareResult::RightNull;
    return left_null ? TABSCompareResult::Less : TABSCompareResult::Greater;
  }
  // The same-type path compares the stored bytes directly. Memos are left out because
  // CompareSameType has no memo case; they go through CommonType and are converted to a
  // fixed-width text.
  if (type_ == right.type_ && type_ != bdtMemo && type_ != bdtWideMemo) {
    return FromOrder(CompareSameType(type_, Buffer(), size_, right.Buffer(), right.size_,
                                     case_insensitive, prefix_length));
  }
  // for_comparison is true, so a text compared with a date is converted to the date type: a STRING
  // compared with a DATE is parsed as a date.
  const BaseDataType common = CommonType(type_, right.type_, true);
  if (common == bdtUnknown) {
    RaiseEngineErrorFmt(native_error::kIncompatibleCompareTypes,
                        "Cannot compare Incompatible DataTypes: '%s' and '%s'",
                        {DataTypeName(type_), DataTypeName(right.type_)});
  }
  TABSValueBuffer left_converted;
  TABSValueBuffer right_converted;
  const uint8_t* left_bytes = Buffer();
  int32_t left_size = size_;
  const uint8_t* right_bytes = right.Buffer();
  int32_t right_size = right.size_;
  // Only an operand whose type differs from the common type is converted, into a local buffer that
  // lives until the end of this call. The other operand keeps its stored bytes.
  if (type_ != common) {
    ConvertBuffer(left_bytes, left_size, type_, common, left_converted);
    left_bytes = left_converted.Data();
    left_size = left_converted.Size();
  }
  if (right.type_ != common) {
    ConvertBuffer(right_bytes, right_size, right.type_, common, right_converted);
    right_bytes = right_converted.Data();
    right_size = right_converted.Size();
  }
  // A conversion that yields no bytes cannot be compared and is reported as a null operand.
  if (left_size == 0 || right_size == 0) {
    RaiseEngineError(native_error::kCompareOperandIsNull, "Value is Null");
  }
  return FromOrder(CompareSameType(common, left_bytes, left_size, right_bytes, right_size,
                                   case_insensitive, prefix_length));
}

}  // namespace tabshift
