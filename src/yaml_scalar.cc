// Scalar typing: which plain scalars are numbers, booleans or null.
#include "yaml_scalar.h"

#include <array>
#include <cstdint>
#include <limits>

#include "ascii.h"

namespace tipwell {
namespace {

// The handle of the core schema's tags, as written.
constexpr std::string_view kCoreHandle = "!!";

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// An optional "+" or "-", then one or more digits of the base, with a value
// that fits a signed 64-bit integer.
bool is_signed_integer(std::string_view text, int base) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  const uint64_t limit =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  uint64_t value = 0;
  for (char c : text) {
    const int digit = digit_value(c);
    if (digit >= base) return false;
    const auto d = static_cast<uint64_t>(digit);
    const auto b = static_cast<uint64_t>(base);
    if (value > (limit - d) / b) return false;
    value = value * b + d;
  }
  return true;
}

size_t count_decimal_digits(std::string_view text, size_t pos) {
  size_t n = 0;
  while (pos + n < text.size() && text[pos + n] >= '0' && text[pos + n] <= '9') ++n;
  return n;
}

// An optional sign, then the words inf, infinity or nan in any case, or
// digits with an optional fraction ("1", "1.", "1.5") or a point and digits
// (".5"), then an optional exponent: "e" or "E", an optional sign, digits.
bool is_decimal_float(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity") ||
      equals_ignoring_ascii_case(text, "nan")) {
    return true;
  }
  size_t pos = 0;
  const size_t whole = count_decimal_digits(text, pos);
  pos += whole;
  size_t fraction = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    fraction = count_decimal_digits(text, pos);
    pos += fraction;
  }
  if (whole + fraction == 0) return false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    const size_t exponent = count_decimal_digits(text, pos);
    if (exponent == 0) return false;
    pos += exponent;
  }
  return pos == text.size();
}

bool is_float(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kSpecial = {".inf",  ".Inf",  ".INF",  "+.inf",
                                                                "+.Inf", "+.INF", "-.inf", "-.Inf",
                                                                "-.INF", ".nan",  ".NAN",  "NaN"};
  for (std::string_view special : kSpecial) {
    if (text == special) return true;
  }
  return is_decimal_float(text);
}

bool is_null(std::string_view text) { return text == "~" || text == "null"; }

bool is_bool(std::string_view text) { return text == "true" || text == "false"; }

ScalarType plain_type(std::string_view text) {
  if (text.starts_with("0x") && is_signed_integer(text.substr(2), 16)) {
    return ScalarType::Integer;
  }
  if (text.starts_with("0o") && is_signed_integer(text.substr(2), 8)) {
    return ScalarType::Integer;
  }
  if (text.starts_with("+") && is_signed_integer(text.substr(1), 10)) {
    return ScalarType::Integer;
  }
  if (is_null(text)) return ScalarType::Null;
  if (is_bool(text)) return ScalarType::Boolean;
  if (is_signed_integer(text, 10)) return ScalarType::Integer;
  if (is_float(text)) return ScalarType::Float;
  return ScalarType::Text;
}

}  // namespace

ScalarType scalar_type(ScalarStyle style, std::optional<ScalarTag> tag, std::string_view text,
                       bool anchored) {
  if (style != ScalarStyle::Plain) return ScalarType::Text;
  if (tag) {
    if (tag->handle != kCoreHandle) return ScalarType::Text;
    const std::string_view suffix = tag->suffix;
    if (suffix == "int") {
      return is_signed_integer(text, 10) ? ScalarType::Integer : ScalarType::Invalid;
    }
    if (suffix == "float") return is_float(text) ? ScalarType::Float : ScalarType::Invalid;
    if (suffix == "bool") return is_bool(text) ? ScalarType::Boolean : ScalarType::Invalid;
    if (suffix == "null") return is_null(text) ? ScalarType::Null : ScalarType::Invalid;
    return ScalarType::Text;
  }
  // A plain scalar can only be empty when nothing was written at all.
  if (text.empty()) return anchored ? ScalarType::Text : ScalarType::Null;
  return plain_type(text);
}

}  // namespace tipwell
