// UTF-8 decoding by the Unicode rule of maximal subparts, and ICU lookups.
#include "unicode.h"

#include <unicode/uchar.h>

#include "icu_library.h"

namespace tipwell {

// The lead byte fixes how many bytes follow and supplies the top bits; each following byte adds
// six. E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
char32_t decode_utf8_at(std::string_view text, size_t pos, size_t* length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  *length = 1;
  if (b0 < 0x80) return b0;
  size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0Fu;
    // The narrowed second-byte ranges refuse overlong forms after E0 and F0, and values above
    // U+10FFFF after F4.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or anything from F5 up is an invalid sequence of one byte.
    return kReplacementCharacter;
  }
  for (size_t i = 1; i <= need; ++i) {
    if (pos + i >= text.size()) return kReplacementCharacter;
    const unsigned char b = byte(pos + i);
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) {
      return kReplacementCharacter;
    }
    // The length grows only once a byte is accepted, so a byte that breaks the sequence is left
    // for the next call: E2 82 41 gives U+FFFD with length 2, and 41 is then decoded as "A".
    cp = (cp << 6) | (b & 0x3Fu);
    *length = i + 1;
  }
  return cp;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    size_t length;
    // Comparing with U+FFFD alone would reject text that really contains that character.
    if (is_invalid_sequence(text, pos, decode_utf8_at(text, pos, &length))) return false;
    pos += length;
  }
  return true;
}

// The size of `c` picks the number of bytes; the caller must pass a code point that is valid in
// UTF-8, so no surrogate and nothing above U+10FFFF.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Alternates between a valid run and one replacement. The output can outgrow the reservation,
// since a single bad byte becomes the three bytes of U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    // Copy the longest valid run at once: most text is valid.
    size_t start = pos;
    while (pos < bytes.size()) {
      if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
        ++pos;
        continue;
      }
      size_t length;
      const char32_t c = decode_utf8_at(bytes, pos, &length);
      if (is_invalid_sequence(bytes, pos, c)) break;
      pos += length;
    }
    out.append(bytes.substr(start, pos - start));
    if (pos < bytes.size()) {
      size_t length;
      // Decoded again only for the length of the bad sequence, which is at least 1, so the outer
      // loop always advances.
      decode_utf8_at(bytes, pos, &length);
      append_utf8(out, kReplacementCharacter);
      pos += length;
    }
  }
  return out;
}

bool is_word_character(char32_t c) {
  if (has_binary_property(c, UCHAR_ALPHABETIC) || has_binary_property(c, UCHAR_JOIN_CONTROL)) {
    return true;
  }
  // Reached only when neither property holds; the underscore, for one, is a word character through
  // connector punctuation.
  switch (general_category(c)) {
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

}  // namespace tipwell
