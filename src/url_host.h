// The host of a README link, as a WHATWG URL parser reports it.
#ifndef TIPWELL_URL_HOST_H_
#define TIPWELL_URL_HOST_H_

#include <optional>
#include <string>
#include <string_view>

namespace tipwell {

// The host of `url`, an absolute URL with the scheme "http" or "https" in
// lower case followed by "://" and then only characters of the link
// pattern's last class (so no spaces, backslashes or brackets), the way the
// WHATWG URL Standard parses it: a domain lower-cased and converted to
// ASCII (UTS #46), an IPv4 address in dotted decimal. nullopt when parsing
// fails, and for any input that does not start with such a scheme.
std::optional<std::string> url_host(std::string_view url);

}  // namespace tipwell

#endif  // TIPWELL_URL_HOST_H_
