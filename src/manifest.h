// Funding manifests: the support links a FUNDING.yml lists.
#ifndef TIPWELL_MANIFEST_H_
#define TIPWELL_MANIFEST_H_

#include <optional>
#include <string>
#include <string_view>

namespace tipwell {

// The links one manifest yields, joined by line feeds; nullopt when it
// yields none or is not valid YAML. `bytes` need not be valid UTF-8.
std::optional<std::string> manifest_link_text(std::string_view bytes);

}  // namespace tipwell

#endif  // TIPWELL_MANIFEST_H_
