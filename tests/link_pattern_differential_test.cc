// The link matcher against PCRE2 running the same pattern, with the word
// boundary spelt out as look-arounds over the Unicode word characters, on
// random strings made of the pattern's own pieces and on real READMEs.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "icu_library.h"
#include "link_pattern.h"
#include "unicode.h"

namespace tipwell {
namespace {

// Stand for a long run of host characters, and for one of the non-ASCII
// pieces, among the pieces.
constexpr const char* kLongRun = "<long run>";
constexpr const char* kNonAsciiPiece = "<non-ASCII>";

struct Span {
  size_t begin;
  size_t end;
  bool operator==(const Span&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Span& s) {
  return out << "[" << s.begin << ", " << s.end << ")";
}

// PCRE2's \b follows \w, which leaves out marks and connector punctuation;
// the look-arounds over an explicit class give the Unicode boundary.
std::string oracle_pattern() {
  const std::string word = R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}])";
  const std::string boundary =
      "(?:(?<=" + word + ")(?!" + word + ")|(?<!" + word + ")(?=" + word + "))";
  std::string pattern(kLinkPattern);
  const size_t at = pattern.find(R"(\b)");
  pattern.replace(at, 2, boundary);
  return pattern;
}

class PcreLinks {
 public:
  PcreLinks() {
    const std::string pattern = oracle_pattern();
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    if (code_ == nullptr) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(error, message, sizeof message);
      error_ = reinterpret_cast<const char*>(message);
      return;
    }
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);  // interpreted if JIT is missing
    data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
  }
  ~PcreLinks() {
    pcre2_match_data_free(data_);
    pcre2_code_free(code_);
  }
  PcreLinks(const PcreLinks&) = delete;
  PcreLinks& operator=(const PcreLinks&) = delete;

  const std::string& error() const { return error_; }

  // Successive matches in valid UTF-8 text.
  std::vector<Span> matches(std::string_view text) {
    std::vector<Span> out;
    for (size_t from = 0;;) {
      const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                 from, 0, data_, nullptr);
      if (rc == PCRE2_ERROR_NOMATCH) return out;
      if (rc < 0) {
        ADD_FAILURE() << "pcre2_match failed: " << rc;
        return out;
      }
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_);
      out.push_back({ovector[0], ovector[1]});
      from = ovector[1];  // the pattern cannot match the empty string
    }
  }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_data* data_ = nullptr;
  std::string error_;
};

std::vector<Span> matcher_spans(std::string_view text) {
  std::vector<Span> out;
  for (std::optional<LinkMatch> m = find_link(text, 0); m; m = find_link(text, m->end)) {
    out.push_back({m->begin, m->end});
  }
  return out;
}

// Compares on raw bytes: PCRE2 sees the lossily decoded text, and its
// offsets are mapped back to the bytes they came from.
void expect_same_matches(PcreLinks& pcre, std::string_view raw) {
  std::string decoded;
  std::vector<size_t> raw_offset;  // by decoded offset; npos inside a character
  decoded.reserve(raw.size());
  for (size_t pos = 0; pos < raw.size();) {
    size_t length;
    const char32_t c = decode_utf8_at(raw, pos, &length);
    const size_t before = decoded.size();
    append_utf8(decoded, c);
    raw_offset.resize(decoded.size(), std::string_view::npos);
    raw_offset[before] = pos;
    pos += length;
  }
  raw_offset.push_back(raw.size());

  std::vector<Span> expected;
  for (const Span& s : pcre.matches(decoded)) {
    expected.push_back({raw_offset[s.begin], raw_offset[s.end]});
  }
  EXPECT_EQ(matcher_spans(raw), expected) << "text: " << testing::PrintToString(std::string(raw));
}

// A random text from the pieces a link is made of and characters on both
// sides of the word boundary: half of its segments are shaped like a link
// (scheme, host, full stop, top-level part, boundary, path), so that
// matches are common and fail in every piece.
class PieceText {
 public:
  explicit PieceText(uint64_t seed) : random_(seed) {}

  std::string next() {
    std::string text;
    const size_t segments = below(4) + 1;
    for (size_t i = 0; i < segments; ++i) {
      if (below(2) == 0) {
        text += link_shaped();
      } else {
        for (size_t n = below(8) + 1; n > 0; --n) text += pick(kAnyPieces);
      }
    }
    return text;
  }

