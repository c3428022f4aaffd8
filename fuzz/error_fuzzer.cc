// Random texts, paths and OS error numbers through the error line's
// renderings. Each rendering must be one line of valid UTF-8 with nothing
// that would not show, and reading its escapes back must give exactly the
// bytes that went in, so no two paths can ever be reported alike.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "io_error.h"
#include "unicode.h"
#include "walk_tree.h"

namespace tipwell {
namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted rendering starting at `pos` back into the bytes it shows;
// aborts on anything a rendering never holds. Leaves `pos` past the quote.
std::string unquote(const std::string& shown, size_t& pos, bool is_path) {
  check(pos < shown.size() && shown[pos] == '"');
  ++pos;
  std::string bytes;
  for (;;) {
    check(pos < shown.size());
    const char c = shown[pos++];
    if (c == '"') return bytes;
    if (c != '\\') {
      bytes += c;
      continue;
    }
    check(pos < shown.size());
    const char e = shown[pos++];
    switch (e) {
      case '"':
        bytes += '"';
        break;
      case '\\':
        bytes += '\\';
        break;
      case 't':
        bytes += '\t';
        break;
      case 'r':
        bytes += '\r';
        break;
      case 'n':
        bytes += '\n';
        break;
      case '\'':
        check(is_path);
        bytes += '\'';
        break;
      case 'x': {
        check(is_path && pos + 2 <= shown.size());
        const int high = hex_value(shown[pos]);
        const int low = hex_value(shown[pos + 1]);
        check(high >= 0 && low >= 0);
        bytes += static_cast<char>(high * 16 + low);
        pos += 2;
        break;
      }
      case 'u': {
        check(pos < shown.size() && shown[pos] == '{');
        ++pos;
        uint32_t code_point = 0;
        size_t digits = 0;
        while (pos < shown.size() && shown[pos] != '}') {
          const int digit = hex_value(shown[pos++]);
          check(digit >= 0 && ++digits <= 6);
          code_point = code_point * 16 + static_cast<uint32_t>(digit);
        }
        check(digits > 0 && pos < shown.size());
        ++pos;
        append_utf8(bytes, code_point);
        break;
      }
      default:
        check(false);
    }
  }
}

// One line, valid UTF-8, and no character below the space but none at all.
void check_shows(const std::string& shown) {
  check(is_valid_utf8(shown));
  for (const char c : shown) {
    check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  }
}

void check_round_trip(const std::string& bytes, bool is_path) {
  const std::string shown = is_path ? render_path(bytes) : render_text(bytes);
  check_shows(shown);
  size_t pos = 0;
  check(unquote(shown, pos, is_path) == bytes);
  check(pos == shown.size());
}

}  // namespace
}  // namespace tipwell

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tipwell;
  FuzzedDataProvider input(data, size);
  const int32_t code = input.ConsumeIntegral<int32_t>();
  const uint64_t depth = input.ConsumeIntegral<uint64_t>();
  const bool has_path = input.ConsumeBool();
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  // A path keeps every byte; a text is UTF-8 by the time it is shown.
  check_round_trip(bytes, /*is_path=*/true);
  check_round_trip(decode_utf8_lossy(bytes), /*is_path=*/false);

  const IoError os = IoError::os(code);
  check_shows(os.render());
  const IoError message = IoError::with_message(os.kind(), decode_utf8_lossy(bytes));
  check_shows(message.render());

  // The walk's error shows its path through the same rendering, inside
  // Some(…), so the path can be read back out of the whole line.
  const std::optional<std::string> path =
      has_path ? std::optional<std::string>(bytes) : std::nullopt;
  const std::string line =
      IoError::wrapped(os.kind(), std::make_shared<WalkError>(depth, path, os)).render();
  check_shows(line);
  const std::string::size_type some = line.find("path: Some(");
  check((some != std::string::npos) == has_path);
  if (has_path) {
    size_t pos = some + 11;
    check(unquote(line, pos, /*is_path=*/true) == bytes);
    check(line.compare(pos, 1, ")") == 0);
  }
  return 0;
}
