// STUB: replaced by the manifest reader.
#include "search.h"
namespace tipwell {
std::optional<std::string> manifest_link_text(std::string_view) { return std::nullopt; }
Result<void> read_funding_manifests(std::vector<std::string>, SupportLinkRegister&) { return {}; }
Result<void> read_funding_manifests(std::vector<std::string> p) {
  return read_funding_manifests(std::move(p), support_link_register());
}
}  // namespace tipwell
