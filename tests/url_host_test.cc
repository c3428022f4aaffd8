// The host a README link's URL has: the authority's bounds, the port, the
// percent-decoding, the domain's conversion to ASCII and IPv4 addresses.
// The expected hosts agree with a browser-grade WHATWG parser, except
// where noted.
#include "url_host.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "unicode.h"

namespace tipwell {
namespace {

const std::optional<std::string> kInvalid = std::nullopt;

struct HostCase {
  std::string url;
  std::optional<std::string> host;
};

// Asked only for a host of plain labels, the parser gives the same host
// as the full one where that host is such, and otherwise that host or
// nothing.
void check_plain_labels(const std::string& url, const std::optional<std::string>& exact) {
  const std::optional<std::string> plain = url_host(url, HostUse::kPlainLabels);
  if (exact && !has_ace_label(*exact)) {
    EXPECT_EQ(plain, exact);
  } else if (plain) {
    EXPECT_EQ(plain, exact);
  }
}

void check(const std::vector<HostCase>& cases) {
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_host(c.url), c.host);
    check_plain_labels(c.url, c.host);
  }
}

TEST(UrlHost, AuthorityAndUserInformation) {
  check({
      {"https://ko-fi.com/alice", "ko-fi.com"},
      {"http://ko-fi.com", "ko-fi.com"},
      {"https://KO-FI.COM/Alice", "ko-fi.com"},
      {"https://Www.Patreon.Com", "www.patreon.com"},
      {"HTTPS://ko-fi.com", "ko-fi.com"},
      {"https://user@ko-fi.com/a", "ko-fi.com"},
      {"https://user:pass@ko-fi.com", "ko-fi.com"},
      {"https://a@b@ko-fi.com", "ko-fi.com"},
      {"https://@ko-fi.com", "ko-fi.com"},
      {"https://ko-fi.com@", kInvalid},
      {"https://ko-fi.com@evil.com", "evil.com"},
      {"https://evil.com@ko-fi.com/x@y", "ko-fi.com"},
      {"https://ko-fi.com#@evil.com", "ko-fi.com"},
      {"https://ko-fi.com?@evil.com", "ko-fi.com"},
      {"https://ko-fi.com/@evil.com", "ko-fi.com"},
      {"https://ko-fi.com/path?q#f", "ko-fi.com"},
      {"http:ko-fi.com", "ko-fi.com"},
      {"https:////ko-fi.com", "ko-fi.com"},
      {"https://", kInvalid},
      {"https:///", kInvalid},
      {"ftp://ko-fi.com", kInvalid},
      {"ko-fi.com", kInvalid},
      {"", kInvalid},
  });
}

TEST(UrlHost, Port) {
  check({
      {"https://ko-fi.com:", "ko-fi.com"},
      {"https://ko-fi.com:/a", "ko-fi.com"},
      {"https://ko-fi.com:443", "ko-fi.com"},
      {"https://ko-fi.com:0", "ko-fi.com"},
      {"https://ko-fi.com:65535", "ko-fi.com"},
      {"https://ko-fi.com:65536", kInvalid},
      {"https://ko-fi.com:0000000000443", "ko-fi.com"},
      {"https://ko-fi.com:99999999999999999999", kInvalid},
      {"https://ko-fi.com:8a", kInvalid},
      {"https://ko-fi.com:80:80", kInvalid},
      {"https://ko-fi.com::", kInvalid},
      {"https://:443", kInvalid},
      {"https://user@:443", kInvalid},
  });
}

TEST(UrlHost, PercentDecoding) {
  check({
      {"https://ko%2Dfi.com", "ko-fi.com"},
      {"https://ko%2dfi.com", "ko-fi.com"},
      {"https://KO%2DFI%2ECOM", "ko-fi.com"},
      {"https://%6B%6F-fi.com", "ko-fi.com"},
      {"https://ko%2fi.com", kInvalid},
      {"https://ko%zzfi.com", kInvalid},
      {"https://ko%2", kInvalid},
      {"https://ko%", kInvalid},
      {"https://ko%25fi.com", kInvalid},
      {"https://ko%00fi.com", kInvalid},
      {"https://ko%20fi.com", kInvalid},
      {"https://ko%40fi.com", kInvalid},
      {"https://ko%3Afi.com", kInvalid},
      {"https://ko%7Cfi.com", kInvalid},
      {"https://ko%7Ffi.com", kInvalid},
  });
}

