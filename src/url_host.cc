// The WHATWG host of an http or https URL made of the link pattern's
// characters: the authority's bounds, the port check, percent-decoding, the
// domain's conversion to ASCII (ICU's UTS #46) and the IPv4 parser.
#include "url_host.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <unicode/uidna.h>

#include "ascii.h"
#include "icu_library.h"
#include "out_of_memory.h"
#include "unicode.h"

namespace tipwell {
namespace {

constexpr uint32_t kMaxPort = 65535;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty, or digits (leading zeros allowed) with a value of at most 65535.
bool valid_port(std::string_view port) {
  uint32_t value = 0;
  for (const char c : port) {
    if (!is_ascii_digit(c)) return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > kMaxPort) return false;
  }
  return true;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// The code points above ASCII that UTS #46 maps to ASCII or to nothing,
// made at build time from ICU's own mapping (tools/make_ascii_mappable.cc).
constexpr CodePointRange kAsciiMappable[] = {
#include "ascii_mappable.inc"
};

bool maps_to_ascii(char32_t c) {
  const auto* const after = std::upper_bound(
      std::begin(kAsciiMappable), std::end(kAsciiMappable), c,
      [](char32_t value, const CodePointRange& range) { return value < range.first; });
  return after != std::begin(kAsciiMappable) && c <= std::prev(after)->last;
}

// Whether UTS #46 might make a host of plain ASCII labels of `domain`,
// which is not plain ASCII already. A domain of ASCII has an ACE label
// then, which it keeps or is refused for; any other code point stays as
// something other than ASCII (an ACE label once encoded) or is refused
// (bytes that are not UTF-8 among them), unless UTS #46 maps it to ASCII.
// Only the code points matter, not their order: normalization never makes
// ASCII of what the mapping left as something else.
bool may_become_plain_labels(std::string_view domain) {
  if (is_ascii(domain)) return false;
  for (size_t pos = 0, length = 0; pos < domain.size(); pos += length) {
    const char32_t c = decode_utf8_at(domain, pos, &length);
    if (c >= 0x80 && !maps_to_ascii(c)) return false;
  }
  return true;
}

// The URL Standard turns off the hyphen and DNS length checks of UTS #46;
// ICU always makes them, so their errors are ignored.
constexpr uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* uts46() {
  // Made once and never closed: ICU allows concurrent use of one instance.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = open_uts46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (status == U_MEMORY_ALLOCATION_ERROR) end_run_out_of_memory();
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

std::optional<std::string> idna_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uts46_name_to_ascii(idna, domain, out.data(),
                                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(length));
      continue;
    }
    if (status == U_MEMORY_ALLOCATION_ERROR) end_run_out_of_memory();
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
  }
}

constexpr std::array<bool, 256> make_forbidden_domain_chars() {
  std::array<bool, 256> forbidden{};
  for (size_t b = 0; b <= 0x20; ++b) forbidden[b] = true;
  forbidden[0x7F] = true;
  for (const char c : std::string_view("#%/:<>?@[\\]^|")) {
    forbidden[static_cast<unsigned char>(c)] = true;
  }
  return forbidden;
}

// C0 controls, space, DEL, and what would end or split a host.
constexpr std::array<bool, 256> kForbiddenDomainChars = make_forbidden_domain_chars();

bool is_forbidden_domain_char(char c) {
  return kForbiddenDomainChars[static_cast<unsigned char>(c)];
}

// An IPv4 number: decimal, octal after a leading "0", hexadecimal after
// "0x". Values beyond 2^32 saturate, which is enough to reject them.
std::optional<uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  constexpr uint64_t kSaturated = uint64_t{1} << 40;
  uint64_t value = 0;
  for (const char c : text) {
    const int digit = hex_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = std::min(kSaturated, value * radix + static_cast<unsigned>(digit));
  }
  return value;
}

