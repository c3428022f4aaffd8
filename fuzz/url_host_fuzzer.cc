// The host parser on the links the README pattern can match, with hostile
// percent-encoded bytes in them: it must never crash, and a host it gives
// must be plain lower-case ASCII that parses to itself again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "url_host.h"

namespace {

// The characters the pattern lets into a link after the scheme.
constexpr std::string_view kLinkChars =
    "-abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789()@:%_+.~#?&/=";

bool is_forbidden(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b <= 0x20 || b >= 0x7F || (c >= 'A' && c <= 'Z') ||
         std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Any bytes at all: outside its contract the parser only has to be safe.
  (void)tipwell::url_host(bytes);

  // The same bytes as a link the pattern could match: the pattern's
  // characters are kept, other bytes mapped onto them.
  std::string url = size % 2 == 0 ? "https://" : "http://";
  for (const char b : bytes) {
    url += kLinkChars.find(b) != std::string_view::npos
               ? b
               : kLinkChars[static_cast<unsigned char>(b) % kLinkChars.size()];
  }
  const std::optional<std::string> host = tipwell::url_host(url);
  // Asked only for a host of plain ASCII labels, the parser gives the same
  // host where it is one, and otherwise that host or nothing.
  const std::optional<std::string> plain = tipwell::url_host(url, tipwell::HostUse::kPlainLabels);
  if (plain && plain != host) __builtin_trap();
  if (host && !tipwell::has_ace_label(*host) && plain != host) __builtin_trap();
  // The quick look at the text never rules out the domain that the parse
  // gives (an IPv4 address is not one it is asked about).
  if (host && host->find_first_not_of("0123456789.") != std::string::npos) {
    const std::string_view only[] = {*host};
    if (!tipwell::host_may_be_one_of(url, only)) __builtin_trap();
  }
  if (!host) return 0;
  if (host->empty()) __builtin_trap();
  for (const char c : *host) {
    if (is_forbidden(c)) __builtin_trap();
  }
  if (tipwell::url_host("https://" + *host) != host) __builtin_trap();
  return 0;
}
