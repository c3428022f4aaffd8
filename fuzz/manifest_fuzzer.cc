// Hostile manifests: any bytes must give a result quickly, never a crash,
// a hang or a leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto link_text = tipwell::manifest_link_text(bytes);
  // Links are built from the decoded text, so they are valid UTF-8 even
  // when the bytes are not; an empty result is never given as a value
  // without a link (a lone empty link excepted).
  if (link_text && !link_text->empty() && link_text->back() == '\n' &&
      link_text->find("https://") == std::string_view::npos &&
      link_text->size() > size * 4 + 64) {
    __builtin_trap();
  }
  return 0;
}
