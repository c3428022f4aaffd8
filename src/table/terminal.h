// What the table needs to know about where its text goes: whether standard
// output is a terminal, how wide that terminal is, and how a cell's colour
// and weight are written into the text.
#ifndef TIPWELL_TABLE_TERMINAL_H_
#define TIPWELL_TABLE_TERMINAL_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tipwell {

// A cell's weight and its colour in the terminal's 256-colour palette.
struct CellStyle {
  bool bold = false;
  std::optional<uint8_t> foreground;
};

// isatty(1) == 1; asked afresh on every call.
bool stdout_is_terminal();

// The two ways the width query reaches the system, replaceable so that the
// fallback can be tested (on a real terminal the size request never fails).
struct TerminalQueries {
  // TIOCGWINSZ on "/dev/tty", or on standard output when that cannot be
  // opened: the column count as reported (0 included), nullopt when the
  // request failed.
  std::function<std::optional<uint16_t>()> window_columns;
  // Starts argv[0] through PATH with an empty, closed standard input and
  // waits for it; returns what it wrote on standard output (standard error
  // is captured and dropped), nullopt when it could not be started.
  std::function<std::optional<std::string>(const std::vector<std::string>& argv)> run_command;
};

// The queries that go to the real terminal and the real "tput".
TerminalQueries system_terminal_queries();

// The terminal's column count: the window size when it can be asked and
// is not 0 columns, else "tput cols", provided both "tput cols" and "tput
// lines" give a number other than 0. nullopt when neither way gives a
// width.
std::optional<uint16_t> terminal_width(const TerminalQueries& queries);
std::optional<uint16_t> terminal_width();

// The number "tput" printed: its decimal digits in order, modulo 65536,
// every other byte passed over; nullopt when it comes out 0.
std::optional<uint16_t> tput_number(std::string_view output);

// The line wrapped in the style's escape sequences: the colour, then bold,
// then the line, then a full reset after bold or a default foreground after
// a colour alone. A plain style leaves the line as it is.
std::string apply_cell_style(std::string_view line, const CellStyle& style);

}  // namespace tipwell

#endif  // TIPWELL_TABLE_TERMINAL_H_