TEST(UrlHost, DomainToAscii) {
  check({
      // Full-width letters, an ideographic full stop and a soft hyphen all
      // map to a plain ASCII domain.
      {"https://%EF%BD%8B%EF%BD%8F%EF%BC%8D%EF%BD%86%EF%BD%89%EF%BC%8E%EF%BD%83%EF%BD%8F%EF%BD%8D",
       "ko-fi.com"},
      {"https://ko-fi%E3%80%82com", "ko-fi.com"},
      {"https://ko-f%C2%ADi.com", "ko-fi.com"},
      {"https://KO-F%C2%ADI.COM", "ko-fi.com"},
      {"https://ko-fi.c%C3%B6m", "ko-fi.xn--cm-fka"},
      {"https://%C3%A9.com", "xn--9ca.com"},
      {"https://%C3%89.com", "xn--9ca.com"},
      {"https://%D7%90.com", "xn--4db.com"},
      // Joiners out of context, a leading mark, ill-formed UTF-8 and the
      // replacement character fail.
      {"https://%E2%80%8Dko-fi.com", kInvalid},
      {"https://ko%E2%80%8Cfi.com", kInvalid},
      {"https://%CC%81ko-fi.com", kInvalid},
      {"https://%FF.com", kInvalid},
      {"https://%C3.com", kInvalid},
      {"https://%EF%BF%BD.com", kInvalid},
      // A label mixing directions breaks the Bidi rule, which the standard
      // asks for (some parsers skip it).
      {"https://ko-fi.com%D7%90", kInvalid},
      {"https://1%D7%90.com", kInvalid},
  });
}

TEST(UrlHost, AceLabels) {
  check({
      {"https://xn--nxasmq6b.com", "xn--nxasmq6b.com"},
      {"https://XN--NXASMQ6B.com", "xn--nxasmq6b.com"},
      {"https://xn--ko-fi.com", kInvalid},
      {"https://xn--.com", kInvalid},
      {"https://xn--a.com", kInvalid},
      // Decodes to plain ASCII, which is no valid ACE label (some parsers
      // let it through).
      {"https://xn--ko-fi-.com", kInvalid},
      // A label only starting like one is an ordinary label.
      {"https://xn-ko-fi.com", "xn-ko-fi.com"},
      {"https://axn--b.com", "axn--b.com"},
  });
}

TEST(UrlHost, DotsHyphensAndSymbols) {
  check({
      {"https://ko-fi.com.", "ko-fi.com."},
      {"https://ko-fi.com..", "ko-fi.com.."},
      {"https://.ko-fi.com", ".ko-fi.com"},
      {"https://a..b", "a..b"},
      {"https://.", "."},
      {"https://-ko-fi-.com", "-ko-fi-.com"},
      {"https://ab--cd.com", "ab--cd.com"},
      {"https://a_b(c)~d+e=f&g.com", "a_b(c)~d+e=f&g.com"},
      {"https://" + std::string(300, 'a') + ".com", std::string(300, 'a') + ".com"},
  });
}

TEST(UrlHost, EndsInANumber) {
  check({
      {"https://1.2.3.4", "1.2.3.4"},
      {"https://1.2.3.4.", "1.2.3.4"},
      {"https://0x7f.1", "127.0.0.1"},
      {"https://0X7F.1", "127.0.0.1"},
      {"https://0177.0.0.1", "127.0.0.1"},
      {"https://2130706433", "127.0.0.1"},
      {"https://4294967295", "255.255.255.255"},
      {"https://4294967296", kInvalid},
      {"https://99999999999999999999999", kInvalid},
      {"https://1.16777215", "1.255.255.255"},
      {"https://1.16777216", kInvalid},
      {"https://256.1.1.1", kInvalid},
      {"https://1.2.3.256", kInvalid},
      {"https://1.2.3.4.5", kInvalid},
      {"https://1..2", kInvalid},
      {"https://a.1", kInvalid},
      {"https://ko-fi.0x", kInvalid},
      {"https://ko-fi.09", kInvalid},
      {"https://09", kInvalid},
      {"https://0x", "0.0.0.0"},
      {"https://ko-fi.0xg", "ko-fi.0xg"},
      {"https://ko-fi.com1", "ko-fi.com1"},
      {"https://%31.%32.%33.%34", "1.2.3.4"},
  });
}

void append_percent_encoded(std::string& out, unsigned byte) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xFu];
}

