// UTF-8 decoding and the few Unicode properties tipwell asks about.
#ifndef TIPWELL_UNICODE_H_
#define TIPWELL_UNICODE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tipwell {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the character at text[pos]. Returns the code point and sets
// *length to the bytes it took; a maximal invalid subsequence gives U+FFFD
// with its own length (at least 1). pos < text.size().
char32_t decode_utf8_at(std::string_view text, size_t pos, size_t* length);

// Whether decode_utf8_at gave `c` for an invalid sequence at text[pos]:
// U+FFFD standing in for bytes that are not UTF-8, not a real U+FFFD.
inline bool is_invalid_sequence(std::string_view text, size_t pos, char32_t c) {
  return c == kReplacementCharacter && text.substr(pos, 3) != "\xEF\xBF\xBD";
}

bool is_valid_utf8(std::string_view text);

// Each maximal invalid subsequence becomes U+FFFD; never fails.
std::string decode_utf8_lossy(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);

// A word character of Unicode regular expressions: Alphabetic, a mark
// (Mn, Mc, Me), a decimal digit (Nd), connector punctuation (Pc) or a join
// control.
bool is_word_character(char32_t c);

}  // namespace tipwell

#endif  // TIPWELL_UNICODE_H_
