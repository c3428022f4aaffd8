// README files: the support links in a README's text.
#ifndef TIPWELL_README_SCAN_H_
#define TIPWELL_README_SCAN_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tipwell {

// Calls `accepted` with each accepted support link of one README's text,
// trimmed, in text order. `bytes` need not be valid UTF-8.
void for_each_readme_link(std::string_view bytes,
                          const std::function<void(std::string_view link)>& accepted);
// The last of them, which is what a README files (each replaces the one
// before); it holds one link in memory, whatever the README holds.
std::optional<std::string> last_readme_link(std::string_view bytes);

}  // namespace tipwell

#endif  // TIPWELL_README_SCAN_H_
