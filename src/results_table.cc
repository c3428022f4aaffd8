// The default command: the table of projects and their support links on
// standard output.
#include "results_table.h"

#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "byte_sink.h"
#include "results.h"
#include "unicode.h"

namespace tipwell {
namespace {

constexpr std::string_view kFullStyle = "││──╞═╪╡┆╌┼├┤┬┴┌┐└┘";
constexpr std::string_view kRoundCorners = "               ╭╮╰╯";

constexpr CellStyle kHeaderStyle{true, 11};
constexpr CellStyle kNameStyle{true, 15};
constexpr CellStyle kLinkStyle{false, 14};

bool is_unsafe_control(char32_t c) { return (c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string terminal_safe_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    size_t length;
    const char32_t c = decode_utf8_at(text, pos, &length);
    // A stray byte is replaced too: a lone 0x9B is a control sequence
    // introducer to a terminal that does not read UTF-8.
    if (is_unsafe_control(c) || c == kReplacementCharacter) {
      append_utf8(out, kReplacementCharacter);
    } else {
      out.append(text.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

Result<std::string> results_table_text(SupportLinkRegister& links, const TerminalFacts& facts) {
  ConsoleTable table;
  table.load_style(kFullStyle);
  table.overlay_style(kRoundCorners);
  table.set_width_mode(WidthMode::Fitted);
  table.set_header({TableCell("Projects", kHeaderStyle), TableCell("Support Links", kHeaderStyle)});
  const auto shown = [&](std::string_view text) {
    return facts.styled ? terminal_safe_text(text) : std::string(text);
  };
  Result<void> pass = links.for_each(
      [&](std::string_view project_name, std::string_view link_text) -> Result<void> {
        // Built in place: a braced list would copy every cell.
        TableRow row;
        row.reserve(2);
        row.emplace_back(shown(project_name), kNameStyle);
        row.emplace_back(shown(link_text), kLinkStyle);
        table.add_row(std::move(row));
        return {};
      });
  if (!pass.ok()) return pass.error();

  return render_table_text(table, facts);
}

Result<void> print_results_table(SupportLinkRegister& links) {
  const TerminalFacts facts = current_terminal_facts(WidthMode::Fitted);
  Result<std::string> text = results_table_text(links, facts);
  if (!text.ok()) return text.error();
  return write_all(STDOUT_FILENO, text.value());
}

Result<void> print_results_table() { return print_results_table(support_link_register()); }

}  // namespace tipwell
