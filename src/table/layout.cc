// Column widths, cell-line splitting, row formatting and the frame of the
// console table.
#include "table/layout.h"

#include <algorithm>
#include <iterator>

#include <unicode/uchar.h>

#include "icu_library.h"
#include "unicode.h"

namespace tipwell {
namespace {

constexpr size_t kMaxWidth = 65535;
constexpr std::string_view kPlainStyle = "||--+==+|-+||++++++";

uint16_t clamp_width(size_t width, size_t at_least) {
  return static_cast<uint16_t>(std::clamp(width, at_least, kMaxWidth));
}

size_t minus(size_t a, size_t b) { return a > b ? a - b : 0; }

size_t character_width(char32_t c) {
  if (c < 0x20) return 0;
  if (c < 0x7F) return 1;
  if (c < 0xA0) return 0;
  if (c == 0xAD) return 1;                   // terminals draw the soft hyphen
  if (c >= 0x1160 && c <= 0x11FF) return 0;  // jamo that join the syllable
  // Marks come before width: a combining mark in a wide block (U+302A)
  // still sits on the character before it.
  switch (general_category(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
      return 0;
    default:
      break;
  }
  switch (east_asian_width(c)) {
    case U_EA_WIDE:
    case U_EA_FULLWIDTH:
      return 2;
    default:
      return 1;
  }
}

// Cutting a word counts a control as one column: a word of controls alone
// must still make progress.
size_t cut_width(char32_t c) {
  if (c == 0) return 0;
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 1;
  return character_width(c);
}

// The front of `word` that split_long_word takes at `width`: its length in
// bytes and its display_width (in which controls count 0, though the cut
// counts them 1).
struct Front {
  size_t bytes = 0;
  size_t width = 0;
};

Front fitting_front(size_t width, std::string_view word) {
  Front front;
  size_t running = 0;
  while (front.bytes < word.size()) {
    const auto byte = static_cast<unsigned char>(word[front.bytes]);
    if (byte < 0x80) {
      const size_t w = byte == 0 ? 0 : 1;
      if (running + w > width) break;
      running += w;
      ++front.bytes;
      front.width += (byte >= 0x20 && byte < 0x7F) ? 1 : 0;
      continue;
    }
    size_t length;
    const char32_t c = decode_utf8_at(word, front.bytes, &length);
    const size_t w = cut_width(c);
    if (running + w > width) break;
    running += w;
    front.bytes += length;
    front.width += character_width(c);
  }
  return front;
}

size_t widest_line_of(const TableCell& cell) {
  size_t widest = 0;
  for_each_line(cell.text(),
                [&](std::string_view line) { widest = std::max(widest, display_width(line)); });
  return std::min(widest, kMaxWidth);
}

// The lines a cell will take in a column of content width `width`, for
// planning: a line is taken to be as wide as it has bytes.
size_t planned_lines(const TableCell& cell, uint16_t width) {
  const size_t room = std::max<size_t>(width, 1);
  size_t lines = 0;
  for_each_line(cell.text(), [&](std::string_view line) {
    lines += std::max<size_t>(1, (line.size() + room - 1) / room);
  });
  return lines;
}

// Rows are read in order, but their cells and the texts those view lie
// anywhere in memory (the register's, in name order): row `r`'s reader
// asks for the cells of the row kAhead * 2 on and for the texts of the
// row kAhead on. Rendering many-readmes' 50,000 rows spent half its time
// at each row's first read of its texts.
void fetch_ahead(const std::vector<TableRow>& rows, size_t r, size_t end) {
  constexpr size_t kAhead = 4;
  if (r + 2 * kAhead < end) __builtin_prefetch(rows[r + 2 * kAhead].data());
  if (r + kAhead < end) {
    for (const TableCell& cell : rows[r + kAhead]) __builtin_prefetch(cell.text().data());
  }
}

// Where each piece of the table's rows ends when it is rendered in
// pieces: after about kPieceText of text, a row planned as its separator
// and a line of `line_bytes` for each line its cells will take. The rows
// are planned in parts at once: their texts may lie anywhere in memory.
std::vector<size_t> plan_pieces(const ConsoleTable& table, const std::vector<uint16_t>& widths,
                                size_t line_bytes, const ParallelFor& parallel) {
  const std::vector<TableRow>& rows = table.rows();
  std::vector<size_t> planned(rows.size());
  parallel(row_parts(rows.size(), &parallel), [&](size_t part) {
    const auto [begin, end] = part_rows(part, rows.size());
    for (size_t r = begin; r < end; ++r) {
      fetch_ahead(rows, r, end);
      size_t height = 1;
      for (size_t i = 0; i < rows[r].size(); ++i) {
        height = std::max(height, planned_lines(rows[r][i], widths[i]));
      }
      planned[r] = (1 + height) * line_bytes;
    }
  });
  std::vector<size_t> ends;
  size_t text = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    text += planned[r];
    if (text >= kPieceText || r + 1 == rows.size()) {
      ends.push_back(r + 1);
      text = 0;
    }
  }
  return ends;
}

size_t full_width(const TableColumn& column, uint16_t content_width) {
  return size_t{column.left_margin} + content_width + column.right_margin;
}

// The display width of the column's data-row lines once split at
// `split_at`, as the fitted layout would show them with room `avg`.
size_t longest_split_line(const ConsoleTable& table, size_t column, size_t avg, size_t split_at) {
  size_t longest = 0;
  for (const TableRow& row : table.rows()) {
    if (column >= row.size()) continue;
    for_each_line(row[column].text(), [&](std::string_view line) {
      const size_t width = display_width(line);
      if (width <= avg) {
        longest = std::max(longest, width);
        return;
      }
      for (const std::string& piece : split_cell_line(line, split_at, ' ')) {
        longest = std::max(longest, display_width(piece));
      }
    });
  }
  return longest;
}

std::vector<uint16_t> fit_to(const ConsoleTable& table, size_t available) {
  const std::vector<TableColumn>& columns = table.columns();
  const size_t count = columns.size();
  std::vector<std::optional<uint16_t>> fixed(count);
  std::vector<uint16_t> widths(count, 1);
  if (count == 0) return widths;

  // The edges and the separators between columns, then every margin.
  size_t avail = minus(available, 2 + (count - 1));
  for (const TableColumn& column : columns) {
    avail = minus(avail, column.left_margin);
    avail = minus(avail, column.right_margin);
  }
  size_t open = count;
  const auto finish = [&] {
    for (size_t i = 0; i < count; ++i) widths[i] = fixed[i].value_or(1);
    return widths;
  };

  // Columns narrower than their share keep their natural width.
  if (avail >= open) {
    bool fixed_one = true;
    while (fixed_one && open > 0 && avail >= open) {
      fixed_one = false;
      size_t avg = avail / open;
      for (size_t i = 0; i < count; ++i) {
        if (fixed[i] || columns[i].widest_line >= avg) continue;
        fixed[i] = clamp_width(columns[i].widest_line, 1);
        avail -= columns[i].widest_line;
        --open;
        fixed_one = true;
        if (open == 0) return finish();
        avg = avail / open;
      }
    }
  }

  // Columns whose split lines would leave room to spare take the width of
  // their longest split line.
  if (open > 0) {
    size_t avg = avail / open;
    bool fixed_one = true;
    while (fixed_one) {
      fixed_one = false;
      for (size_t i = 0; i < count; ++i) {
        if (fixed[i]) continue;
        const size_t trial = std::clamp<size_t>(avg, 1, kMaxWidth);
        const size_t longest = longest_split_line(table, i, avg, trial);
        if (minus(avg, longest) < 3) continue;
        fixed[i] = clamp_width(longest, 1);
        avail = minus(avail, longest);
        --open;
        fixed_one = true;
        if (open == 0) return finish();
        avg = avail / open;
      }
    }
  }

  // The open columns share what is left, the first ones one column more.
  avail = std::max(avail, open);
  const size_t share = avail / open;
  size_t extra = avail % open;
  for (size_t i = 0; i < count; ++i) {
    if (fixed[i]) continue;
    fixed[i] = clamp_width(share + (extra > 0 ? 1 : 0), 0);
    if (extra > 0) --extra;
  }
  return finish();
}

// One column's part of every content line of a row: filled, with margins,
// styled when asked.
std::vector<std::string> format_cell(const TableCell& cell, const TableColumn& column,
                                     uint16_t content_width, bool styled) {
  std::vector<std::string> parts;
  const auto add = [&](std::string_view line, size_t width) {
    std::string part(column.left_margin, ' ');
    part += line;
    part.append(minus(content_width, width), ' ');
    part.append(column.right_margin, ' ');
    parts.push_back(styled ? apply_cell_style(part, cell.style) : std::move(part));
  };
  for_each_line(cell.text(), [&](std::string_view line) {
    const size_t width = display_width(line);
    if (width <= content_width) {
      add(line, width);
      return;
    }
    for (const std::string& piece : split_cell_line(line, content_width, ' ')) {
      add(piece, display_width(piece));
    }
  });
  return parts;
}

// The common row of a table written to a file or a pipe: one line per
// cell, each fitting its column, nothing styled. It is written straight
// into the text, with what the general way below would give; false for
// any other row, before anything is written.
bool add_plain_row(const ConsoleTable& table, const TableRow& row,
                   const std::vector<uint16_t>& widths, std::string& out) {
  const std::vector<TableColumn>& columns = table.columns();
  constexpr size_t kMaxColumns = 8;
  size_t line_widths[kMaxColumns];
  if (row.size() != columns.size() || row.size() > kMaxColumns) return false;
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i].text().find('\n') != std::string_view::npos) return false;
    line_widths[i] = display_width(row[i].text());
    if (line_widths[i] > widths[i]) return false;
  }
  out += table.style(StylePosition::LeftEdge);
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0) out += table.style(StylePosition::ColumnSeparator);
    out.append(columns[i].left_margin, ' ');
    out += row[i].text();
    out.append(widths[i] - line_widths[i], ' ');
    out.append(columns[i].right_margin, ' ');
  }
  out += table.style(StylePosition::RightEdge);
  out += '\n';
  return true;
}

