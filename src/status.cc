// Status lines on standard error, coloured by the CLICOLOR, NO_COLOR and
// CLICOLOR_FORCE convention.
#include "status.h"

#include <errno.h>
#include <unistd.h>

#include "byte_sink.h"
#include "environment.h"
#include "table/terminal.h"
#include "unicode.h"

namespace tipwell {

namespace {

constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kBoldCyan = "\x1b[1;36m";
constexpr std::string_view kBoldGreen = "\x1b[1;32m";
constexpr std::string_view kReset = "\x1b[0m";

// A value that is not text is treated as if the variable were not there.
std::optional<std::string_view> text_value(std::optional<std::string_view> value) {
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

void append_piece(std::string& line, std::string_view start, std::string_view text) {
  line += start;
  line += text;
  line += kReset;
}

}  // namespace

bool decide_colour(const ColourSwitches& switches, bool (*stdout_is_terminal)()) {
  const std::optional<std::string_view> clicolor = text_value(switches.clicolor);
  const std::optional<std::string_view> no_color = text_value(switches.no_color);
  const std::optional<std::string_view> force = text_value(switches.clicolor_force);
  // Standard output is tested, not standard error where the lines go: colour
  // follows the terminal the user is looking at.
  const bool base = !(clicolor && *clicolor == "0") && stdout_is_terminal();
  if (force && *force != "0") return true;
  if (no_color) return false;
  return base;
}

ColourSwitches colour_switches_from_environment() {
  ColourSwitches switches;
  switches.clicolor = environment_value("CLICOLOR");
  switches.no_color = environment_value("NO_COLOR");
  switches.clicolor_force = environment_value("CLICOLOR_FORCE");
  return switches;
}

std::string status_line(StatusTag tag, std::string_view message, bool colour) {
  const std::string_view word = tag == StatusTag::Info ? "INFO" : "SUCCESS";
  std::string line;
  if (colour) {
    append_piece(line, kBold, "[");
    append_piece(line, tag == StatusTag::Info ? kBoldCyan : kBoldGreen, word);
    append_piece(line, kBold, "]");
  } else {
    line += "[";
    line += word;
    line += "]";
  }
  line += message;
  line += "\n";
  return line;
}

bool colour_enabled() {
  // Worked out once; later changes to the environment or the descriptors do
  // not count. The static's initialisation makes concurrent first callers
  // wait for the one that computes it.
  static const bool enabled = decide_colour(colour_switches_from_environment(), stdout_is_terminal);
  return enabled;
}

void print_status(StatusTag tag, std::string_view message) {
  // A failed write to standard error is dropped: there is nowhere left to
  // report it.
  const Result<void> ignored =
      write_all(STDERR_FILENO, status_line(tag, message, colour_enabled()));
  (void)ignored;
}

}  // namespace tipwell
