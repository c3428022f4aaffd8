// Every platform host of the program, in one place.
#include "platforms.h"

#include <algorithm>
#include <array>

namespace tipwell {
namespace {

constexpr std::array<ManifestKey, 9> kSingleTextKeys = {{
    {"patreon", "https://www.patreon.com/"},
    {"open_collective", "https://opencollective.com/"},
    {"ko_fi", "https://ko-fi.com/"},
    {"tidelift", "https://tidelift.com/funding/github/"},
    {"community_bridge", "https://funding.communitybridge.org/projects/"},
    {"liberapay", "https://liberapay.com/"},
    {"issuehunt", "https://issuehunt.io/r/"},
    {"otechie", "https://otechie.com/"},
    {"lfx_crowdfunding", "https://crowdfunding.lfx.linuxfoundation.org/projects/"},
}};

// The bare Buy Me a Coffee host is left out on purpose: only its www. form
// serves donation pages.
constexpr std::array<std::string_view, 11> kReadmeHosts = {
    "ko-fi.com",
    "paypal.me",
    "patreon.com",
    "www.patreon.com",
    "opencollective.com",
    "tidelift.com",
    "www.buymeacoffee.com",
    "otechie.com",
    "crowdfunding.lfx.linuxfoundation.org",
    "funding.communitybridge.org",
    "liberapay.com",
};

// Open Collective's debug pages and Tidelift's security-report page are
// not places to give money.
constexpr std::array<std::string_view, 2> kExclusions = {
    "opencollective.com/debug",
    "tidelift.com/security",
};

}  // namespace

std::span<const ManifestKey> single_text_manifest_keys() { return kSingleTextKeys; }

std::span<const std::string_view> readme_link_hosts() { return kReadmeHosts; }

bool is_readme_link_host(std::string_view host) {
  return std::find(kReadmeHosts.begin(), kReadmeHosts.end(), host) != kReadmeHosts.end();
}

std::span<const std::string_view> readme_link_exclusions() { return kExclusions; }

}  // namespace tipwell
