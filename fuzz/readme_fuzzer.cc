// Hostile README text: any bytes must give an answer quickly and never
// crash, and every link filed must come from the text and point at an
// accepted host.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link_pattern.h"
#include "platforms.h"
#include "readme_scan.h"
#include "url_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Matches come in order, do not overlap and stay inside the text.
  size_t previous_end = 0;
  for (std::optional<tipwell::LinkMatch> m = tipwell::find_link(bytes, 0); m;
       m = tipwell::find_link(bytes, m->end)) {
    if (m->begin < previous_end || m->begin >= m->end || m->end > bytes.size()) {
      __builtin_trap();
    }
    if (!bytes.substr(m->begin).starts_with("http")) __builtin_trap();
    previous_end = m->end;
  }

  size_t searched_from = 0;
  tipwell::for_each_readme_link(bytes, [&](std::string_view link) {
    // In text order, each one a piece of the text.
    const size_t at = bytes.find(link, searched_from);
    if (at == std::string_view::npos) __builtin_trap();
    searched_from = at + 1;
    if (link.empty() || link.back() == ')' || link.back() == '.') __builtin_trap();
    // Trimming never reaches into the host of a filed link.
    const std::optional<std::string> host = tipwell::url_host(link);
    if (!host || !tipwell::is_readme_link_host(*host)) __builtin_trap();
  });
  return 0;
}
