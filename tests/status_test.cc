// The colour decision of the status lines and their exact bytes.
#include "status.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tipwell {
namespace {

using Value = std::optional<std::string_view>;
// Unset is not the same as set to nothing: a `Value` of "" is a switch that is present but empty,
// and the cases below expect different answers for the two.
constexpr Value kUnset = std::nullopt;

int terminal_questions = 0;
bool answer_terminal() {
  ++terminal_questions;
  return true;
}
bool answer_no_terminal() {
  ++terminal_questions;
  return false;
}

// One row of the decision: the three switches, then the answer the terminal would give, then the
// colour expected and whether the terminal is asked at all. The last two are independent: with
// CLICOLOR "0" and CLICOLOR_FORCE "1" colour is on, yet nothing is asked.
struct ColourCase {
  Value clicolor;
  Value no_color;
  Value clicolor_force;
  bool terminal;
  bool colour;
  bool asks_terminal;
};

// Quotes a set value, so an empty one shows as "" in a failure and cannot be taken for unset.
std::string describe(Value v) { return v ? "\"" + std::string(*v) + "\"" : "unset"; }

TEST(ColourDecision, FollowsTheSwitchesAndTheTerminal) {
  // The byte 0xff occurs nowhere in valid UTF-8.
  const std::string_view bad = "\xff";
  const ColourCase cases[] = {
      // Nothing set: the terminal decides.
      {kUnset, kUnset, kUnset, true, true, true},
      {kUnset, kUnset, kUnset, false, false, true},
      // CLICOLOR other than exactly "0" is as if unset.
      {"1", kUnset, kUnset, true, true, true},
      {"", kUnset, kUnset, true, true, true},
      {"00", kUnset, kUnset, true, true, true},
      {" 0", kUnset, kUnset, true, true, true},
      {"0 ", kUnset, kUnset, true, true, true},
      {"1", kUnset, kUnset, false, false, true},
      // CLICOLOR=0: no colour, and the terminal is not asked.
      {"0", kUnset, kUnset, true, false, false},
      {"0", kUnset, "1", true, true, false},
      {"0", kUnset, "", false, true, false},
      // NO_COLOR set to anything turns colour off.
      {kUnset, "", kUnset, true, false, true},
      {kUnset, "0", kUnset, true, false, true},
      {kUnset, "1", kUnset, true, false, true},
      // CLICOLOR_FORCE set and not exactly "0" wins over everything.
      {kUnset, "1", "1", false, true, true},
      {kUnset, kUnset, "", false, true, true},
      {kUnset, kUnset, "00", false, true, true},
      {kUnset, "", "yes", false, true, true},
      // CLICOLOR_FORCE=0 is as if unset.
      {kUnset, kUnset, "0", false, false, true},
      {kUnset, kUnset, "0", true, true, true},
      {kUnset, "1", "0", true, false, true},
      // A value that is not valid UTF-8 counts as unset.
      {kUnset, kUnset, bad, false, false, true},
      {kUnset, bad, kUnset, true, true, true},
      {bad, kUnset, kUnset, true, true, true},
      {"0", bad, bad, true, false, false},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE("CLICOLOR=" + describe(c.clicolor) + " NO_COLOR=" + describe(c.no_color) +
                 " CLICOLOR_FORCE=" + describe(c.clicolor_force) +
                 (c.terminal ? " terminal" : " no terminal"));
    // Without this the second case would already count 2 questions and fail.
    terminal_questions = 0;
    // Filled by position with three values of one type: swapping two would still compile.
    const ColourSwitches switches{c.clicolor, c.no_color, c.clicolor_force};
    EXPECT_EQ(decide_colour(switches, c.terminal ? answer_terminal : answer_no_terminal), c.colour);
    // One question at most, and one even where a switch settles the result: NO_COLOR "1" with
    // CLICOLOR_FORCE "1" still expects 1.
    EXPECT_EQ(terminal_questions, c.asks_terminal ? 1 : 0);
  }
}

// In colour the brackets are bold and the tag is bold cyan (36) or bold green (32), each part
// reset on its own, so the message stays unstyled. The message brings its own leading space; the
// line feed is added.
TEST(StatusLine, ExactBytes) {
  struct Case {
    StatusTag tag;
    const char* message;
    bool colour;
    std::string expected;
  };
  const Case cases[] = {
      {StatusTag::Info, " Writing results to tipwell.csv.", false,
       "[INFO] Writing results to tipwell.csv.\n"},
      {StatusTag::Success, " Results exported to tipwell.csv.", false,
       "[SUCCESS] Results exported to tipwell.csv.\n"},
      {StatusTag::Info, " Writing results to tipwell.csv.", true,
       "\x1b[1m[\x1b[0m\x1b[1;36mINFO\x1b[0m\x1b[1m]\x1b[0m"
       " Writing results to tipwell.csv.\n"},
      {StatusTag::Success, " Results exported to tipwell.csv.", true,
       "\x1b[1m[\x1b[0m\x1b[1;32mSUCCESS\x1b[0m\x1b[1m]\x1b[0m"
       " Results exported to tipwell.csv.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(status_line(c.tag, c.message, c.colour), c.expected);
  }
}

// The tests change the environment on their one thread only.
int set_env(const char* name, const char* value) {
  // The final 1 replaces a value that is already there.
  return ::setenv(name, value, 1);  // NOLINT(concurrency-mt-unsafe)
}
int unset_env(const char* name) {
  return ::unsetenv(name);  // NOLINT(concurrency-mt-unsafe)
}

TEST(ColourSwitches, ReadFromTheEnvironment) {
  // One switch with a value, one empty and one absent, so a reader that merges empty with unset is
  // caught.
  ASSERT_EQ(set_env("CLICOLOR", "0"), 0);
  ASSERT_EQ(set_env("NO_COLOR", ""), 0);
  ASSERT_EQ(unset_env("CLICOLOR_FORCE"), 0);
  const ColourSwitches switches = colour_switches_from_environment();
  EXPECT_EQ(switches.clicolor, Value("0"));
  EXPECT_EQ(switches.no_color, Value(""));
  EXPECT_EQ(switches.clicolor_force, kUnset);
  // The environment belongs to the whole process, so later tests would otherwise inherit these
  // values.
  ASSERT_EQ(unset_env("CLICOLOR"), 0);
  ASSERT_EQ(unset_env("NO_COLOR"), 0);
}

// Standard error is swapped for a temporary file while `body` runs.
template <typename Body>
std::string capture_stderr(Body body) {
  // A writable array, since mkstemp puts the chosen name over the X's.
  char path[] = "/tmp/tipwell-status-XXXXXX";
  const int file = ::mkstemp(path);
  // EXPECT rather than ASSERT, which can only be used in a function returning void.
  EXPECT_GE(file, 0);
  ::unlink(path);
  // A second descriptor for the real standard error, needed to put it back once dup2 has replaced
  // number 2.
  const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  ::dup2(file, STDERR_FILENO);
  body();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // Both descriptors shared one file offset, which the writes left at the end; reading has to
  // start again from 0.
  std::string bytes;
  char buf[256];
  ::lseek(file, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(file, buf, sizeof buf)) > 0;) {
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(file);
  return bytes;
}

TEST(PrintStatus, WritesTheLineToStandardErrorWithTheProcessDecision) {
  // Asked before the swap, so the decision is not first made while standard error is a temporary
  // file.
  const bool colour = colour_enabled();
  const std::string bytes = capture_stderr([] {
    print_status(StatusTag::Info, " Writing results to tipwell.csv.");
    print_status(StatusTag::Success, " Results exported to tipwell.csv.");
  });
  EXPECT_EQ(bytes,
            status_line(StatusTag::Info, " Writing results to tipwell.csv.", colour) +
                status_line(StatusTag::Success, " Results exported to tipwell.csv.", colour));
}

TEST(PrintStatus, DecisionIsMadeOnce) {
  // The switch set next pulls against this answer: NO_COLOR if colour is on, CLICOLOR_FORCE if it
  // is off.
  const bool first = colour_enabled();
  // Whatever the switches say now, the first answer stands.
  ASSERT_EQ(set_env(first ? "NO_COLOR" : "CLICOLOR_FORCE", "1"), 0);
  EXPECT_EQ(colour_enabled(), first);
  ASSERT_EQ(unset_env(first ? "NO_COLOR" : "CLICOLOR_FORCE"), 0);
}

TEST(PrintStatus, FailedWriteToStandardErrorIsDropped) {
  // Every write to /dev/full fails with ENOSPC: print_status must give up
  // rather than retry for ever.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  ::dup2(full, STDERR_FILENO);
  // Returning at all is the check; a call that kept retrying would hang here.
  print_status(StatusTag::Info, " Writing results to tipwell.csv.");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(full);
}

}  // namespace
}  // namespace tipwell