 private:
  static constexpr const char* kSchemes[] = {
      "https://", "http://", "https://",  "http://",          "xhttps://",
      "https:/",  "HTTP://", "httpss://", "https://https://", "ttp://",
  };
  static constexpr const char* kHostPieces[] = {
      "a",    "ko-fi",  "w",      "www",     "www.", ".", ".", "0",
      "Z",    "-",      "@",      ":",       "%",    "_", "+", "~",
      "#",    "=",      "io",     "abcdefg", "(",    ")", "/", kNonAsciiPiece,
      "\xff", kLongRun, kLongRun,
  };
  static constexpr const char* kTldPieces[] = {
      "a", "io", "com", "abcdef", "abcdefg", "(", ")", "0", "9", "X", ".",
  };
  // Characters on both sides of the word boundary, and invalid sequences.
  static constexpr const char* kNonAscii[] = {
      "\xc3\xa9",      // é, a letter
      "\xcc\x81",      // combining acute accent, a mark
      "\xc2\xb2",      // superscript two: a number but not Nd
      "\xe2\x85\xa0",  // Roman numeral one: Nl, Alphabetic
      "\xe2\x80\xbf",  // undertie: connector punctuation
      "\xe2\x80\x8d",  // zero width joiner
      "\xe2\x80\x8c",  // zero width non-joiner
      "\xe0\xa4\xbe",  // Devanagari vowel sign aa: a spacing mark
      "\xd9\xa3",      // Arabic-Indic digit three: Nd
      "\xef\xbf\xbd",  // the replacement character itself
      "\xff",          // invalid: never a lead byte
      "\x80",          // invalid: a lone continuation byte
      "\xe2\x82",      // invalid: a truncated sequence
      "\xf0\x9f",      // invalid: a truncated sequence
  };
  static constexpr const char* kBoundaryPieces[] = {
      "", "", " ", "_", "-", "/", ".", ")", "(", "a", "0", kNonAsciiPiece, kNonAsciiPiece,
  };
  static constexpr const char* kTailPieces[] = {
      "/", "/alice", "?a=1&b=2", "#x", "(", ")", ").", ".", "~", "%20", " ", "\n", "]", "\xff",
  };
  // clang-format off
  static constexpr const char* kAnyPieces[] = {
      "https://", "http://", "http", "https", "://", "www.", "w", ".", "..", "(", ")", "-", "@",
      ":", "%", "_", "+", "~", "#", "=", "?", "&", "/", "a", "h", "s", "t", "p", "x", "0", "io",
      "abcdefg", " ", "\n", ",", "\\", "[", "!", kNonAsciiPiece, kNonAsciiPiece, kLongRun,
  };
  // clang-format on

  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  template <size_t N>
  std::string pick(const char* const (&pieces)[N]) {
    const char* piece = pieces[below(N)];
    if (piece == kNonAsciiPiece) return kNonAscii[below(std::size(kNonAscii))];
    if (piece != kLongRun) return piece;
    // A run of host characters around the 256 limit, sometimes split by
    // a full stop.
    const size_t length = 248 + below(14);
    std::string run(length, 'a');
    if (below(4) == 0) run[below(length)] = '.';
    return run;
  }

  std::string link_shaped() {
    std::string text = pick(kSchemes);
    for (size_t n = below(3) + 1; n > 0; --n) text += pick(kHostPieces);
    text += '.';
    for (size_t n = below(3) + 1; n > 0; --n) text += pick(kTldPieces);
    text += pick(kBoundaryPieces);
    for (size_t n = below(3); n > 0; --n) text += pick(kTailPieces);
    return text;
  }

  std::mt19937_64 random_;
};

TEST(LinkPatternOracle, RandomPieces) {
  PcreLinks pcre;
  ASSERT_EQ(pcre.error(), "");
  PieceText texts(20240611);
  size_t with_matches = 0;
  for (int i = 0; i < 300000; ++i) {
    const std::string text = texts.next();
    expect_same_matches(pcre, text);
    if (find_link(text, 0)) ++with_matches;
    if (HasFailure()) break;  // one reported text is enough to debug
  }
  // The texts must exercise matches, not only misses.
  EXPECT_GT(with_matches, 50000u);
}

// PCRE2 may know an older Unicode than ICU: characters it has not heard of
// would differ in the oracle only, so they are replaced in both inputs.
std::string without_unknown_characters(std::string_view raw) {
  char version[32] = {};
  pcre2_config(PCRE2_CONFIG_UNICODE_VERSION, version);
  int major = 0, minor = 0;
  EXPECT_EQ(std::sscanf(version, "%d.%d", &major, &minor), 2) << version;
  static const auto char_age = TIPWELL_ICU_FUNCTION(u_charAge);
  std::string out;
  for (size_t pos = 0; pos < raw.size();) {
    size_t length;
    char32_t c = decode_utf8_at(raw, pos, &length);
    UVersionInfo age;
    char_age(static_cast<UChar32>(c), age);
    if (age[0] > major || (age[0] == major && age[1] > minor)) c = kReplacementCharacter;
    append_utf8(out, c);
    pos += length;
  }
  return out;
}

// The realistic corpus of installed packages, when it has been built.
std::filesystem::path corpus_root() {
  const char* dir = std::getenv("TIPWELL_BENCH_DIR");
  return std::filesystem::path(dir != nullptr ? dir : "/tmp/tipwell-bench") / "real";
}

TEST(LinkPatternOracle, RealReadmes) {
  const std::filesystem::path root = corpus_root() / "node_modules";
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) {
    GTEST_SKIP() << "no corpus at " << root << " (bench/corpus make.sh builds it)";
  }
  PcreLinks pcre;
  ASSERT_EQ(pcre.error(), "");
  size_t files = 0;
  size_t links = 0;
  auto it = std::filesystem::recursive_directory_iterator(
      root, std::filesystem::directory_options::skip_permission_denied, error);
  for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::string name = it->path().filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "readme.md" || !it->is_regular_file(error)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = without_unknown_characters(bytes.str());
    SCOPED_TRACE(it->path().string());
    const std::vector<Span> expected = pcre.matches(text);
    EXPECT_EQ(matcher_spans(text), expected);
    ++files;
    links += expected.size();
    if (HasFailure()) break;
  }
  EXPECT_GT(files, 0u);
  EXPECT_GT(links, 0u);
}

}  // namespace
}  // namespace tipwell