// Appends the row's content lines to `out`, each ended by a line feed.
void add_row_lines(const ConsoleTable& table, const TableRow& row,
                   const std::vector<uint16_t>& widths, bool styled, std::string& out) {
  if (!styled && add_plain_row(table, row, widths, out)) return;
  const std::vector<TableColumn>& columns = table.columns();
  std::vector<std::vector<std::string>> cells(columns.size());
  size_t height = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i < row.size()) {
      cells[i] = format_cell(row[i], columns[i], widths[i], styled);
    } else {
      cells[i].emplace_back(full_width(columns[i], widths[i]), ' ');
    }
    height = std::max(height, cells[i].size());
  }
  const std::string& separator = table.style(StylePosition::ColumnSeparator);
  for (size_t k = 0; k < height; ++k) {
    out += table.style(StylePosition::LeftEdge);
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) out += separator;
      if (k < cells[i].size()) {
        out += cells[i][k];
      } else {
        out.append(full_width(columns[i], widths[i]), ' ');
      }
    }
    out += table.style(StylePosition::RightEdge);
    out += '\n';
  }
}

// A frame line across the table, ended by a line feed.
std::string rule_line(const ConsoleTable& table, const std::vector<uint16_t>& widths,
                      StylePosition left, StylePosition fill, StylePosition junction,
                      StylePosition right) {
  const std::vector<TableColumn>& columns = table.columns();
  std::string line = table.style(left);
  const std::string& piece = table.style(fill);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) line += table.style(junction);
    for (size_t n = full_width(columns[i], widths[i]); n > 0; --n) line += piece;
  }
  line += table.style(right);
  line += '\n';
  return line;
}

}  // namespace

