// The link pattern, matched without a regex engine. Every class of the
// pattern is a subset of the last one (the path class), so once a start is
// known the match ends where the run of path characters after "://" ends,
// whatever split the engine would choose; all that is left to decide is
// whether some split exists.
#include "link_pattern.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "unicode.h"

namespace tipwell {
namespace {

enum CharClass : uint8_t {
  kHostChar = 1,  // [-a-zA-Z0-9@:%._\+~#=]
  kTldChar = 2,   // [a-zA-Z0-9()]
  kPathChar = 4,  // [-a-zA-Z0-9()@:%_\+.~#?&//=]
  kAsciiWord = 8,
};

constexpr std::array<uint8_t, 256> make_classes() {
  std::array<uint8_t, 256> classes{};
  const auto add = [&](std::string_view chars, uint8_t bits) {
    for (const char c : chars) classes[static_cast<unsigned char>(c)] |= bits;
  };
  for (int c = 0; c < 128; ++c) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) classes[static_cast<size_t>(c)] = kHostChar | kTldChar | kPathChar | kAsciiWord;
  }
  add("-@:%._+~#=", kHostChar);
  add("()", kTldChar);
  add("-()@:%_+.~#?&/=", kPathChar);
  add("_", kAsciiWord);
  return classes;
}

constexpr std::array<uint8_t, 256> kClasses = make_classes();

constexpr size_t kMaxHostLength = 256;
constexpr size_t kMaxTldLength = 6;

bool has(std::string_view text, size_t pos, uint8_t bits) {
  return (kClasses[static_cast<unsigned char>(text[pos])] & bits) != 0;
}

// Whether text[pos] starts a word character; the end of the text is none.
bool word_at(std::string_view text, size_t pos) {
  if (pos >= text.size()) return false;
  if (static_cast<unsigned char>(text[pos]) < 0x80) return has(text, pos, kAsciiWord);
  size_t length;
  return is_word_character(decode_utf8_at(text, pos, &length));
}

// Whether the full stop at `dot` is followed by 1 to 6 top-level
// characters and a word boundary. The character before the boundary is
// ASCII, so only the one after it may need Unicode data.
bool tld_after(std::string_view text, size_t dot) {
  const size_t last = std::min(text.size(), dot + 1 + kMaxTldLength);
  for (size_t pos = dot + 1; pos < last && has(text, pos, kTldChar); ++pos) {
    if (has(text, pos, kAsciiWord) != word_at(text, pos + 1)) return true;
  }
  return false;
}

// Whether 1 to 256 host characters starting at `host` are followed by a full
// stop and a top-level part. With "www." in front the engine first tries
// the host after it, which allows four more characters before the full
// stop; failing that it starts at the "w", so the union of both is tried.
bool split_exists(std::string_view text, size_t host) {
  if (host >= text.size() || !has(text, host, kHostChar)) return false;
  const size_t reach = kMaxHostLength + (text.substr(host, 4) == "www." ? 4 : 0);
  const size_t last = std::min(text.size(), host + reach + 1);
  for (size_t pos = host + 1; pos < last && has(text, pos, kHostChar); ++pos) {
    if (text[pos] == '.' && tld_after(text, pos)) return true;
  }
  return false;
}

size_t path_run_end(std::string_view text, size_t pos) {
  while (pos < text.size() && has(text, pos, kPathChar)) ++pos;
  return pos;
}

// The position of the next "://" at or after `pos`, or npos. README text
// holds a colon every 150 bytes or so, so whole blocks are tested for
// the three bytes at once.
size_t find_separator(std::string_view text, size_t pos) {
  const char* const data = text.data();
#if defined(__SSE2__)
  const __m128i colon = _mm_set1_epi8(':');
  const __m128i slash = _mm_set1_epi8('/');
  for (; pos + 18 <= text.size(); pos += 16) {
    const auto load = [&](size_t at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    };
    const __m128i hits = _mm_and_si128(
        _mm_cmpeq_epi8(load(pos), colon),
        _mm_and_si128(_mm_cmpeq_epi8(load(pos + 1), slash), _mm_cmpeq_epi8(load(pos + 2), slash)));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return pos + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (pos + 3 <= text.size()) {
    const void* found = std::memchr(data + pos, ':', text.size() - pos - 2);
    if (found == nullptr) break;
    pos = static_cast<size_t>(static_cast<const char*>(found) - data);
    if (data[pos + 1] == '/' && data[pos + 2] == '/') return pos;
    ++pos;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<LinkMatch> find_link(std::string_view text, size_t from) {
  if (from > text.size()) return std::nullopt;
  // A start needs "http" before its "://"; the separators are met in the
  // order of the starts they belong to, which keeps the leftmost match.
  for (size_t sep = find_separator(text, from + 4); sep != std::string_view::npos;
       sep = find_separator(text, sep + 1)) {
    size_t begin;
    if (sep >= from + 5 && text.substr(sep - 5, 5) == "https") {
      begin = sep - 5;
    } else if (text.substr(sep - 4, 4) == "http") {
      begin = sep - 4;
    } else {
      continue;
    }
    const size_t host = sep + 3;
    if (split_exists(text, host)) return LinkMatch{begin, path_run_end(text, host)};
  }
  return std::nullopt;
}

}  // namespace tipwell
