// Names the cases of parameterized tests after what each case checks, so the test list reads
// like the cases and stays the same from one listing to the next (a case without a name is
// listed by a dump of its bytes, which holds addresses).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace tabshift::testing {

// Spells a value whose exact text is what the case is about: letters and digits stay as they
// are, blanks and ':' become '_', and other signs become words, so that "3.5" and "3,5" keep
// different names ("MEMORY " becomes "MEMORY_", "STRING:-3.5" becomes "STRING_minus_3_dot_5").
inline std::string Identifier(std::string_view text) {
  std::string name;
  const auto separate = [&name] {
    if (!name.empty() && name.back() != '_') name += '_';
  };
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      name += c;
      continue;
    }
    separate();
    if (c == ' ' || c == ':' || c == '_') continue;
    static constexpr std::string_view kSigns = ".,-+/=<>*'\"";
    static constexpr const char* kWords[] = {"dot", "comma", "minus", "plus",  "slash", "eq",
                                             "lt",  "gt",    "star",  "quote", "dquote"};
    const size_t sign = kSigns.find(c);
    if (sign != std::string_view::npos) {
      name += kWords[sign];
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      name += 'x';
      name += kHex[u >> 4];
      name += kHex[u & 15];
    }
    name += '_';
  }
  return name.empty() ? "Empty" : name;
}

// Turns a label such as "base type zero" into a test name such as "BaseTypeZero": only letters
// and digits survive and every word starts upper case. A name never starts with a digit, so it
// cannot be taken for the index gtest would otherwise give the case.
inline std::string CaseName(std::string_view label) {
  std::string name;
  bool word_start = true;
  for (const char c : label) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u)) {
      word_start = true;
      continue;
    }
    name += word_start ? static_cast<char>(std::toupper(u)) : c;
    word_start = false;
  }
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) name.insert(0, "Case");
  return name;
}

// A unit followed by a number, such as "Rows7" or "CodeMinus4".
inline std::string NumberName(std::string_view unit, long long value) {
  const std::string digits = std::to_string(value);
  return CaseName(std::string(unit) + (value < 0 ? "Minus" + digits.substr(1) : digits));
}

// Name generator for a suite whose case struct has a `label` member.
struct ByLabel {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return CaseName(info.param.label);
  }
};

// Name generator for a suite whose case struct says what it checks in another member.
template <auto Member>
struct ByMember {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return CaseName(info.param.*Member);
  }
};

// Name generator for a suite over a bool, naming both cases by what the flag stands for.
class ByFlag {
 public:
  ByFlag(const char* when_true, const char* when_false)
      : when_true_(when_true), when_false_(when_false) {}

  std::string operator()(const ::testing::TestParamInfo<bool>& info) const {
    return CaseName(info.param ? when_true_ : when_false_);
  }

 private:
  const char* when_true_;
  const char* when_false_;
};

// Name generator for a suite over numbers: the unit followed by the number ("Rows7").
class ByNumber {
 public:
  explicit ByNumber(const char* unit) : unit_(unit) {}

  template <class Number>
  std::string operator()(const ::testing::TestParamInfo<Number>& info) const {
    return NumberName(unit_, static_cast<long long>(info.param));
  }

 private:
  std::string unit_;
};

}  // namespace tabshift::testing
