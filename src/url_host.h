// The host of a README link, as a WHATWG URL parser reports it.
#ifndef TIPWELL_URL_HOST_H_
#define TIPWELL_URL_HOST_H_

#include <optional>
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
std::optional<std::string> url_host(std::string_view url);

}  // namespace tipwell

#endif  // TIPWELL_URL_HOST_H_