size_t display_width(std::string_view text) {
  size_t width = 0;
  for (size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      width += (byte >= 0x20 && byte < 0x7F) ? 1 : 0;
      ++pos;
      continue;
    }
    size_t length;
    width += character_width(decode_utf8_at(text, pos, &length));
    pos += length;
  }
  return width;
}

ConsoleTable::ConsoleTable() { load_style(kPlainStyle); }

void ConsoleTable::apply_style(std::string_view style, bool keep_on_space) {
  size_t position = 0;
  for (size_t pos = 0; pos < style.size() && position < kStylePositions; ++position) {
    size_t length;
    decode_utf8_at(style, pos, &length);
    const std::string_view character = style.substr(pos, length);
    pos += length;
    if (keep_on_space && character == " ") continue;
    style_[position] = std::string(character);
  }
}

void ConsoleTable::load_style(std::string_view style) {
  apply_style(style, /*keep_on_space=*/false);
}

void ConsoleTable::overlay_style(std::string_view style) {
  apply_style(style, /*keep_on_space=*/true);
}

void ConsoleTable::grow_columns(const TableRow& row) {
  while (columns_.size() < row.size()) {
    TableColumn column;
    column.index = columns_.size();
    columns_.push_back(column);
  }
  for (size_t i = 0; i < row.size(); ++i) {
    const auto widest = static_cast<uint16_t>(widest_line_of(row[i]));
    columns_[i].widest_line = std::max(columns_[i].widest_line, widest);
  }
}

