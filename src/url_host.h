// The host of a README link, as a WHATWG URL parser reports it.
#ifndef TIPWELL_URL_HOST_H_
#define TIPWELL_URL_HOST_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tipwell {

// The host of `url` the way the WHATWG URL Standard parses it: a domain
// lower-cased and converted to ASCII (UTS #46), an IPv4 address in dotted
// decimal; nullopt when parsing fails. Made for the links the README
// pattern matches: `url` must start with the scheme "http" or "https" and
// a colon (any other input gives nullopt), and after that hold only
// characters of the pattern's last class, so no spaces, controls,
// backslashes or brackets, which the standard treats in ways not followed
// here.
//
// `use` says what the caller needs. kExact: the host itself. kPlainLabels:
// only a host whose labels are all plain ASCII (none an ACE label,
// "xn--…") matters to the caller, so for a domain that UTS #46 can only
// turn into a host with an ACE label, or into none, nullopt comes at once,
// without ICU: a domain of ASCII with an ACE label (kept as it is or
// refused), and one with a code point that UTS #46 never maps to ASCII.
// A run that meets only such hosts then never loads the library.
enum class HostUse { kExact, kPlainLabels };
std::optional<std::string> url_host(std::string_view url, HostUse use = HostUse::kExact);

// Whether the host that url_host gives for `url` may be one of `hosts`
// (lower-case domains of ASCII, none of them an IPv4 address): false only
// when it certainly is none, for either use. Looks at the URL's text
// alone, with no copy and no decoding, so that the many links to other
// hosts cost little.
bool host_may_be_one_of(std::string_view url, std::span<const std::string_view> hosts);

// Whether a label of `domain` starts with "xn--", in any case: an ACE label.
bool has_ace_label(std::string_view domain);

}  // namespace tipwell

#endif  // TIPWELL_URL_HOST_H_
