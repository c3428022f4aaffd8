// Column widths, line splitting, character widths and the drawn frame of
// the console table, in the configuration of the results table.
#include "table/layout.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "table_text.h"

namespace tipwell {
namespace {

using Lines = std::vector<std::string>;

// Tests the console table from the bottom up: the width of a text, the cutting of words and lines
// to a width, the growth of columns as rows arrive, the fitting of columns to a terminal, and the
// finished frame. Most table tests build on results_like_table, so expected widths start from its
// headers, 8 and 13 columns wide. The streaming tests pass their own ParallelFor to
// for_each_table_piece, count the jobs it runs, and compare the joined pieces with
// render_table_text, which must give the same bytes.
const CellStyle kHeader{true, 11};
// The first member turns on bold, the second is the colour number in the escape sequence. Bold
// cells such as this one are closed by a full reset, while the colour-only link cell is closed by
// resetting just the foreground.
const CellStyle kName{true, 15};
const CellStyle kLink{false, 14};

// The results table's configuration: rounded full frame, fitted, the two
// header cells.
ConsoleTable results_like_table(const std::vector<std::pair<std::string, std::string>>& rows) {
  ConsoleTable table;
  // One character per StylePosition, in the enumerator's order. In the overlay a space leaves its
  // position alone, so the fifteen spaces keep the edges and junctions, and only the four corners
  // become round.
  table.load_style("││──╞═╪╡┆╌┼├┤┬┴┌┐└┘");
  table.overlay_style("               ╭╮╰╯");
  table.set_width_mode(WidthMode::Fitted);
  table.set_header({TableCell("Projects", kHeader), TableCell("Support Links", kHeader)});
  for (const auto& [name, links] : rows) {
    table.add_row({TableCell(name, kName), TableCell(links, kLink)});
  }
  return table;
}

// Works on whole pieces, so a box character of several bytes is repeated intact; n counts pieces,
// not bytes.
std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

struct DisplayWidthCase {
  const char* name;
  std::string text;
  size_t width;
};

TEST(DisplayWidth, Classes) {
  // Controls and nul take no column here, unlike in split_long_word, where a control counts one.
  // Bytes that do not decode count as the one-column U+FFFD. The invalid byte is written in octal
  // because a hex escape would take the b after it as another digit.
  const DisplayWidthCase cases[] = {
      {"empty", "", 0},
      {"ascii", "Support Links", 13},
      {"tab and escape", "\t\x1b", 0},
      {"nul", std::string("a\0b", 3), 2},
      {"del", "\x7f", 0},
      {"c1 next line", "\xc2\x85", 0},
      {"no-break space", "\xc2\xa0", 1},
      {"soft hyphen is shown", "\xc2\xad", 1},
      {"combining acute", "e\xcc\x81", 1},
      {"enclosing circle", "a\xe2\x83\x9d", 1},
      {"zero width space (Cf)", "\xe2\x80\x8b", 0},
      {"hangul leading jamo wide", "\xe1\x84\x80", 2},
      {"hangul medial jamo", "\xe1\x85\xa0", 0},
      {"hangul final jamo end", "\xe1\x87\xbf", 0},
      {"ideographic space", "\xe3\x80\x80", 2},
      {"ideographic comma", "\xe3\x80\x81", 2},
      {"wide block mark U+302A", "\xe3\x80\xaa", 0},
      {"han", "\xe6\xbc\xa2\xe5\xad\x97", 4},
      {"yi syllable", "\xea\x92\x8c", 2},
      {"fullwidth exclamation", "\xef\xbc\x81", 2},
      {"halfwidth ideographic full stop", "\xef\xbd\xa1", 1},
      {"box drawing (ambiguous)", "╭─┆╯", 4},
      {"emoji", "\xf0\x9f\x98\x80", 2},
      {"moai U+1F5FF", "\xf0\x9f\x97\xbf", 2},
      {"after emoticons U+1F650", "\xf0\x9f\x99\x90", 1},
      {"replacement char", "\xef\xbf\xbd", 1},
      {"invalid byte counts as U+FFFD", "a\377b", 3},
      {"truncated sequence is one U+FFFD", "\xe2\x94", 1},
  };
  for (const DisplayWidthCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(display_width(c.text), c.width);
  }
}

struct SplitWordCase {
  const char* name;
  size_t width;
  std::string word;
  std::string front;
  std::string rest;
};

TEST(SplitLongWord, FrontThatFits) {
  // Front and rest together are always the whole word. At width 3 the first wide character takes
  // two columns and the second needs two more, so it goes to the rest even though one column is
  // free. Characters of width zero still join a full front, which keeps a combining mark with its
  // letter. An empty front is a valid answer when nothing fits.
  const SplitWordCase cases[] = {
      {"ascii", 3, "abcdef", "abc", "def"},
      {"no room", 0, "abc", "", "abc"},
      {"whole word fits", 9, "abc", "abc", ""},
      {"wide stops at the first that does not fit", 3, "漢字", "漢", "字"},
      {"wide exact", 4, "漢字", "漢字", ""},
      {"wide wider than the room", 1, "漢", "", "漢"},
      {"controls count one", 2, "\x01\x02\x03", "\x01\x02", "\x03"},
      {"del and c1 count one", 2, "\177\302\205a", "\x7f\xc2\x85", "a"},
      {"nul counts zero", 1, std::string("\0\0a\0b", 5), std::string("\0\0a\0", 4), "b"},
      {"combining mark rides along", 1, "e\xcc\x81x", "e\xcc\x81", "x"},
  };
  for (const SplitWordCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [front, rest] = split_long_word(c.width, c.word);
    EXPECT_EQ(front, c.front);
    EXPECT_EQ(rest, c.rest);
  }
}

struct SplitLineCase {
  const char* name;
  std::string line;
  size_t width;
  Lines lines;
};

TEST(SplitCellLine, AtSpaces) {
  // A word longer than a whole line is cut into the room left, while one that would fit a line of
  // its own moves there uncut: at 6, "abcdefgh" gives "abc" to the line of "ab", but "defg" after
  // "abc" starts a new line. When not even one character fits, one is placed anyway, so widths 0
  // and 1 still make progress and end. Empty text gives no line at all.
  const SplitLineCase cases[] = {
      {"seven words at 21",
       "one two three four five six seven",
       21,
       {"one two three four", "five six seven"}},
      {"seven words at 15",
       "one two three four five six seven",
       15,
       {"one two three", "four five six", "seven"}},
      {"three spaces make four empty words and no line", "   ", 2, {}},
      {"empty line", "", 3, {}},
      {"a long word is cut", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"a long word starts after a short one", "ab abcdefgh", 6, {"ab abc", "defgh"}},
      {"a line is closed within two of the width", "abcd ef", 5, {"abcd", "ef"}},
      {"two words fill the line exactly", "ab cd", 5, {"ab cd"}},
      {"little room left: the word starts a new line", "abc defg", 6, {"abc", "defg"}},
      {"a word that fits a line of its own", "a bcdefgh", 8, {"a", "bcdefgh"}},
      {"a leading space is dropped", " ab", 5, {"ab"}},
      {"inner double space is kept", "ab  cd", 10, {"ab  cd"}},
      {"a wide character is placed even when wider", "漢字", 1, {"漢", "字"}},
      {"controls are cut as one column each",
       "\001\002\003\004abcdef",
       4,
       {"\x01\x02\x03\x04", "abcd", "ef"}},
      {"no width at all still ends", "ab", 0, {"a", "b"}},
      {"carriage return is no split point", "ab\rcd ef", 4, {"ab\rcd", "ef"}},
  };
  for (const SplitLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_cell_line(c.line, c.width, ' '), c.lines);
  }
}

Lines lines_of(std::string_view text) {
  Lines lines;
  for_each_line(text, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

TEST(TableCell, LinesAtLineFeeds) {
  EXPECT_EQ(lines_of(""), Lines{""});
  EXPECT_EQ(lines_of("one"), Lines{"one"});
  // Line feeds separate lines, so n of them make n + 1 lines, the last one possibly empty. The
  // extra parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(lines_of("one\ntwo"), (Lines{"one", "two"}));
  EXPECT_EQ(lines_of("one\n"), (Lines{"one", ""}));
  EXPECT_EQ(lines_of("\n\n"), (Lines{"", "", ""}));
  EXPECT_EQ(lines_of("a\r\nb"), (Lines{"a\r", "b"}));
}

TEST(ConsoleTable, ColumnsGrowWithRows) {
  ConsoleTable table;
  EXPECT_TRUE(table.columns().empty());
  table.set_header({TableCell("Projects"), TableCell("Support Links")});
  ASSERT_EQ(table.columns().size(), 2u);
  EXPECT_EQ(table.columns()[0].widest_line, 8);
  EXPECT_EQ(table.columns()[1].widest_line, 13);
  // A cell counts by its widest line, not its total length: "beta-tools" raises the first column
  // from 8 to 10, while "x" leaves the second at its header's 13. The next row is longer than the
  // header and adds a third column.
  table.add_row({TableCell("a\nbeta-tools"), TableCell("x")});
  table.add_row({TableCell("p"), TableCell("q"), TableCell("third")});
  ASSERT_EQ(table.columns().size(), 3u);
  EXPECT_EQ(table.columns()[0].widest_line, 10);
  EXPECT_EQ(table.columns()[1].widest_line, 13);
  EXPECT_EQ(table.columns()[2].widest_line, 5);
  EXPECT_EQ(table.columns()[2].index, 2u);
  EXPECT_EQ(table.columns()[2].left_margin, 1);
  EXPECT_EQ(table.columns()[2].right_margin, 1);
  // A line wider than 65535 counts as 65535.
  table.add_row({TableCell(std::string(70000, 'x'))});
  EXPECT_EQ(table.columns()[0].widest_line, 65535);
}

// Rows taken over from another table grow the columns as if added here.
TEST(ConsoleTable, AppendedRowsGrowTheColumns) {
  ConsoleTable one;
  ConsoleTable first;
  ConsoleTable second;
  // The first two rows go to one part and the last two to the other. The second part has only two
  // columns against three, and its "ffff" is the widest text of column 0, so the merge must cope
  // with a missing column and still raise a width.
  const std::vector<std::vector<std::string>> rows = {
      {"a", "bb"}, {"ccc", "d\nwide line", "extra"}, {"e"}, {"ffff", ""}};
  for (size_t i = 0; i < rows.size(); ++i) {
    TableRow row;
    for (const std::string& text : rows[i]) row.emplace_back(std::string_view(text));
    one.add_row(row);
    (i < 2 ? first : second).add_row(row);
  }
  ConsoleTable parted;
  parted.append_rows(std::move(first));
  parted.append_rows(std::move(second));
  ASSERT_EQ(parted.columns().size(), one.columns().size());
  for (size_t i = 0; i < one.columns().size(); ++i) {
    EXPECT_EQ(parted.columns()[i].widest_line, one.columns()[i].widest_line) << i;
  }
  EXPECT_EQ(render_table(parted, TerminalFacts{false, std::nullopt}),
            render_table(one, TerminalFacts{false, std::nullopt}));
}

// `rows` projects in the results table's configuration, every row alike:
// one line, the same widths.
ConsoleTable numbered_table(size_t rows) {
  ConsoleTable table = results_like_table({});
  for (size_t i = 0; i < rows; ++i) {
    // Starting at 100000 keeps every name at seven characters for the row counts used here, so
    // pieces hold equal numbers of rows.
    const std::string name = "p" + std::to_string(100000 + i);
    table.add_row({TableCell(name, kName), TableCell("https://ko-fi.com/" + name, kLink)});
  }
  return table;
}

// What for_each_table_piece hands over, its parts of a window run
// backwards, and the most pieces it had rendered ahead of those handed
// over at any time.
struct HandedOver {
  std::vector<std::string> pieces;
  size_t most_ahead = 0;
};

HandedOver hand_over(const ConsoleTable& table, const TerminalFacts& facts) {
  HandedOver handed;
  size_t rendered = 0;
  // Running the jobs from last to first shows that the pieces come out in order without relying on
  // the order of the jobs. All run on the calling thread, so the plain counter needs no lock.
  const ParallelFor backwards = [&](size_t count, const std::function<void(size_t)>& job) {
    for (size_t i = count; i-- > 0;) {
      job(i);
      ++rendered;
    }
  };
  // Jobs before the frame's top plan the pieces; every one after renders
  // a piece of rows.
  size_t before_top = 0;
  const bool finished = for_each_table_piece(
      table, facts,
      [&](std::string_view piece) {
        // The first call hands over the frame's top, or the whole table when it is one piece; what
        // ran until then was planning and is left out of the count.
        if (handed.pieces.empty()) before_top = rendered;
        // The top is not a piece of rows, hence the minus one. With a window of w pieces rendered,
        // the first piece of rows sees w ahead, the next one w - 1.
        const size_t rows_handed = handed.pieces.empty() ? 0 : handed.pieces.size() - 1;
        handed.most_ahead = std::max(handed.most_ahead, rendered - before_top - rows_handed);
        handed.pieces.emplace_back(piece);
        return true;
      },
      &backwards);
  EXPECT_TRUE(finished);
  return handed;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string text;
  for (const std::string& piece : pieces) text += piece;
  return text;
}

// Pieces handed over as they are rendered make the text rendered whole,
// for tables around the rows of a piece and of a window, in a file and on
// a terminal: the frame's top, the pieces of rows, its bottom, and
// rendering never more than a window of pieces ahead of what was handed
// over.
TEST(ForEachTablePiece, PiecesAsTheyComeMakeTheWholeText) {
  for (const TerminalFacts& facts : {TerminalFacts{false, std::nullopt}, TerminalFacts{true, 30}}) {
    SCOPED_TRACE(facts.styled ? "terminal" : "file");
    // The rows of a piece, as a table of rows alike has them: each row
    // after the table's first comes after a separator line.
    const HandedOver big = hand_over(numbered_table(50000), facts);
    ASSERT_GT(big.pieces.size(), 4u);
    // Index 0 is the top and 1 holds the table's first row, which has no separator before it. This
    // piece starts with a separator line, and with more than four pieces it is not the last of the
    // rows, so it is full. Counting separators then counts rows, even when a cut link makes a row
    // several lines tall.
    const std::string& second = big.pieces[2];
    const std::string row_separator = second.substr(0, second.find('\n') + 1);
    size_t per_piece = 0;
    for (size_t at = second.find(row_separator); at != std::string::npos;
         at = second.find(row_separator, at + row_separator.size())) {
      ++per_piece;
    }
    // These counts sit on both sides of a full piece and a full window; the last one reaches into
    // a third window.
    for (const size_t rows :
         {size_t{1}, per_piece - 1, per_piece, per_piece + 1, kWindowPieces * per_piece,
          kWindowPieces * per_piece + 1, 2 * kWindowPieces * per_piece + 3}) {
      SCOPED_TRACE(std::to_string(rows) + " rows, " + std::to_string(per_piece) + " a piece");
      const ConsoleTable table = numbered_table(rows);
      const HandedOver handed = hand_over(table, facts);
      // Rounds up: per_piece + 1 rows make two pieces, handed over as four with the frame's top
      // and bottom. A table that fits one piece comes whole in a single call.
      const size_t pieces = (rows + per_piece - 1) / per_piece;
      EXPECT_EQ(handed.pieces.size(), pieces == 1 ? 1 : pieces + 2);
      EXPECT_LE(handed.most_ahead, kWindowPieces);
      // Not EXPECT_EQ: a failure would print megabytes.
      EXPECT_TRUE(joined(handed.pieces) == render_table_text(table, facts));
    }
  }
}

// A piece holds about as much text whatever its rows: rows as wide as a
// link of 3,000 characters, rows as tall as a cell of 60 links, and on a
// terminal of 40 columns rows as tall as that link cut to fit.
TEST(ForEachTablePiece, WideAndTallRowsMakeSmallerPieces) {
  std::string many_links;
  for (int i = 0; i < 60; ++i) {
    many_links += "https://ko-fi.com/project-number-" + std::to_string(i) + "\n";
  }
  // In the wide case the separator lines weigh more than the link: the link is 3,018 characters,
  // but the line under it takes three bytes for each of 3,020 columns.
  const struct {
    const char* name;
    std::string link;
    TerminalFacts facts;
  } cases[] = {
      {"wide", "https://ko-fi.com/" + std::string(3000, 'x'), {false, std::nullopt}},
      {"tall", many_links, {false, std::nullopt}},
      {"cut to fit", "https://ko-fi.com/" + std::string(3000, 'x'), {true, 40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleTable table = results_like_table({});
    for (size_t i = 0; i < 2000; ++i) {
      table.add_row({TableCell("p" + std::to_string(100000 + i), kName), TableCell(c.link, kLink)});
    }
    const HandedOver handed = hand_over(table, c.facts);
    const std::string whole = render_table_text(table, c.facts);
    // Makes sure the table is large enough to be divided, so that the limits below are really put
    // to the test.
    ASSERT_GT(whole.size(), 4 * kPieceText);
    EXPECT_LE(handed.most_ahead, kWindowPieces);
    for (const std::string& piece : handed.pieces) EXPECT_LE(piece.size(), 2 * kPieceText);
    EXPECT_TRUE(joined(handed.pieces) == whole);
  }
}

// Once `take` says stop, it gets no piece more and nothing more is
// rendered: at the frame's top, at the first piece of rows, in the second
// window and at its last piece.
TEST(ForEachTablePiece, NothingAfterTakeSaysStop) {
  const ConsoleTable table = numbered_table(50000);
  const TerminalFacts facts{false, std::nullopt};
  const std::string whole = render_table_text(table, facts);
  // Index 0 is the top and 1 to kWindowPieces the first window, so kWindowPieces + 2 is the second
  // piece of the second window and 2 * kWindowPieces its last.
  for (const size_t stop_at : {size_t{0}, size_t{1}, kWindowPieces + 2, 2 * kWindowPieces}) {
    SCOPED_TRACE(stop_at);
    size_t rendered = 0;
    const ParallelFor in_order = [&](size_t count, const std::function<void(size_t)>& job) {
      for (size_t i = 0; i < count; ++i) {
        job(i);
        ++rendered;
      }
    };
    std::string text;
    size_t taken = 0;
    size_t rendered_at_stop = 0;
    const bool finished = for_each_table_piece(
        table, facts,
        [&](std::string_view piece) {
          // Counts the refused piece too, so a further call after the stop would push taken past
          // stop_at + 1. The refused piece is not added to text.
          if (taken++ == stop_at) {
            rendered_at_stop = rendered;
            return false;
          }
          text += piece;
          return true;
        },
        &in_order);
    EXPECT_FALSE(finished);
    EXPECT_EQ(taken, stop_at + 1);
    // Pieces of the same window may already be rendered when the stop comes; what must not happen
    // is another job after it.
    EXPECT_EQ(rendered, rendered_at_stop);
    EXPECT_TRUE(whole.compare(0, text.size(), text) == 0);
  }
}

TEST(ConsoleTable, StyleLoadAndOverlay) {
  ConsoleTable table;
  // A new table already has this style without any load, and each position is a single ASCII
  // character.
  const char* plain = "||--+==+|-+||++++++";
  for (size_t i = 0; i < kStylePositions; ++i) {
    EXPECT_EQ(table.style(static_cast<StylePosition>(i)), std::string(1, plain[i]));
  }
  table.load_style("││──╞═╪╡┆╌┼├┤┬┴┌┐└┘");
  EXPECT_EQ(table.style(StylePosition::HeaderJunction), "╪");
  EXPECT_EQ(table.style(StylePosition::TopLeft), "┌");
  table.overlay_style("               ╭╮╰╯");
  EXPECT_EQ(table.style(StylePosition::LeftEdge), "│");
  EXPECT_EQ(table.style(StylePosition::BottomJunction), "┴");
  EXPECT_EQ(table.style(StylePosition::TopLeft), "╭");
  EXPECT_EQ(table.style(StylePosition::TopRight), "╮");
  EXPECT_EQ(table.style(StylePosition::BottomLeft), "╰");
  EXPECT_EQ(table.style(StylePosition::BottomRight), "╯");
}

TEST(RenderTable, PlainDefaultStyle) {
  ConsoleTable table;
  table.set_header({TableCell("a"), TableCell("bc")});
  table.add_row({TableCell("x"), TableCell("y")});
  table.add_row({TableCell("z"), TableCell("")});
  // clang-format off
  const Lines expected = {
      "+---+----+",
      "| a | bc |",
      "+========+",
      "| x | y  |",
      "|---+----|",
      "| z |    |",
      "+---+----+",
  };
  // clang-format on
  EXPECT_EQ(render_table(table, {}), expected);
}

struct WidthCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> rows;
  std::optional<uint16_t> available;
  std::vector<uint16_t> widths;
};

TEST(FitColumnWidths, NaturalAndFitted) {
  const std::string link50 = std::string(25, 'a') + std::string(25, 'b');
  const std::string words = "one two three four five six seven";
  const WidthCase cases[] = {
      {"natural, empty", {}, std::nullopt, {8, 13}},
      {"natural, widest lines", {{"beta-tools", "one\ntwo"}}, std::nullopt, {10, 13}},
      {"natural, empty cells count 1", {{"", ""}}, std::nullopt, {8, 13}},
      {"natural, 200 characters", {{"lib", std::string(200, 'x')}}, std::nullopt, {8, 200}},
      {"40: narrow left kept, right shares the rest", {{"lib", link50}}, 40, {8, 25}},
      {"36: right fixed at its longest split line", {{"lib", words}}, 36, {8, 18}},
      {"30: splitting saves only 2, right shares the rest", {{"lib", words}}, 30, {8, 15}},
      {"29: both narrower than their share", {}, 29, {8, 13}},
      {"28: right has no data lines, so width 1", {}, 28, {8, 1}},
      {"5: too narrow for the frame, every column 1", {{"ab", "x"}}, 5, {1, 1}},
      {"0: every column 1", {{"lib", words}}, 0, {1, 1}},
      {"the first open column gets the odd column",
       {{std::string(40, 'n'), std::string(40, 'l')}},
       50,
       {22, 21}},
      {"wide terminal, natural widths", {{"lib", words}}, 65535, {8, 33}},
  };
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fit_column_widths(results_like_table(c.rows), c.available), c.widths);
  }
}

TEST(FitColumnWidths, ThreeColumnsFixedInTurn) {
  ConsoleTable table;
  table.set_header({TableCell("bb"), TableCell("aaaaaaaaaaaa"), TableCell("c")});
  // The hundred characters are far beyond any share, so the last column stays open until the
  // others are fixed and takes what they leave.
  table.add_row({TableCell("b"), TableCell("a"), TableCell(std::string(100, 'c'))});
  // avail = 44 - 4 - 6 = 34: avg 11 fixes "bb", the new avg 16 then fixes
  // the 12-wide column in the same pass; the last one shares the other 20.
  EXPECT_EQ(fit_column_widths(table, 44), (std::vector<uint16_t>{2, 12, 20}));
  // avail 20: only "bb" is under its share; at avg 9 the middle column is
  // fixed at its one-character data line, and its header is split.
  EXPECT_EQ(fit_column_widths(table, 30), (std::vector<uint16_t>{2, 1, 17}));
}

struct RenderCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<std::optional<uint16_t>> widths;  // each gives the same lines
  Lines lines;
};

TEST(RenderTable, ResultsConfiguration) {
  const std::string link50 = std::string(25, 'a') + std::string(25, 'b');
  const std::string words = "one two three four five six seven";
  // Each run is the content width plus two margins, 8 + 2 and 25 + 2; with the three border
  // characters the line is exactly 40 wide.
  const std::string top40 = "╭" + repeat("─", 10) + "┬" + repeat("─", 27) + "╮";
  // The shorter cell of a row is filled with blanks down to the height of the taller one. At
  // content width 1 the header's space is a split point and gets no line, so "Support Links" takes
  // twelve lines, not thirteen. The wide character does not fit its column of 1 and is still
  // drawn, which pushes its line one column out. The blank line after a final line feed is drawn
  // as well.
  const RenderCase cases[] = {
      {"worked example, natural",
       {{"alpha", "one\ntwo"}, {"beta-tools", "three"}},
       {std::nullopt},
       {
           "╭────────────┬───────────────╮",
           "│ Projects   ┆ Support Links │",
           "╞════════════╪═══════════════╡",
           "│ alpha      ┆ one           │",
           "│            ┆ two           │",
           "├╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┤",
           "│ beta-tools ┆ three         │",
           "╰────────────┴───────────────╯",
       }},
      {"empty register, natural",
       {},
       {std::nullopt},
       {
           "╭──────────┬───────────────╮",
           "│ Projects ┆ Support Links │",
           "╞══════════╪═══════════════╡",
           "╰──────────┴───────────────╯",
       }},
      {"fitted to 40: the link in two lines of 25",
       {{"lib", link50}},
       {40},
       {
           top40,
           "│ Projects ┆ Support Links             │",
           "╞══════════╪═══════════════════════════╡",
           "│ lib      ┆ aaaaaaaaaaaaaaaaaaaaaaaaa │",
           "│          ┆ bbbbbbbbbbbbbbbbbbbbbbbbb │",
           "╰──────────┴───────────────────────────╯",
       }},
      {"fitted to 36: 33 wide",
       {{"lib", words}},
       {36},
       {
           "╭──────────┬────────────────────╮",
           "│ Projects ┆ Support Links      │",
           "╞══════════╪════════════════════╡",
           "│ lib      ┆ one two three four │",
           "│          ┆ five six seven     │",
           "╰──────────┴────────────────────╯",
       }},
      {"fitted to 30",
       {{"lib", words}},
       {30},
       {
           "╭──────────┬─────────────────╮",
           "│ Projects ┆ Support Links   │",
           "╞══════════╪═════════════════╡",
           "│ lib      ┆ one two three   │",
           "│          ┆ four five six   │",
           "│          ┆ seven           │",
           "╰──────────┴─────────────────╯",
       }},
      {"fitted to 28: the header one character per line",
       {},
       {28},
       {
           "╭──────────┬───╮",
           "│ Projects ┆ S │",
           "│          ┆ u │",
           "│          ┆ p │",
           "│          ┆ p │",
           "│          ┆ o │",
           "│          ┆ r │",
           "│          ┆ t │",
           "│          ┆ L │",
           "│          ┆ i │",
           "│          ┆ n │",
           "│          ┆ k │",
           "│          ┆ s │",
           "╞══════════╪═══╡",
           "╰──────────┴───╯",
       }},
      {"fitted to 5: 9 wide; 0 columns: every content width 1 too",
       {{"ab", "x"}},
       {5, 0},
       {
           "╭───┬───╮",
           "│ P ┆ S │",
           "│ r ┆ u │",
           "│ o ┆ p │",
           "│ j ┆ p │",
           "│ e ┆ o │",
           "│ c ┆ r │",
           "│ t ┆ t │",
           "│ s ┆ L │",
           "│   ┆ i │",
           "│   ┆ n │",
           "│   ┆ k │",
           "│   ┆ s │",
           "╞═══╪═══╡",
           "│ a ┆ x │",
           "│ b ┆   │",
           "╰───┴───╯",
       }},
      {"a wide character in a column of width 1",
       {{"漢", "x"}},
       {5},
       {
           "╭───┬───╮",
           "│ P ┆ S │",
           "│ r ┆ u │",
           "│ o ┆ p │",
           "│ j ┆ p │",
           "│ e ┆ o │",
           "│ c ┆ r │",
           "│ t ┆ t │",
           "│ s ┆ L │",
           "│   ┆ i │",
           "│   ┆ n │",
           "│   ┆ k │",
           "│   ┆ s │",
           "╞═══╪═══╡",
           "│ 漢 ┆ x │",
           "╰───┴───╯",
       }},
      {"a cell ending in a line feed",
       {{"lib", "one\n"}},
       {std::nullopt},
       {
           "╭──────────┬───────────────╮",
           "│ Projects ┆ Support Links │",
           "╞══════════╪═══════════════╡",
           "│ lib      ┆ one           │",
           "│          ┆               │",
           "╰──────────┴───────────────╯",
       }},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is built anew for each width, and styling is off, so the expected lines hold no
    // escapes.
    for (const std::optional<uint16_t> width : c.widths) {
      SCOPED_TRACE(width ? std::to_string(*width) : "natural");
      EXPECT_EQ(render_table(results_like_table(c.rows), TerminalFacts{false, width}), c.lines);
    }
  }
}

TEST(RenderTable, NaturalLinkOf200StaysOnOneLine) {
  // The address before the x's is 20 characters, so the link is 200 and its border run 202.
  const std::string link = "https://example.org/" + std::string(180, 'x');
  const Lines lines =
      render_table(results_like_table({{"lib", link}}), TerminalFacts{false, std::nullopt});
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "│ lib      ┆ " + link + " │");
  EXPECT_EQ(lines[0], "╭──────────┬" + repeat("─", 202) + "╮");
}

