// The link matcher on cases chosen one by one: each piece of the pattern,
// the backtracking a regex engine would do, and the Unicode word boundary.
#include "link_pattern.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tipwell {
namespace {

// Runs find_link over small texts and compares the links it cuts out with exact lists. The first
// search starts at offset 0 and each later one at the previous match's end, so matches come in
// text order without overlap, and the loop relies on a match never being empty to move on. The
// table tests pass their rows to one checking helper. The last test calls find_link directly,
// since it is about the starting offset.
std::vector<std::string> all_links(std::string_view text) {
  std::vector<std::string> links;
  for (std::optional<LinkMatch> m = find_link(text, 0); m; m = find_link(text, m->end)) {
    EXPECT_LT(m->begin, m->end);
    EXPECT_LE(m->end, text.size());
    links.emplace_back(text.substr(m->begin, m->end - m->begin));
  }
  return links;
}

std::string repeated(char c, size_t n) { return std::string(n, c); }

// An empty links list means that the text must give no match at all. Otherwise the list holds the
// full matched text of each link, in the order found.
struct MatchCase {
  const char* name;
  std::string text;
  std::vector<std::string> links;
};

void check(const std::vector<MatchCase>& cases) {
  for (const MatchCase& c : cases) {
    // The expectation below does not stop the loop, so later rows still run after a failure, and
    // the trace tells which row failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(all_links(c.text), c.links);
  }
}

TEST(LinkPattern, SchemeAndSeparator) {
  check({
      {"https", "see https://ko-fi.com/alice now", {"https://ko-fi.com/alice"}},
      {"http", "http://a.bc", {"http://a.bc"}},
      {"scheme in capitals", "HTTPS://ko-fi.com HTTP://ko-fi.com Https://ko-fi.com", {}},
      {"one slash", "https:/ko-fi.com", {}},
      {"extra s", "httpss://ko-fi.com", {}},
      {"no boundary is needed before the scheme", "xhttps://a.bc", {"https://a.bc"}},
      {"letters before http", "shttp://a.bc", {"http://a.bc"}},
      {"scheme at the very start of a second try", "https://https://a.bc", {"https://a.bc"}},
      {"failed start, later start inside its run", "https://ahttp://b.c", {"http://b.c"}},
      {"separator too close to the start", "p://a.bc ttp://a.bc", {}},
  });
}

TEST(LinkPattern, HostAndTopLevelPart) {
  check({
      {"no full stop", "https://ko-fi", {}},
      {"nothing after the full stop", "https://ko-fi.", {}},
      {"host may hold the pattern's punctuation",
       "https://u:p@a%41_b+c~d#e=f.io",
       {"https://u:p@a%41_b+c~d#e=f.io"}},
      {"a full stop can be the host", "https://..io", {"https://..io"}},
      {"a lone full stop is not enough", "https://.io", {}},
      {"two full stops", "https://a..b", {"https://a..b"}},
      {"host must not start with a slash", "https:///a.bc", {}},
      {"top-level part of six", "https://a.abcdef", {"https://a.abcdef"}},
      {"top-level part of seven", "https://a.abcdefg", {}},
      {"backtracks to an earlier full stop", "https://a.io.bcdefghij", {"https://a.io.bcdefghij"}},
      {"later full stop after a long part", "https://a.bcdefgh.io", {"https://a.bcdefgh.io"}},
      {"end of text right after the top-level part", "https://a.b", {"https://a.b"}},
      {"top-level part ends at a path",
       "https://a.com/x?y=1&z=(2)#f",
       {"https://a.com/x?y=1&z=(2)#f"}},
  });
}

TEST(LinkPattern, Www) {
  check({
      {"www as the host before the full stop", "https://www.ab", {"https://www.ab"}},
      {"www. alone", "https://www.", {}},
      {"www. then a host", "https://www.a.b", {"https://www.a.b"}},
  });
}

TEST(LinkPattern, HostLength) {
  const std::string at_most = "https://" + repeated('a', 256) + ".io";
  const std::string too_long = "https://" + repeated('a', 257) + ".io";
  const std::string www_at_most = "https://www." + repeated('a', 256) + ".io";
  const std::string www_too_long = "https://www." + repeated('a', 257) + ".io";
  // A full stop within the first 256 characters still allows a split.
  const std::string early_stop = "https://a.b" + repeated('c', 300) + ".io";
  // "bc" ends at the hyphen, which gives the boundary after a short host "a"; the path then takes
  // the hyphen, the 300 letters and ".io", with no such limit on its length.
  const std::string early_stop_tld = "https://a.bc-" + repeated('c', 300) + ".io";
  check({
      {"256 host characters", at_most, {at_most}},
      {"257 host characters", too_long, {}},
      {"256 after www.", www_at_most, {www_at_most}},
      {"257 after www.", www_too_long, {}},
      {"only a far full stop is too far", early_stop, {}},
      {"an early full stop serves", early_stop_tld, {early_stop_tld}},
  });
}

// Parentheses may stand in the top-level part but are not word characters, so "a.()" has no
// boundary anywhere, while "a.(x" has one before the x.
TEST(LinkPattern, WordBoundary) {
  check({
      {"accented letter", "https://ko-fi.com\xc3\xa9", {}},
      {"accented letter, earlier full stop serves", "https://a.b.com\xc3\xa9", {"https://a.b.com"}},
      {"combining mark", "https://ko-fi.com\xcc\x81", {}},
      {"superscript two is no decimal digit", "https://a.com\xc2\xb2", {"https://a.com"}},
      {"roman numeral is alphabetic", "https://a.com\xe2\x85\xa0", {}},
      {"connector punctuation", "https://a.com\xe2\x80\xbf", {}},
      {"zero width joiner", "https://a.com\xe2\x80\x8d", {}},
      {"spacing mark", "https://a.com\xe0\xa4\xbe", {}},
      {"underscore", "https://a.com_", {}},
      {"replacement character", "https://a.com\xef\xbf\xbd", {"https://a.com"}},
      {"hyphen", "https://a.com-x", {"https://a.com-x"}},
      {"space", "https://a.com b", {"https://a.com"}},
      {"parenthesis then letter", "https://a.b(c", {"https://a.b(c"}},
      {"opening parenthesis then letter", "https://a.(x", {"https://a.(x"}},
      {"parentheses alone", "https://a.()", {}},
      {"parentheses then end", "https://a.((", {}},
      {"parenthesis then accented letter", "https://a.)\xc3\xa9", {"https://a.)"}},
      {"parenthesis then space", "https://a.) ", {}},
  });
}

// An undecodable byte is no word character, so it gives the boundary after "com", but no path
// character either, so the link stops before it. The literals are split because a hex escape would
// otherwise take in the following b, c or f as further digits.
TEST(LinkPattern, InvalidUtf8) {
  check({
      {"invalid byte ends the link",
       "https://a.com\xff"
       "b",
       {"https://a.com"}},
      {"truncated sequence ends the link",
       "https://a.b\xe2\x82"
       "c",
       {"https://a.b"}},
      {"invalid byte in the host",
       "https://ko-\xff"
       "fi.com",
       {}},
      {"lone continuation byte", "https://a.b\x80", {"https://a.b"}},
      {"invalid bytes before the link", "\xc3\xff\xe2https://a.b", {"https://a.b"}},
  });
}

// The matcher trims nothing: a closing parenthesis or full stop after a link is a path character
// and stays in the match, while commas and whitespace end it.
TEST(LinkPattern, SuccessiveMatches) {
  check({
      {"path run swallows the next link",
       "https://a.bc/https://d.ef",
       {"https://a.bc/https://d.ef"}},
      {"space between", "https://a.bc https://d.ef", {"https://a.bc", "https://d.ef"}},
      {"markdown link and sentence end", "[x](https://ko-fi.com/a).", {"https://ko-fi.com/a)."}},
      {"line ends", "http://a.b\nhttp://c.d\r\n", {"http://a.b", "http://c.d"}},
      {"three",
       "https://a.b, https://c.d; (https://e.f)",
       {"https://a.b", "https://c.d", "https://e.f)"}},
  });
}

TEST(LinkPattern, ResumesFromAnyOffset) {
  const std::string text = "https://a.bc https://d.ef";
  // Offset 1 is past the first "h", so only the second link can match. Its position, 13, is
  // counted from the start of the text, not from the offset passed in.
  const std::optional<LinkMatch> inside = find_link(text, 1);
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->begin, 13u);
  EXPECT_EQ(inside->end, text.size());
  EXPECT_FALSE(find_link(text, 14));
  EXPECT_FALSE(find_link(text, text.size()));
  // An offset beyond the end must give no match, just like one exactly at the end.
  EXPECT_FALSE(find_link(text, text.size() + 1));
  EXPECT_FALSE(find_link("", 0));
}

}  // namespace
}  // namespace tipwell
