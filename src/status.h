// The status lines of the export and the once-per-process colour decision
// behind them.
#ifndef TIPWELL_STATUS_H_
#define TIPWELL_STATUS_H_

#include <optional>
#include <string>
#include <string_view>

namespace tipwell {

enum class StatusTag { Info, Success };

// "[INFO] …\n", coloured when colour_enabled(), unbuffered to stderr.
void print_status(StatusTag tag, std::string_view message);

// Worked out once per process from CLICOLOR, NO_COLOR, CLICOLOR_FORCE and
// whether standard output is a terminal.
bool colour_enabled();

// The values of the three colour switches; nullopt when unset.
struct ColourSwitches {
  std::optional<std::string_view> clicolor;
  std::optional<std::string_view> no_color;
  std::optional<std::string_view> clicolor_force;
};

// The colour decision for the given switches. A value that is not valid
// UTF-8 counts as unset. stdout_is_terminal is asked only when CLICOLOR is
// not exactly "0".
bool decide_colour(const ColourSwitches& switches, bool (*stdout_is_terminal)());

// The switches as the environment holds them now.
ColourSwitches colour_switches_from_environment();

// The bytes of one status line: the tag (each bracket and the word wrapped
// in its own bold or bold-colour sequence when `colour`), the message as
// given, a line feed.
std::string status_line(StatusTag tag, std::string_view message, bool colour);

}  // namespace tipwell

#endif  // TIPWELL_STATUS_H_