TEST(RenderTable, NaturalTableIgnoresTheWidth) {
  ConsoleTable table = results_like_table({{"lib", "one two three four five six seven"}});
  // Replaces the Fitted mode set by results_like_table; in that mode a width of 20 would cut the
  // 33-character text.
  table.set_width_mode(WidthMode::Natural);
  const Lines lines = render_table(table, TerminalFacts{false, 20});
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "│ lib      ┆ one two three four five six seven │");
}

TEST(RenderTable, StylesWrapFilledLinesOnly) {
  ConsoleTable table = results_like_table({{"lib", "one\ntwo"}});
  table.add_row({TableCell("solo", kName)});
  const Lines lines = render_table(table, TerminalFacts{true, std::nullopt});
  // The style covers the margins and the padding but not the borders, and it is closed before each
  // border so that the frame keeps the terminal's own colour.
  const Lines expected = {
      "╭──────────┬───────────────╮",
      "│\x1b[38;5;11m\x1b[1m Projects \x1b[0m┆\x1b[38;5;11m\x1b[1m Support Links \x1b[0m│",
      "╞══════════╪═══════════════╡",
      "│\x1b[38;5;15m\x1b[1m lib      \x1b[0m┆\x1b[38;5;14m one           \x1b[39m│",
      // The missing second line of the name is blank and never styled.
      "│          ┆\x1b[38;5;14m two           \x1b[39m│",
      "├╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┤",
      // A row without a cell for the column gets unstyled spaces there.
      "│\x1b[38;5;15m\x1b[1m solo     \x1b[0m┆               │",
      "╰──────────┴───────────────╯",
  };
  EXPECT_EQ(lines, expected);
}

TEST(RenderTable, SplitLinesAreStyledOneByOne) {
  const Lines lines = render_table(
      results_like_table({{"lib", "one two three four five six seven"}}), TerminalFacts{true, 36});
  ASSERT_EQ(lines.size(), 6u);
  // At 36 the link column is 18 wide. Each piece of the split text opens and closes its own style,
  // and the shorter second piece is padded to 18 inside it.
  EXPECT_EQ(lines[3],
            "│\x1b[38;5;15m\x1b[1m lib      \x1b[0m┆\x1b[38;5;14m one two three four \x1b[39m│");
  EXPECT_EQ(lines[4], "│          ┆\x1b[38;5;14m five six seven     \x1b[39m│");
}

}  // namespace
}  // namespace tipwell
