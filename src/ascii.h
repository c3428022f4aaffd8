// Byte-wise helpers for ASCII text: case folding, comparing without case,
// splitting at one byte. Bytes outside ASCII pass through unchanged.
#ifndef TIPWELL_ASCII_H_
#define TIPWELL_ASCII_H_

#include <cstddef>
#include <string_view>
#include <vector>

namespace tipwell {

// The byte with an ASCII capital made small; every other byte as it is.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` equals `lowercase` (already in lowercase) once its ASCII
// capitals are made small.
constexpr bool equals_ignoring_ascii_case(std::string_view text, std::string_view lowercase) {
  if (text.size() != lowercase.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lowercase[i]) return false;
  }
  return true;
}

// The parts of `text` between the `separator` bytes: one more part than
// there are separators, empty ones included ("" gives one empty part).
inline std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace tipwell

#endif  // TIPWELL_ASCII_H_
