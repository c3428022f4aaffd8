// The console table: its model, the column widths (natural or fitted to a
// terminal), the splitting of long cell lines and the frame.
#ifndef TIPWELL_TABLE_LAYOUT_H_
#define TIPWELL_TABLE_LAYOUT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "parallel_for.h"
#include "table/terminal.h"

namespace tipwell {

// The width of a UTF-8 text in terminal columns: 0 for C0 and C1 controls
// and DEL, 1 for printable ASCII; above that 0 for marks (Mn, Me), format
// characters (Cf but the soft hyphen) and the Hangul medial and final jamo,
// 2 for East Asian Wide and Fullwidth, 1 for the rest. An invalid sequence
// counts as U+FFFD.
size_t display_width(std::string_view text);

// Calls `take` with each line of `text`, the parts between its line feeds
// (an empty text is one empty line).
template <typename Take>
void for_each_line(std::string_view text, Take&& take) {
  for (size_t start = 0;;) {
    const size_t feed = text.find('\n', start);
    take(text.substr(start, feed - start));
    if (feed == std::string_view::npos) return;
    start = feed + 1;
  }
}

// One cell: its text, a line between each two line feeds, and its style.
// The text is the cell's own, or, in a cell made by `viewing`, text that
// the caller keeps as it is for as long as the cell is used. It is kept
// whole, its lines found when they are needed: a list of lines per cell
// took 2.7 MB more of the peak on 100,000 projects' READMEs.
class TableCell {
 public:
  TableCell(std::string_view text, CellStyle cell_style = {})
      : TableCell(std::string(text), cell_style) {}
  TableCell(const char* text, CellStyle cell_style = {})
      : TableCell(std::string(text), cell_style) {}
  TableCell(std::string&& text, CellStyle cell_style = {})
      : style(cell_style), text_(std::move(text)) {}
  // A cell of another's text, not a copy: copies of the register's names
  // and links took 1.7 MB more of the peak on 100,000 projects' READMEs,
  // 20 MB more on 2,000 manifests of 100 links each.
  static TableCell viewing(std::string_view text, CellStyle cell_style = {}) {
    return TableCell(std::in_place_type<std::string_view>, text, cell_style);
  }

  std::string_view text() const {
    if (const auto* own = std::get_if<std::string>(&text_)) return *own;
    return std::get<std::string_view>(text_);
  }

  CellStyle style;

 private:
  TableCell(std::in_place_type_t<std::string_view> view, std::string_view text,
            CellStyle cell_style)
      : style(cell_style), text_(view, text) {}

  std::variant<std::string, std::string_view> text_;
};
using TableRow = std::vector<TableCell>;

struct TableColumn {
  size_t index = 0;
  uint16_t left_margin = 1;
  uint16_t right_margin = 1;
  // The widest line of any cell in this column, header included; a line
  // wider than 65535 counts as 65535.
  uint16_t widest_line = 0;
};

enum class WidthMode { Natural, Fitted };

// The 19 style positions, in their fixed order.
enum class StylePosition {
  LeftEdge,
  RightEdge,
  TopEdge,
  BottomEdge,
  HeaderLeft,
  HeaderLine,
  HeaderJunction,
  HeaderRight,
  ColumnSeparator,
  RowLine,
  RowJunction,
  RowLeft,
  RowRight,
  TopJunction,
  BottomJunction,
  TopLeft,
  TopRight,
  BottomLeft,
  BottomRight,
};
constexpr size_t kStylePositions = 19;

class ConsoleTable {
 public:
  // Natural width, no header, no rows, no columns, the plain style
  // "||--+==+|-+||++++++".
  ConsoleTable();

  // The n-th character of `style` (UTF-8) goes to position n; characters
  // past the 19th are ignored, positions past the string's end stay.
  void load_style(std::string_view style);
  // Like load_style, but a space leaves its position as it was.
  void overlay_style(std::string_view style);
  void set_width_mode(WidthMode mode) { width_mode_ = mode; }
  // Both grow the columns to the row's cell count and their widest lines.
  void set_header(TableRow header);
  void add_row(TableRow row);
  // Takes the other table's rows after these, growing the columns as if
  // each had been added here (its header and style are not looked at).
  void append_rows(ConsoleTable&& other);
  // Room for this many rows, so that rows appended in parts move once.
  void reserve_rows(size_t count) { rows_.reserve(count); }
  // Hands the rows over and leaves none (the columns stay as they are).
  std::vector<TableRow> take_rows() { return std::exchange(rows_, {}); }

  // One character, UTF-8.
  const std::string& style(StylePosition position) const {
    return style_[static_cast<size_t>(position)];
  }
  WidthMode width_mode() const { return width_mode_; }
  const std::optional<TableRow>& header() const { return header_; }
  const std::vector<TableRow>& rows() const { return rows_; }
  const std::vector<TableColumn>& columns() const { return columns_; }

 private:
  void grow_columns(const TableRow& row);
  void apply_style(std::string_view style, bool keep_on_space);

  std::array<std::string, kStylePositions> style_;
  WidthMode width_mode_ = WidthMode::Natural;
  std::optional<TableRow> header_;
  std::vector<TableRow> rows_;
  std::vector<TableColumn> columns_;
};

// Each column's content width (at least 1): its widest line without an
// available width; fitted to `available` terminal columns otherwise.
std::vector<uint16_t> fit_column_widths(const ConsoleTable& table,
                                        std::optional<uint16_t> available);

// The lines that replace `line` in a column of content width `width`, cut
// at `split` (an ASCII character, which the cut drops).
std::vector<std::string> split_cell_line(std::string_view line, size_t width, char split);

// The longest front part of `word` whose width is at most `width` (control
// characters but U+0000 count 1 here), and the rest.
std::pair<std::string, std::string> split_long_word(size_t width, std::string_view word);

// Where the table goes: styled when standard output is a terminal; the
// terminal's width, used only by a fitted table.
struct TerminalFacts {
  bool styled = false;
  std::optional<uint16_t> width;
};

// The facts for standard output as it is now: the width is asked only of
// a terminal, and only for a fitted table.
TerminalFacts current_terminal_facts(WidthMode mode);

// Rows per part when a table is built in parts.
constexpr size_t kRowsPerPart = 2048;
// How many parts a table of `rows` rows takes: 1 without `parallel`.
size_t row_parts(size_t rows, const ParallelFor* parallel);
// The rows [first, second) of part `part`.
std::pair<size_t, size_t> part_rows(size_t part, size_t rows);

// When a table is rendered in pieces: about the most text a piece is
// planned for (a row is taken as its separator line and a line as long
// for each line its cells will take), and how many pieces are rendered at
// once, a window.
constexpr size_t kPieceText = size_t{1} << 19;
constexpr size_t kWindowPieces = 8;

// Hands the table's lines, each ended by a line feed, to `take` in pieces
// whose concatenation is the whole text; `take` returns false to stop, and
// nothing more is rendered or handed over then. With `parallel`, a big
// table's rows are rendered in pieces, a window of pieces at once, between
// the frame's top and its bottom; without, the text is one piece. False
// when `take` stopped it.
bool for_each_table_piece(const ConsoleTable& table, const TerminalFacts& facts,
                          const std::function<bool(std::string_view)>& take,
                          const ParallelFor* parallel = nullptr);

}  // namespace tipwell

#endif  // TIPWELL_TABLE_LAYOUT_H_
