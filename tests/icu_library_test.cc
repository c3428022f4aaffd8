// What is answered without ICU must be what ICU would have answered.
#include "icu_library.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "io_error.h"

namespace tipwell {
namespace {

// An error line of ASCII text is escaped without loading ICU; the escaped
// characters must still be exactly those of the classes that ICU names
// (controls, formats, separators but the space, and the rest).
TEST(IcuLibrary, AsciiEscapesAreIcusClasses) {
  const auto char_type = TIPWELL_ICU_FUNCTION(u_charType);
  const auto has_property = TIPWELL_ICU_FUNCTION(u_hasBinaryProperty);
  size_t escaped = 0;
  for (char32_t c = 0; c < 0x80; ++c) {
    // These have escapes of their own, whatever their class.
    if (std::u32string_view(U"\t\n\r\"\\'").find(c) != std::u32string_view::npos) continue;
    const std::string text(1, static_cast<char>(c));
    const auto cp = static_cast<UChar32>(c);
    bool icu_escapes = c != ' ' && has_property(cp, UCHAR_GRAPHEME_EXTEND) != 0;
    switch (char_type(cp)) {
      case U_CONTROL_CHAR:
      case U_FORMAT_CHAR:
      case U_SURROGATE:
      case U_PRIVATE_USE_CHAR:
      case U_UNASSIGNED:
      case U_LINE_SEPARATOR:
      case U_PARAGRAPH_SEPARATOR:
        icu_escapes = true;
        break;
      case U_SPACE_SEPARATOR:
        icu_escapes = c != ' ';
        break;
      default:
        break;
    }
    SCOPED_TRACE(static_cast<unsigned>(c));
    const bool rendered_escaped = render_text(text).find("\\u{") != std::string::npos;
    EXPECT_EQ(rendered_escaped, icu_escapes);
    if (rendered_escaped) ++escaped;
  }
  // The C0 controls but tab, line feed and carriage return, and DEL.
  EXPECT_EQ(escaped, 30u);
}

}  // namespace
}  // namespace tipwell