void ConsoleTable::set_header(TableRow header) {
  grow_columns(header);
  header_ = std::move(header);
}

void ConsoleTable::add_row(TableRow row) {
  grow_columns(row);
  rows_.push_back(std::move(row));
}

void ConsoleTable::append_rows(ConsoleTable&& other) {
  while (columns_.size() < other.columns_.size()) {
    TableColumn column;
    column.index = columns_.size();
    columns_.push_back(column);
  }
  for (size_t i = 0; i < other.columns_.size(); ++i) {
    columns_[i].widest_line = std::max(columns_[i].widest_line, other.columns_[i].widest_line);
  }
  if (rows_.empty() && rows_.capacity() < other.rows_.size()) {
    rows_ = std::move(other.rows_);
  } else {
    // Room grows by half at least, so that a table taken over in many
    // parts moves each row a few times, not once per part.
    const size_t wanted = rows_.size() + other.rows_.size();
    if (wanted > rows_.capacity()) rows_.reserve(std::max(wanted, rows_.capacity() * 3 / 2));
    std::move(other.rows_.begin(), other.rows_.end(), std::back_inserter(rows_));
  }
  other.rows_.clear();
}

std::vector<uint16_t> fit_column_widths(const ConsoleTable& table,
                                        std::optional<uint16_t> available) {
  if (available) return fit_to(table, *available);
  std::vector<uint16_t> widths;
  widths.reserve(table.columns().size());
  for (const TableColumn& column : table.columns()) {
    widths.push_back(std::max<uint16_t>(column.widest_line, 1));
  }
  return widths;
}