bool ends_in_number(std::string_view domain) {
  // One empty label after a final full stop does not count.
  if (domain.ends_with('.')) domain.remove_suffix(1);
  const size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> ipv4_host(std::string_view domain) {
  std::vector<std::string_view> parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (const std::string_view part : parts) {
    const std::optional<uint64_t> number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  uint64_t address = numbers.back();
  if (address >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// The host parser for a special URL's host text (never empty here).
std::optional<std::string> parse_host(std::string_view input, HostUse use) {
  std::string decoded_bytes;
  std::string_view decoded = input;
  if (input.find('%') != std::string_view::npos) {
    decoded_bytes = percent_decode(input);
    decoded = decoded_bytes;
  }
  std::optional<std::string> domain;
  if (is_ascii(decoded) && !has_ace_label(decoded)) {
    // For such a domain UTS #46 with these options only lower-cases.
    domain.emplace(decoded);
    for (char& c : *domain) c = ascii_lower(c);
  } else if (use == HostUse::kPlainLabels && !may_become_plain_labels(decoded)) {
    return std::nullopt;
  } else {
    domain = idna_to_ascii(decode_utf8_lossy(decoded));
  }
  if (!domain || domain->empty()) return std::nullopt;
  if (std::any_of(domain->begin(), domain->end(), is_forbidden_domain_char)) return std::nullopt;
  if (ends_in_number(*domain)) return ipv4_host(*domain);
  return domain;
}

}  // namespace

bool has_ace_label(std::string_view domain) {
  for (size_t start = 0; start < domain.size();) {
    size_t end = domain.find('.', start);
    if (end == std::string_view::npos) end = domain.size();
    const std::string_view label = domain.substr(start, end - start);
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
    start = end + 1;
  }
  return false;
}

namespace {

// The host text of an http or https URL, as it stands before decoding;
// nullopt when the URL has none, or a port that is not one.
std::optional<std::string_view> host_text(std::string_view url) {
  const auto scheme_is = [&](std::string_view scheme) {
    return url.size() > scheme.size() && url[scheme.size()] == ':' &&
           equals_ignoring_ascii_case(url.substr(0, scheme.size()), scheme);
  };
  size_t pos;
  if (scheme_is("http")) {
    pos = 5;
  } else if (scheme_is("https")) {
    pos = 6;
  } else {
    return std::nullopt;
  }
  // A special scheme skips any run of slashes before the authority.
  while (pos < url.size() && (url[pos] == '/' || url[pos] == '\\')) ++pos;
  // The authority ends at the first "/", "?" or "#"; user information runs
  // up to its last "@", and the port starts at the first ":" after that.
  size_t host_begin = pos;
  size_t end = pos;
  for (; end < url.size(); ++end) {
    const char c = url[end];
    if (c == '/' || c == '?' || c == '#' || c == '\\') break;
    if (c == '@') host_begin = end + 1;
  }
  const std::string_view host_port = url.substr(host_begin, end - host_begin);
  const size_t colon = host_port.find(':');
  const std::string_view host = host_port.substr(0, colon);
  if (host.empty()) return std::nullopt;
  if (colon != std::string_view::npos && !valid_port(host_port.substr(colon + 1))) {
    return std::nullopt;
  }
  return host;
}

}  // namespace

std::optional<std::string> url_host(std::string_view url, HostUse use) {
  const std::optional<std::string_view> host = host_text(url);
  if (!host) return std::nullopt;
  return parse_host(*host, use);
}

bool host_may_be_one_of(std::string_view url, std::span<const std::string_view> hosts) {
  const std::optional<std::string_view> text = host_text(url);
  if (!text) return false;
  // Escapes and bytes beyond ASCII change in decoding and mapping: only
  // the whole parse tells what they become.
  if (!is_ascii(*text) || text->find('%') != std::string_view::npos) return true;
  // Otherwise the host is the text lower-cased, an IPv4 address, or none.
  return std::any_of(hosts.begin(), hosts.end(), [&](std::string_view host) {
    return equals_ignoring_ascii_case(*text, host);
  });
}

}  // namespace tipwell
