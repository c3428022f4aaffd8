// Hostile manifests: any bytes must give an answer quickly, never a crash,
// a hang or a leak.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "manifest.h"
#include "unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> link_text = tipwell::manifest_link_text(bytes);
  // Links are built from the lossily decoded text, so they are UTF-8 even
  // when the bytes are not.
  if (link_text && !tipwell::is_valid_utf8(*link_text)) __builtin_trap();
  return 0;
}