std::vector<std::string> split_cell_line(std::string_view line, size_t width, char split) {
  std::vector<std::string> out;
  // The words: the line cut at every split character, empty ones included.
  std::vector<std::string_view> words;
  for (size_t start = 0;;) {
    const size_t at = line.find(split, start);
    words.push_back(line.substr(start, at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  const size_t close_above = minus(width, 2);
  std::string current;
  size_t current_width = 0;
  const auto emit = [&] {
    out.push_back(std::move(current));
    current.clear();
    current_width = 0;
  };
  const auto close_if_full = [&] {
    if (current_width > close_above) emit();
  };

  // The width of words[i], known once it is first looked at: a long word
  // is cut into many pieces, and what is left of it is never measured
  // again, nor copied.
  size_t word_width = 0;
  size_t measured = std::string_view::npos;
  for (size_t i = 0; i < words.size();) {
    const std::string_view word = words[i];
    if (measured != i) {
      word_width = display_width(word);
      measured = i;
    }
    const size_t gap = current.empty() ? 0 : 1;
    if (current_width + word_width + gap <= width) {
      if (gap) current += split;
      current += word;
      current_width += gap + word_width;
      close_if_full();
      ++i;
      continue;
    }
    const size_t room = minus(minus(width, current_width), gap);
    if (!current.empty() && room <= 2) {
      emit();  // and the same word again, on a line of its own
      continue;
    }
    if (word_width > width) {
      const bool was_empty = current.empty();
      if (gap) current += split;
      Front front = fitting_front(room, word);
      if (was_empty && front.bytes == 0) {
        // Even a character wider than the column is placed, on its own.
        front.width = character_width(decode_utf8_at(word, 0, &front.bytes));
      }
      current += word.substr(0, front.bytes);
      emit();
      // The rest of the word is the next word. A character's width does
      // not depend on what comes before it, so the rest is as wide as the
      // word less its front.
      words[i] = word.substr(front.bytes);
      word_width -= front.width;
      continue;
    }
    emit();
    current = std::string(word);
    current_width = word_width;
    close_if_full();
    ++i;
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::pair<std::string, std::string> split_long_word(size_t width, std::string_view word) {
  const size_t taken = fitting_front(width, word).bytes;
  return {std::string(word.substr(0, taken)), std::string(word.substr(taken))};
}

TerminalFacts current_terminal_facts(WidthMode mode) {
  TerminalFacts facts;
  facts.styled = stdout_is_terminal();
  if (facts.styled && mode == WidthMode::Fitted) facts.width = terminal_width();
  return facts;
}

size_t row_parts(size_t rows, const ParallelFor* parallel) {
  return parallel != nullptr ? (rows + kRowsPerPart - 1) / kRowsPerPart : 1;
}

std::pair<size_t, size_t> part_rows(size_t part, size_t rows) {
  return {part * kRowsPerPart, std::min(rows, (part + 1) * kRowsPerPart)};
}

bool for_each_table_piece(const ConsoleTable& table, const TerminalFacts& facts,
                          const std::function<bool(std::string_view)>& take,
                          const ParallelFor* parallel) {
  const std::optional<uint16_t> available =
      table.width_mode() == WidthMode::Fitted ? facts.width : std::nullopt;
  const std::vector<uint16_t> widths = fit_column_widths(table, available);
  using P = StylePosition;
  std::string head = rule_line(table, widths, P::TopLeft, P::TopEdge, P::TopJunction, P::TopRight);
  if (table.header()) {
    add_row_lines(table, *table.header(), widths, facts.styled, head);
    head +=
        rule_line(table, widths, P::HeaderLeft, P::HeaderLine, P::HeaderJunction, P::HeaderRight);
  }
  const std::vector<TableRow>& rows = table.rows();
  const std::string row_separator =
      rule_line(table, widths, P::RowLeft, P::RowLine, P::RowJunction, P::RowRight);
  // Rows [begin, end) onto `text`. A row takes at least its separator and
  // one content line, which is about as long: room for that spares the
  // copies of a growing text.
  const auto render_rows = [&](size_t begin, size_t end, std::string& text) {
    text.reserve(text.size() + (end - begin) * 2 * row_separator.size());
    for (size_t r = begin; r < end; ++r) {
      fetch_ahead(rows, r, end);
      if (r > 0) text += row_separator;
      add_row_lines(table, rows[r], widths, facts.styled, text);
    }
  };
  std::string foot =
      rule_line(table, widths, P::BottomLeft, P::BottomEdge, P::BottomJunction, P::BottomRight);
  // Pieces planned by their rows' text, not their number: a table of
  // 3,000 rows as wide as a link of 10,000 characters (120 MB of text)
  // peaked at 121 MB in pieces of 2,048 rows, at 6 MB in these; rows of
  // 100 links each (2,000 manifests, 26 MB of text) at 72 MB planned as
  // one line each, at 37 MB as tall as they are (34 MB printing nothing).
  const std::vector<size_t> piece_ends =
      parallel != nullptr ? plan_pieces(table, widths, row_separator.size(), *parallel)
                          : std::vector<size_t>{};
  if (piece_ends.size() <= 1) {
    render_rows(0, rows.size(), head);
    head += foot;
    return take(head);
  }
  if (!take(head)) return false;
  // A row's lines depend on nothing but the row and the widths, so the
  // pieces of a window are rendered at once. Each is handed over before
  // the next window is rendered into the same texts: the text held is a
  // window's, never the whole (on 100,000 projects' READMEs, a table of
  // 23 MB peaked at 47 MB when rendered whole, 26 MB a window at a time).
  std::vector<std::string> window(std::min(piece_ends.size(), kWindowPieces));
  for (size_t first = 0; first < piece_ends.size(); first += window.size()) {
    const size_t count = std::min(window.size(), piece_ends.size() - first);
    (*parallel)(count, [&](size_t i) {
      const size_t piece = first + i;
      window[i].clear();
      render_rows(piece == 0 ? 0 : piece_ends[piece - 1], piece_ends[piece], window[i]);
    });
    for (size_t i = 0; i < count; ++i) {
      if (!take(window[i])) return false;
    }
  }
  return take(foot);
}

}  // namespace tipwell
