// Random cells, widths and terminal facts through the table layout; checks
// the frame, the line widths and that splitting loses nothing. A cell may
// take the whole input (scripts/fuzz allows a megabyte), so every check
// here is linear in it, and tables whose text would be much longer than
// the input are split but not rendered.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "results_table.h"
#include "table/layout.h"
#include "table_text.h"
#include "unicode.h"

namespace tipwell {
namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string without_spaces(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ') out += c;
  }
  return out;
}

// Splitting drops only spaces, keeps the order, and makes no line wider
// than the width unless the line is one character that is wider itself.
void check_split(std::string_view line, size_t width) {
  const std::vector<std::string> pieces = split_cell_line(line, width, ' ');
  std::string joined;
  for (const std::string& piece : pieces) {
    joined += piece;
    if (display_width(piece) > width) {
      size_t length;
      decode_utf8_at(piece, 0, &length);
      check(length == piece.size());
    }
  }
  check(without_spaces(joined) == without_spaces(line));
}

void check_frame(const ConsoleTable& table, const std::vector<std::string>& lines) {
  using P = StylePosition;
  check(lines.size() >= 2);
  check(starts_with(lines.front(), table.style(P::TopLeft)));
  check(ends_with(lines.front(), table.style(P::TopRight)));
  check(starts_with(lines.back(), table.style(P::BottomLeft)));
  check(ends_with(lines.back(), table.style(P::BottomRight)));
  for (const std::string& line : lines) {
    check(starts_with(line, table.style(P::LeftEdge)) ||
          starts_with(line, table.style(P::HeaderLeft)) ||
          starts_with(line, table.style(P::RowLeft)) ||
          starts_with(line, table.style(P::TopLeft)) ||
          starts_with(line, table.style(P::BottomLeft)));
    check(ends_with(line, table.style(P::RightEdge)) ||
          ends_with(line, table.style(P::HeaderRight)) ||
          ends_with(line, table.style(P::RowRight)) || ends_with(line, table.style(P::TopRight)) ||
          ends_with(line, table.style(P::BottomRight)));
  }
}

// Every line of an unstyled table is as wide as the frame when no content
// width is so small that a wide character overflows it.
void check_widths(const ConsoleTable& table, std::optional<uint16_t> width) {
  const std::vector<uint16_t> widths = fit_column_widths(table, width);
  size_t total = 1 + 1 + (widths.empty() ? 0 : widths.size() - 1);
  bool overflow_possible = false;
  for (const uint16_t w : widths) {
    total += size_t{w} + 2;
    overflow_possible = overflow_possible || w < 2;
  }
  for (const TableColumn& column : table.columns()) {
    // A natural column is as wide as its widest line (at most 65535).
    overflow_possible = overflow_possible || column.widest_line == 65535;
  }
  if (width && overflow_possible) return;
  for (const std::string& line : render_table(table, TerminalFacts{false, width})) {
    check(display_width(line) == total);
  }
}

// Every content line of a table is as wide as its frame, and a row is as
// high as its tallest cell, so a table's text can be far longer than its
// cells (a column 65535 wide beside a cell of many lines). An upper bound
// of that length: no cell line splits into more pieces than it has bytes,
// and no character of a line takes more than 3 bytes but the cells' own.
size_t text_bound(const ConsoleTable& table, const std::vector<uint16_t>& widths) {
  size_t columns = 2 + widths.size();
  for (const uint16_t w : widths) columns += size_t{w} + 2;
  // The frame's characters, then a colour and a weight around each cell.
  const size_t line_bytes = 3 * columns + 32 * widths.size();
  size_t lines = 3 + (table.rows().empty() ? 0 : table.rows().size() - 1);
  size_t cell_bytes = 0;
  const auto add_row = [&](const TableRow& row) {
    size_t height = 1;
    for (const TableCell& cell : row) {
      size_t pieces = 0;
      for_each_line(cell.text(), [&](std::string_view line) {
        pieces += 1 + line.size();
        cell_bytes += line.size();
      });
      height = std::max(height, pieces);
    }
    lines += height;
  };
  if (table.header()) add_row(*table.header());
  for (const TableRow& row : table.rows()) add_row(row);
  return lines * line_bytes + cell_bytes;
}

// Tables whose text could pass this are not rendered: each input then
// costs time in proportion to its size, up to the longest (1 MiB).
constexpr size_t kMaxText = size_t{16} << 20;

}  // namespace
}  // namespace tipwell

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tipwell;
  FuzzedDataProvider input(data, size);
  ConsoleTable table;
  if (input.ConsumeBool()) {
    table.load_style("││──╞═╪╡┆╌┼├┤┬┴┌┐└┘");
    table.overlay_style("               ╭╮╰╯");
  }
  const bool fitted = input.ConsumeBool();
  table.set_width_mode(fitted ? WidthMode::Fitted : WidthMode::Natural);
  const bool styled = input.ConsumeBool();
  std::optional<uint16_t> width;
  if (input.ConsumeBool()) width = input.ConsumeIntegralInRange<uint16_t>(0, 300);

  const auto cells = [&](size_t count) {
    TableRow row;
    for (size_t i = 0; i < count; ++i) {
      // Up to all that is left: a cell can be one word of a megabyte.
      const std::string text = input.ConsumeRandomLengthString();
      CellStyle style;
      style.bold = input.ConsumeBool();
      if (input.ConsumeBool()) style.foreground = input.ConsumeIntegral<uint8_t>();
      row.emplace_back(styled ? terminal_safe_text(text) : text, style);
      if (styled) {
        // What reaches a terminal holds no control but the line feed, and
        // no bidirectional formatting character.
        const std::string shown = terminal_safe_text(text);
        check(is_valid_utf8(shown));
        for (size_t pos = 0; pos < shown.size();) {
          size_t length;
          const char32_t c = decode_utf8_at(shown, pos, &length);
          check(c == '\n' || (c >= 0x20 && c != 0x7F && (c < 0x80 || c > 0x9F)));
          check((c < 0x202A || c > 0x202E) && (c < 0x2066 || c > 0x2069));
          pos += length;
        }
      }
    }
    return row;
  };
  table.set_header(cells(input.ConsumeIntegralInRange<size_t>(0, 3)));
  const size_t rows = input.ConsumeIntegralInRange<size_t>(0, 6);
  for (size_t r = 0; r < rows; ++r) {
    table.add_row(cells(input.ConsumeIntegralInRange<size_t>(0, 4)));
  }

  const uint16_t split_width = input.ConsumeIntegralInRange<uint16_t>(0, 40);
  const auto check_row = [&](const TableRow& row) {
    for (const TableCell& cell : row) {
      for_each_line(cell.text(), [&](std::string_view line) { check_split(line, split_width); });
    }
  };
  if (table.header()) check_row(*table.header());
  for (const TableRow& row : table.rows()) check_row(row);

  const std::optional<uint16_t> available = fitted ? width : std::nullopt;
  if (text_bound(table, fit_column_widths(table, available)) > kMaxText) return 0;
  const std::vector<std::string> lines = render_table(table, TerminalFacts{styled, width});
  check_frame(table, lines);
  check_widths(table, available);
  return 0;
}
