// Cell styling sequences and the terminal width's fallback to "tput".
#include "table/terminal.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tipwell {
namespace {

struct StyleCase {
  const char* name;
  CellStyle style;
  std::string text;
};

TEST(ApplyCellStyle, ExactSequences) {
  const StyleCase cases[] = {
      {"header", {true, 11}, "\x1b[38;5;11m\x1b[1m L \x1b[0m"},
      {"project name", {true, 15}, "\x1b[38;5;15m\x1b[1m L \x1b[0m"},
      {"link", {false, 14}, "\x1b[38;5;14m L \x1b[39m"},
      {"bold alone", {true, std::nullopt}, "\x1b[1m L \x1b[0m"},
      {"plain", {false, std::nullopt}, " L "},
      {"colour 0", {false, 0}, "\x1b[38;5;0m L \x1b[39m"},
      {"colour 255", {false, 255}, "\x1b[38;5;255m L \x1b[39m"},
  };
  for (const StyleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apply_cell_style(" L ", c.style), c.text);
  }
}

TEST(TputNumber, DigitsOnly) {
  const struct {
    const char* output;
    std::optional<uint16_t> number;
  } cases[] = {
      {"80\n", 80},
      {"24", 24},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"0\n", std::nullopt},
      {"000", std::nullopt},
      {"1x2 3", 123},
      {"tput: unknown terminal", std::nullopt},
      {"65535", 65535},
      {"65536", std::nullopt},  // 0 modulo 65536
      {"65617", 81},
      {"100000", 34464},
      // 10^20 is a multiple of 2^16: the digits must be reduced as they come.
      {"99999999999999999999", 65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(tput_number(c.output), c.number);
  }
}

// Stands in for the terminal: a size request that fails or not, and
// "tput" answers per argument (absent: the command cannot be started).
struct FakeTerminal {
  std::optional<uint16_t> window;
  std::map<std::string, std::string> tput;
  std::vector<std::vector<std::string>> commands;

  TerminalQueries queries() {
    return {[this] { return window; },
            [this](const std::vector<std::string>& argv) -> std::optional<std::string> {
              commands.push_back(argv);
              const auto found = tput.find(argv.at(1));
              if (argv.at(0) != "tput" || found == tput.end()) return std::nullopt;
              return found->second;
            }};
  }
};

const std::vector<std::vector<std::string>> kBothAsked = {{"tput", "cols"}, {"tput", "lines"}};

TEST(TerminalWidth, WindowSizeWinsAndStartsNothing) {
  for (const uint16_t cols : {uint16_t{1}, uint16_t{80}, uint16_t{65535}}) {
    FakeTerminal terminal{cols, {{"cols", "99"}, {"lines", "24"}}, {}};
    EXPECT_EQ(terminal_width(terminal.queries()), cols);
    EXPECT_TRUE(terminal.commands.empty());
  }
}

TEST(TerminalWidth, FallsBackToTput) {
  const struct {
    const char* name;
    std::map<std::string, std::string> tput;
    std::optional<uint16_t> width;
  } cases[] = {
      {"cols and lines", {{"cols", "80\n"}, {"lines", "24"}}, 80},
      {"lines prints nothing", {{"cols", "80\n"}, {"lines", ""}}, std::nullopt},
      {"cols prints nothing", {{"cols", ""}, {"lines", "24"}}, std::nullopt},
      {"zeros", {{"cols", "0\n"}, {"lines", "00"}}, std::nullopt},
      {"non-digits skipped", {{"cols", " 1 3 2x\n"}, {"lines", "lines: 5"}}, 132},
      {"modulo 65536", {{"cols", "65616"}, {"lines", "24"}}, 80},
      {"cannot be started", {}, std::nullopt},
      {"lines cannot be started", {{"cols", "80"}}, std::nullopt},
  };
  // A window of 0 columns is one whose size was never set: no width, as
  // when the request fails.
  for (const std::optional<uint16_t> window :
       {std::optional<uint16_t>(), std::optional<uint16_t>(0)}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (window ? ", window of 0 columns" : ", request fails"));
      FakeTerminal terminal{window, c.tput, {}};
      EXPECT_EQ(terminal_width(terminal.queries()), c.width);
      // Both are asked, in this order, whatever the first gave.
      EXPECT_EQ(terminal.commands, kBothAsked);
    }
  }
}

TEST(RunCommand, CapturesStandardOutputOnly) {
  const TerminalQueries system = system_terminal_queries();
  EXPECT_EQ(system.run_command({"sh", "-c", "printf 12; printf 34 >&2; printf 5"}), "125");
  // Much more on standard error than a pipe holds must not stall the child.
  EXPECT_EQ(system.run_command({"sh", "-c", "head -c 300000 /dev/zero >&2; echo done"}), "done\n");
  // The exit status is not looked at.
  EXPECT_EQ(system.run_command({"sh", "-c", "echo 7; exit 3"}), "7\n");
}

TEST(RunCommand, StandardInputIsEmptyAndAtItsEnd) {
  const TerminalQueries system = system_terminal_queries();
  // Would wait for a line if the child inherited our standard input.
  EXPECT_EQ(system.run_command({"sh", "-c", "if read -r x; then echo got; else echo eof; fi"}),
            "eof\n");
  EXPECT_EQ(system.run_command({"cat"}), "");
}

TEST(RunCommand, ACommandThatCannotStartGivesNothing) {
  const TerminalQueries system = system_terminal_queries();
  EXPECT_EQ(system.run_command({"tipwell-test-no-such-command"}), std::nullopt);
  EXPECT_EQ(system.run_command({"/nonexistent/tput", "cols"}), std::nullopt);
}

}  // namespace
}  // namespace tipwell
