// Writes, as C++ initializers, the ranges of code points above ASCII that
// UTS #46 (as the host parser runs it: nontransitional) maps to ASCII or
// to nothing. Any other such code point leaves a domain with a label that
// is not plain ASCII, or with none at all; so a domain that holds one can
// never become a host of plain ASCII labels, and the host parser can tell
// so without loading ICU. Run at build time, with the ICU that the program
// is built against.
#include <cstdint>
#include <cstdio>

#include <unicode/uidna.h>
#include <unicode/utf8.h>

namespace {

// Whether UTS #46 maps `c`, after a letter (so that a combining mark has
// its base), to ASCII or to nothing. A disallowed code point comes out as
// U+FFFD, which is not ASCII.
bool maps_to_ascii(const UIDNA* idna, UChar32 c) {
  char text[8];
  int32_t length = 0;
  UBool failed = false;
  text[length++] = 'a';
  U8_APPEND(text, length, static_cast<int32_t>(sizeof text), c, failed);
  if (failed) return false;
  char out[128];
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t out_length = uidna_nameToUnicodeUTF8(
      idna, text, length, out, static_cast<int32_t>(sizeof out), &info, &status);
  if (U_FAILURE(status)) return false;
  for (int32_t i = 0; i < out_length; ++i) {
    if (static_cast<unsigned char>(out[i]) >= 0x80) return false;
  }
  return true;
}

}  // namespace

int main() {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* const idna =
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                      &status);
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "make_ascii_mappable: ICU: %s\n", u_errorName(status));
    return 1;
  }
  std::printf("// Made by tools/make_ascii_mappable.cc with ICU %s.\n", U_ICU_VERSION);
  UChar32 first = -1;
  for (UChar32 c = 0x80; c <= 0x110000; ++c) {
    const bool in = c <= 0x10FFFF && !U_IS_SURROGATE(c) && maps_to_ascii(idna, c);
    if (in && first < 0) first = c;
    if (!in && first >= 0) {
      std::printf("{0x%04X, 0x%04X},\n", static_cast<unsigned>(first),
                  static_cast<unsigned>(c - 1));
      first = -1;
    }
  }
  uidna_close(idna);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
