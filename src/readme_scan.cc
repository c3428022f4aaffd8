// STUB: replaced by the README scanner.
#include "search.h"
namespace tipwell {
std::vector<std::string> readme_links(std::string_view) { return {}; }
Result<void> scan_readmes(std::vector<std::string>, SupportLinkRegister&) { return {}; }
Result<void> scan_readmes(std::vector<std::string> p) {
  return scan_readmes(std::move(p), support_link_register());
}
}  // namespace tipwell