// UTS #46 maps a full-width letter to its ASCII form, so writing one
// letter of a host that way must not change the host: this holds the
// plain-ASCII shortcut to what the full conversion gives.
TEST(UrlHost, FullWidthLetterGivesTheSameHost) {
  const std::string alphabet = "abcXYZ09-._~+=&()";
  std::mt19937 random(7);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<size_t> length(1, 12);
  for (int i = 0; i < 3000; ++i) {
    std::string host;
    for (size_t n = length(random); n > 0; --n) host += alphabet[pick(random)];
    const size_t letter = host.find_first_of("abcXYZ");
    if (letter == std::string::npos) continue;
    // U+FF41 is full-width "a"; U+FF21 full-width "A".
    const char c = host[letter];
    const bool lower = c >= 'a' && c <= 'z';
    const unsigned offset = static_cast<unsigned>(c - (lower ? 'a' : 'A'));
    const unsigned code = (lower ? 0xFF41u : 0xFF21u) + offset;
    std::string written = host.substr(0, letter);
    written += "%EF";
    append_percent_encoded(written, 0x80u | ((code >> 6) & 0x3Fu));
    append_percent_encoded(written, 0x80u | (code & 0x3Fu));
    written += host.substr(letter + 1);
    SCOPED_TRACE(written);
    EXPECT_EQ(url_host("https://" + written), url_host("https://" + host));
  }
}

// The UTF-8 bytes of `c`, percent-encoded.
std::string percent_encoded(char32_t c) {
  std::string text;
  append_utf8(text, c);
  std::string out;
  for (const char b : text) append_percent_encoded(out, static_cast<unsigned char>(b));
  return out;
}

// Only a domain that UTS #46 can make of plain ASCII labels goes to ICU
// when the caller wants no other: the others are refused at once.
TEST(UrlHost, PlainLabelsOnly) {
  const struct {
    std::string url;
    std::optional<std::string> plain;
  } kCases[] = {
      {"https://ko-fi.com", "ko-fi.com"},
      // Mapped to ASCII: a ligature, full-width letters, a soft hyphen.
      {"https://ko-%EF%AC%81.com", "ko-fi.com"},
      {"https://%EF%BD%8B%EF%BD%8F-fi.com", "ko-fi.com"},
      {"https://ko-f%C2%ADi.com", "ko-fi.com"},
      // Kept as letters that are not ASCII, so encoded into ACE labels.
      {"https://exampl%C3%A9.org", kInvalid},
      {"https://ko-fi.c%C3%B6m", kInvalid},
      {"https://%F0%9F%91%8D.com", kInvalid},
      // ACE labels, valid or not.
      {"https://xn----ymcbek6cvgvaq.com", kInvalid},
      {"https://XN--NXASMQ6B.com", kInvalid},
      {"https://xn--ko-fi-.com", kInvalid},
      // Not UTF-8.
      {"https://%FF.com", kInvalid},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_host(c.url, HostUse::kPlainLabels), c.plain);
  }
}

// The quick look at a URL's text says "no" only where the whole parse
// gives none of the hosts, for either use; and it says "no" to the usual
// links to other hosts.
TEST(UrlHost, HostMayBeOneOf) {
  const std::string_view hosts[] = {"ko-fi.com", "www.patreon.com"};
  const struct {
    std::string url;
    bool may;
  } kCases[] = {
      {"https://ko-fi.com/alice", true},
      {"http://KO-FI.com", true},
      {"https://me:pw@Www.Patreon.com:8080/x", true},
      {"https://ko-fi.com.:443/alice", false},   // the final dot stays
      {"https://ko-fi.com:99999/alice", false},  // no port
      {"https://github.com/ko-fi.com", false},
      {"https://ko-fi.com@github.com/", false},
      {"https://patreon.com/alice", false},
      {"https://xn--ko-fi-.com/", false},
      {"https://0x7f.1/", false},
      {"https://", false},
      {"ftp://ko-fi.com/", false},
      // Escapes and other bytes than ASCII need the whole parse.
      {"https://ko-%66i.com/", true},
      {"https://ko-%EF%AC%81.com/", true},
      {"https://exampl%C3%A9.org/", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(host_may_be_one_of(c.url, hosts), c.may);
    if (!c.may) {
      for (const HostUse use : {HostUse::kExact, HostUse::kPlainLabels}) {
        const std::optional<std::string> host = url_host(c.url, use);
        EXPECT_TRUE(!host ||
                    std::find(std::begin(hosts), std::end(hosts), *host) == std::end(hosts));
      }
    }
  }
}

// Every code point, alone in a label and beside ASCII, through the full
// conversion: wherever that gives plain ASCII labels, the parser asked
// for only those gives the same host, so the table of code points that
// map to ASCII, made at build time, leaves none out.
TEST(UrlHost, PlainLabelsOnlyMissesNoCodePoint) {
  size_t plain = 0;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string encoded = percent_encoded(c);
    for (const std::string& url :
         {"https://" + encoded + ".com", "https://ko" + encoded + "fi.com"}) {
      const std::optional<std::string> exact = url_host(url);
      if (exact && !has_ace_label(*exact)) ++plain;
      check_plain_labels(url, exact);
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "at U+" << std::hex << static_cast<uint32_t>(c);
        return;
      }
    }
  }
  // Some code points do map to ASCII.
  EXPECT_GT(plain, 1000u);
}

}  // namespace
}  // namespace tipwell
