// The default command: the table of projects and their support links on
// standard output.
#include "results_table.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>
#include <vector>

#include "byte_sink.h"
#include "results.h"
#include "unicode.h"
#include "worker_pool.h"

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

Result<std::string> results_table_text(SupportLinkRegister& links, const TerminalFacts& facts,
                                       const ParallelFor* parallel) {
  ConsoleTable table;
  table.load_style(kFullStyle);
  table.overlay_style(kRoundCorners);
  table.set_width_mode(WidthMode::Fitted);
  table.set_header({TableCell("Projects", kHeaderStyle), TableCell("Support Links", kHeaderStyle)});
  using Entry = std::pair<std::string_view, std::string_view>;
  std::vector<Entry> entries;
  Result<void> pass = links.for_each(
      [&](std::string_view project_name, std::string_view link_text) -> Result<void> {
        entries.emplace_back(project_name, link_text);
        return {};
      });
  if (!pass.ok()) return pass.error();

  // Rows built in place: a braced list would copy every cell.
  const auto add_rows = [&](ConsoleTable& into, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const auto& [project_name, link_text] = entries[i];
      TableRow row;
      row.reserve(2);
      row.emplace_back(facts.styled ? terminal_safe_text(project_name) : std::string(project_name),
                       kNameStyle);
      row.emplace_back(facts.styled ? terminal_safe_text(link_text) : std::string(link_text),
                       kLinkStyle);
      into.add_row(std::move(row));
    }
  };
  const size_t parts =
      parallel != nullptr ? (entries.size() + kRowsPerPart - 1) / kRowsPerPart : 1;
  if (parts > 1) {
    // The register does not change while the parts read it.
    std::vector<ConsoleTable> built(parts);
    (*parallel)(parts, [&](size_t part) {
      add_rows(built[part], part * kRowsPerPart,
               std::min(entries.size(), (part + 1) * kRowsPerPart));
    });
    for (ConsoleTable& part : built) table.append_rows(std::move(part));
  } else {
    add_rows(table, 0, entries.size());
  }
  return render_table_text(table, facts, parallel);
}

Result<void> print_results_table(SupportLinkRegister& links) {
  const TerminalFacts facts = current_terminal_facts(WidthMode::Fitted);
  const ParallelFor on_the_pool = [](size_t count, const std::function<void(size_t)>& job) {
    run_in_parallel(process_worker_pool(), count, job);
  };
  Result<std::string> text = results_table_text(links, facts, &on_the_pool);
  if (!text.ok()) return text.error();
  return write_all(STDOUT_FILENO, text.value());
}

Result<void> print_results_table() { return print_results_table(support_link_register()); }

}  // namespace tipwell
