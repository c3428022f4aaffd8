// The README link scanner: every link in a README's text that points at a
// known donation or sponsorship host.
#include "readme_scan.h"

#include <algorithm>
#include <functional>

#include "link_pattern.h"
#include "platforms.h"
#include "url_host.h"

namespace tipwell {
namespace {

using Searcher = std::boyer_moore_horspool_searcher<std::string_view::const_iterator>;

bool is_excluded(std::string_view link) {
  // Made once: the searchers skip ahead by whole words, where a search for
  // the first character would stop at every "o" and "t".
  static const std::vector<Searcher>* const searchers = [] {
    auto* made = new std::vector<Searcher>;
    for (const std::string_view part : readme_link_exclusions()) {
      made->emplace_back(part.begin(), part.end());
    }
    return made;
  }();
  return std::any_of(searchers->begin(), searchers->end(), [&](const Searcher& searcher) {
    return std::search(link.begin(), link.end(), searcher) != link.end();
  });
}

bool is_accepted(std::string_view link) {
  // Most links point at other hosts, which their text shows at once.
  if (!host_may_be_one_of(link, readme_link_hosts())) return false;
  if (is_excluded(link)) return false;
  // README hosts are of plain ASCII labels (a test holds the table to it).
  const std::optional<std::string> host = url_host(link, HostUse::kPlainLabels);
  return host && is_readme_link_host(*host);
}

// A link at the end of a sentence or inside Markdown's parentheses ends in
// characters that belong to the text around it, not to the link.
std::string_view trim_end(std::string_view link) {
  const size_t last = link.find_last_not_of(").");
  return link.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

}  // namespace

void for_each_readme_link(std::string_view bytes,
                          const std::function<void(std::string_view link)>& accepted) {
  for (std::optional<LinkMatch> match = find_link(bytes, 0); match;
       match = find_link(bytes, match->end)) {
    const std::string_view link = bytes.substr(match->begin, match->end - match->begin);
    if (is_accepted(link)) accepted(trim_end(link));
  }
}

std::optional<std::string> last_readme_link(std::string_view bytes) {
  std::optional<std::string_view> last;
  for_each_readme_link(bytes, [&](std::string_view link) { last = link; });
  if (!last) return std::nullopt;
  return std::string(*last);
}

}  // namespace tipwell
