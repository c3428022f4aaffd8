// The support platforms tipwell knows: the hosts of the links the manifest
// reader builds, and the hosts a README link may point at.
#ifndef TIPWELL_PLATFORMS_H_
#define TIPWELL_PLATFORMS_H_

#include <span>
#include <string_view>

namespace tipwell {

// One manifest key that takes a single text and the prefix its link gets:
// the link is the prefix followed by the value, nothing added or escaped.
struct ManifestKey {
  std::string_view key;
  std::string_view link_prefix;
};

// Prefix of a `github` list element's link.
inline constexpr std::string_view kGithubSponsorsPrefix = "https://github.com/sponsors/";

// The nine keys of the single-text form.
std::span<const ManifestKey> single_text_manifest_keys();

// The hosts a README link is accepted on, exactly as a URL parser reports
// them (lower case, ASCII).
std::span<const std::string_view> readme_link_hosts();
bool is_readme_link_host(std::string_view host);

// A README link that holds one of these anywhere is not a support link.
std::span<const std::string_view> readme_link_exclusions();

}  // namespace tipwell

#endif  // TIPWELL_PLATFORMS_H_
