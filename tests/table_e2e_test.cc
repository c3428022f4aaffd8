// The results table as the built binary prints it: on a pseudo-terminal
// (styled, fitted to its width) and through a pipe (plain, natural).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace tipwell::testing {
namespace {

constexpr const char* kManifest = "lib/.github/FUNDING.yml";
const std::string kYellow = "\x1b[38;5;11m\x1b[1m";
const std::string kWhite = "\x1b[38;5;15m\x1b[1m";
const std::string kCyan = "\x1b[38;5;14m";
const std::string kReset = "\x1b[0m";
const std::string kDefault = "\x1b[39m";

// The parts of a content line in their cell styles, and the line itself.
std::string yellow(const std::string& part) { return kYellow + part + kReset; }
std::string white(const std::string& part) { return kWhite + part + kReset; }
std::string cyan(const std::string& part) { return kCyan + part + kDefault; }
std::string joined(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& l : lines) out += l;
  return out;
}
std::string line(const std::string& left, const std::string& right) {
  return "│" + left + "┆" + right + "│\n";
}

RunOptions on_pty(unsigned short cols, bool controlling = true) {
  RunOptions options;
  PtyOptions pty;
  pty.cols = cols;
  pty.controlling = controlling;
  options.pty = pty;
  return options;
}

// The table of one project with "ko_fi: alice" on a terminal: fitted to 30
// columns, and at its natural width (on a terminal wide enough for it).
const std::string kShownFitted30 = joined({
    "╭──────────┬─────────────────╮\n",
    line(yellow(" Projects "), yellow(" Support Links   ")),
    "╞══════════╪═════════════════╡\n",
    line(white(" lib      "), cyan(" https://ko-fi.c ")),
    line("          ", cyan(" om/alice        ")),
    "╰──────────┴─────────────────╯\n",
});
const std::string kShownNatural = joined({
    "╭──────────┬─────────────────────────╮\n",
    line(yellow(" Projects "), yellow(" Support Links           ")),
    "╞══════════╪═════════════════════════╡\n",
    line(white(" lib      "), cyan(" https://ko-fi.com/alice ")),
    "╰──────────┴─────────────────────────╯\n",
});

const std::string kPiped =
    "╭──────────┬─────────────────────────╮\n"
    "│ Projects ┆ Support Links           │\n"
    "╞══════════╪═════════════════════════╡\n"
    "│ lib      ┆ https://ko-fi.com/alice │\n"
    "╰──────────┴─────────────────────────╯\n";

TEST(TableOutput, PipeIsPlainAndNatural) {
  TempTree tree({{kManifest, "ko_fi: alice\n"}});
  const RunResult run = run_tipwell(tree, {});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.stdout_bytes, kPiped);
  EXPECT_EQ(run.stderr_bytes, "");
}

std::string repeated(const std::string& piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// A table of thousands of rows is built, rendered and written in parts;
// what reaches the pipe is the one table, its widest link in the last
// row, for one worker and for several.
TEST(TableOutput, BigTableIsOneTableWhateverItsParts) {
  TempTree tree;
  constexpr int kProjects = 4101;
  const std::string tail = "/the-longest-link-of-all";
  for (int i = 0; i < kProjects; ++i) {
    const std::string name = "p" + std::to_string(10000 + i);
    tree.write(name + "/README.md",
               "https://ko-fi.com/" + name + (i + 1 == kProjects ? tail : "") + "\n");
  }
  const size_t names = 8;  // "Projects" and "p10000" alike
  const size_t links = std::string("https://ko-fi.com/p10000").size() + tail.size();
  const auto rule = [&](const char* left, const char* fill, const char* junction,
                        const char* right) {
    return left + repeated(fill, names + 2) + junction + repeated(fill, links + 2) + right + "\n";
  };
  const auto row = [&](const std::string& name, const std::string& link) {
    return "│ " + name + std::string(names - name.size(), ' ') + " ┆ " + link +
           std::string(links - link.size(), ' ') + " │\n";
  };
  std::string expected =
      rule("╭", "─", "┬", "╮") + row("Projects", "Support Links") + rule("╞", "═", "╪", "╡");
  for (int i = 0; i < kProjects; ++i) {
    const std::string name = "p" + std::to_string(10000 + i);
    if (i > 0) expected += rule("├", "╌", "┼", "┤");
    expected += row(name, "https://ko-fi.com/" + name + (i + 1 == kProjects ? tail : ""));
  }
  expected += rule("╰", "─", "┴", "╯");
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    RunOptions options;
    options.env = {std::string("TIPWELL_THREADS=") + threads};
    const RunResult run = run_tipwell(tree, {}, options);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.stderr_bytes, "");
    EXPECT_TRUE(run.stdout_bytes == expected) << run.stdout_bytes.substr(0, 600);
  }
}

// The table of `tree`, with one thread and with four, is at least
// `least_text_kib` of text, and its run's peak memory is less than the
// `1 / fraction` of that text above the peak of a run that prints nothing.
void expect_table_memory_within(const TempTree& tree, long least_text_kib, long fraction) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtimes keep freed memory in quarantine";
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    RunOptions options;
    options.env = {std::string("TIPWELL_THREADS=") + threads};
    const RunResult silent = run_tipwell(tree, {"noop"}, options);
    ASSERT_EQ(silent.exit_status, 0);
    ASSERT_EQ(silent.stdout_bytes, "");
    const RunResult table = run_tipwell(tree, {}, options);
    ASSERT_EQ(table.exit_status, 0);
    ASSERT_EQ(table.stderr_bytes, "");
    const long text_kib = static_cast<long>(table.stdout_bytes.size() / 1024);
    ASSERT_GT(text_kib, least_text_kib);
    EXPECT_LT(table.peak_kib - silent.peak_kib, text_kib / fraction)
        << table.peak_kib << " KiB at most for the table, " << silent.peak_kib
        << " KiB for none, a text of " << text_kib << " KiB";
  }
}

// A table of 16 MB (2,000 rows, every one as wide as a link of 2,000
// characters) is written as it is rendered: the run holds a few of its
// pieces at a time, never the whole text, so it needs far less more than a
// run that prints nothing. Rendered whole first, it needed all of it more.
TEST(TableOutput, BigTableIsWrittenAsItIsRendered) {
  TempTree tree;
  constexpr int kProjects = 2000;
  for (int i = 0; i < kProjects; ++i) {
    const std::string name = "p" + std::to_string(10000 + i);
    const std::string tail = i == 0 ? "/" + std::string(2000, 'x') : "";
    tree.write(name + "/README.md", "https://ko-fi.com/" + name + tail + "\n");
  }
  expect_table_memory_within(tree, 15 * 1024, 2);
}

// 2,000 projects of 100 links each, a table of 26 MB: the rows view the
// register's links instead of copying them (20 MB here), and a piece is
// planned by the lines of its rows, so pieces of these tall rows are few
// (planned as one line each, a window held most of the text). The run
// needs little more than one that prints nothing.
TEST(TableOutput, ManyLinksEachNeedLittleMoreThanNoTable) {
  TempTree tree;
  for (int project = 0; project < 2000; ++project) {
    const std::string name = "p" + std::to_string(10000 + project);
    std::string links;
    for (int link = 0; link < 100; ++link) {
      if (link > 0) links += ", ";
      links += "https://example.org/" + name + "/" + std::to_string(100 + link) + "/" +
               std::string(75, 'x');
    }
    tree.write(name + "/.github/FUNDING.yml", "custom: [" + links + "]\n");
  }
  expect_table_memory_within(tree, 25 * 1024, 4);
}

// A link of 100,018 characters and no space is cut into whole pieces of the
// column's width, in order, nothing lost: 65 on a terminal of 80 columns
// (the names' column keeps its 8), 65535 in a pipe, the most a column
// holds. The letters run through the alphabet, so a piece cut one too
// early or too late shows.
TEST(TableOutput, LongWordIsCutIntoPiecesOfTheColumnsWidth) {
  std::string link = "https://ko-fi.com/";
  for (size_t i = 0; link.size() < 100018; ++i) link += static_cast<char>('a' + i % 26);
  TempTree tree({{"lib/README.md", link + "\n"}});
  const struct {
    const char* name;
    bool terminal;
    size_t width;
  } cases[] = {{"terminal of 80 columns", true, 65}, {"pipe", false, 65535}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto filled = [&](const std::string& text, size_t width) {
      return " " + text + std::string(width - text.size(), ' ') + " ";
    };
    const auto styled = [&](std::string (*style)(const std::string&), const std::string& part) {
      return c.terminal ? style(part) : part;
    };
    const auto rule = [&](const char* left, const char* fill, const char* junction,
                          const char* right) {
      return left + repeated(fill, 10) + junction + repeated(fill, c.width + 2) + right + "\n";
    };
    std::string expected = rule("╭", "─", "┬", "╮") +
                           line(styled(yellow, filled("Projects", 8)),
                                styled(yellow, filled("Support Links", c.width))) +
                           rule("╞", "═", "╪", "╡");
    for (size_t at = 0; at < link.size(); at += c.width) {
      const std::string name = at == 0 ? styled(white, filled("lib", 8)) : std::string(10, ' ');
      expected += line(name, styled(cyan, filled(link.substr(at, c.width), c.width)));
    }
    expected += rule("╰", "─", "┴", "╯");
    const RunResult run = run_tipwell(tree, {}, c.terminal ? on_pty(80) : RunOptions{});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.stderr_bytes, "");
    // Not EXPECT_EQ: a failure would print megabytes.
    EXPECT_TRUE(run.stdout_bytes == expected)
        << run.stdout_bytes.size() << " bytes, " << expected.size() << " expected";
  }
}

TEST(TableOutput, EmptyTreeIsFourLines) {
  TempTree tree;
  const RunResult run = run_tipwell(tree, {});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.stdout_bytes,
            "╭──────────┬───────────────╮\n"
            "│ Projects ┆ Support Links │\n"
            "╞══════════╪═══════════════╡\n"
            "╰──────────┴───────────────╯\n");
}

TEST(TableOutput, TerminalIsStyledAndFitted) {
  // The size is asked of /dev/tty, or of standard output when the process
  // has no controlling terminal: both name the same pty here.
  for (const bool controlling : {true, false}) {
    SCOPED_TRACE(controlling ? "controlling terminal" : "no controlling terminal");
    TempTree tree({{kManifest, "ko_fi: alice\n"}});
    const RunResult run = run_tipwell(tree, {}, on_pty(30, controlling));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.stdout_bytes, kShownFitted30);
  }
}

TEST(TableOutput, WideTerminalKeepsNaturalWidths) {
  TempTree tree({{kManifest, "ko_fi: alice\n"}});
  const RunResult run = run_tipwell(tree, {}, on_pty(80));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.stdout_bytes, kShownNatural);
}

// A "tput" for the child's PATH: it notes each call's arguments in the
// file "calls" beside its folder and prints the answers for "cols" and
// "lines" (an empty answer is a bare line feed).
std::string fake_tput(const std::string& cols, const std::string& lines) {
  std::string script = "#!/bin/sh\n";
  script += "printf '%s\\n' \"$*\" >> \"${0%/*}/../calls\"\n";
  script += "case $1 in\n";
  script += "  cols) echo " + cols + " ;;\n";
  script += "  lines) echo " + lines + " ;;\n";
  script += "esac\n";
  return script;
}

// A pseudo-terminal whose size was never set reports 0 columns and 0 rows:
// no width, so "tput" is asked as when the size request fails, and with no
// number from it the table takes its natural width, still styled. A
// terminal with a size of its own never asks "tput". The "tput" here is a
// script on the child's PATH that notes each call.
TEST(TableOutput, ZeroColumnsAreNoWidth) {
  const struct {
    const char* name;
    unsigned short cols;
    const char* path;  // "bin" holds the script, "empty" nothing
    const char* cols_answer;
    const char* lines_answer;
    const std::string& shown;
    const char* calls;
  } cases[] = {
      {"tput answers", 0, "bin", "30", "24", kShownFitted30, "cols\nlines\n"},
      {"tput knows no lines", 0, "bin", "30", "", kShownNatural, "cols\nlines\n"},
      {"tput says 0", 0, "bin", "0", "0", kShownNatural, "cols\nlines\n"},
      {"no tput", 0, "empty", "", "", kShownNatural, ""},
      {"a terminal of 30 columns", 30, "bin", "50", "24", kShownFitted30, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tools;
    tools.mkdir("empty");
    tools.write("bin/tput", fake_tput(c.cols_answer, c.lines_answer));
    tools.chmod("bin/tput", 0755);
    TempTree tree({{kManifest, "ko_fi: alice\n"}});
    RunOptions options = on_pty(c.cols);
    options.pty->rows = c.cols == 0 ? 0 : 24;
    options.env = {"PATH=" + tools.at(c.path)};
    const RunResult run = run_tipwell(tree, {}, options);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.stdout_bytes, c.shown);
    EXPECT_EQ(tools.read("calls"), c.calls);
  }
  // The system's "tput", without TERM, knows no terminal.
  TempTree tree({{kManifest, "ko_fi: alice\n"}});
  RunOptions options = on_pty(0);
  options.pty->rows = 0;
  const RunResult run = run_tipwell(tree, {}, options);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.stdout_bytes, kShownNatural);
}

// A terminal too narrow for the frame gives every column one character.
TEST(TableOutput, OneColumnGivesColumnsOfOne) {
  TempTree tree({{kManifest, "ko_fi: alice\n"}});
  const RunResult run = run_tipwell(tree, {}, on_pty(1));
  EXPECT_EQ(run.exit_status, 0);
  std::vector<std::string> lines;
  for (size_t start = 0; start < run.stdout_bytes.size();) {
    const size_t end = run.stdout_bytes.find('\n', start);
    if (end == std::string::npos) break;
    lines.push_back(run.stdout_bytes.substr(start, end - start));
    start = end + 1;
  }
  // Top, 12 header lines, the separator, 23 link lines, bottom.
  ASSERT_EQ(lines.size(), 38u);
  EXPECT_EQ(lines[0], "╭───┬───╮");
  EXPECT_EQ(lines[1] + "\n", line(yellow(" P "), yellow(" S ")));
  EXPECT_EQ(lines[13], "╞═══╪═══╡");
  EXPECT_EQ(lines[14] + "\n", line(white(" l "), cyan(" h ")));
  EXPECT_EQ(lines[19] + "\n", line("   ", cyan(" : ")));
  EXPECT_EQ(lines[37], "╰───┴───╯");
}

TEST(TableOutput, ColourSwitchesChangeNothing) {
  const std::vector<std::string> switches = {"NO_COLOR=1", "CLICOLOR=0", "CLICOLOR_FORCE=1"};
  for (const bool terminal : {false, true}) {
    TempTree tree({{kManifest, "ko_fi: alice\n"}});
    RunOptions plain = terminal ? on_pty(30) : RunOptions{};
    const RunResult expected = run_tipwell(tree, {}, plain);
    for (const std::string& setting : switches) {
      SCOPED_TRACE(setting + (terminal ? " on a terminal" : " in a pipe"));
      RunOptions options = plain;
      options.env = {setting};
      const RunResult run = run_tipwell(tree, {}, options);
      EXPECT_EQ(run.exit_status, 0);
      EXPECT_EQ(run.stdout_bytes, expected.stdout_bytes);
    }
    EXPECT_EQ(expected.stdout_bytes.find('\x1b') != std::string::npos, terminal);
  }
}

TEST(TableOutput, ControlSequencesInNamesReachOnlyPipes) {
  const std::string evil = "evil\x1b[31m";
  TempTree tree({{kManifest, "ko_fi: alice\n"}, {evil + "/.github/FUNDING.yml", "ko_fi: bob\n"}});

  const RunResult piped = run_tipwell(tree, {});
  EXPECT_EQ(piped.exit_status, 0);
  // The escape character has no width: the name is 8 columns, like "Projects".
  EXPECT_EQ(piped.stdout_bytes,
            "╭──────────┬─────────────────────────╮\n"
            "│ Projects ┆ Support Links           │\n"
            "╞══════════╪═════════════════════════╡\n"
            "│ " +
                evil +
                " ┆ https://ko-fi.com/bob   │\n"
                "├╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┤\n"
                "│ lib      ┆ https://ko-fi.com/alice │\n"
                "╰──────────┴─────────────────────────╯\n");

  const RunResult shown = run_tipwell(tree, {}, on_pty(80));
  EXPECT_EQ(shown.exit_status, 0);
  EXPECT_NE(shown.stdout_bytes.find("│" + kWhite + " evil\xef\xbf\xbd[31m " + kReset + "┆"),
            std::string::npos)
      << shown.stdout_bytes;
  EXPECT_EQ(shown.stdout_bytes.find("\x1b[31m"), std::string::npos);
}

struct Ended {
  bool by_sigpipe = false;
  int exit_status = -1;
  std::string stderr_bytes;
};

// Runs the binary in the tree with standard output on `out_fd`, the way a
// shell starts a pipeline: SIGPIPE at its default.
Ended run_with_stdout(const TempTree& tree, int out_fd) {
  int err_pipe[2];
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(out_fd, 1);
    ::dup2(err_pipe[1], 2);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    if (::chdir(tree.path().c_str()) != 0) ::_exit(126);
    char* argv[] = {const_cast<char*>("tipwell"), nullptr};
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    ::execve(TIPWELL_BINARY, argv, envp);
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  Ended ended;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(err_pipe[0], buffer, sizeof buffer)) > 0) {
    ended.stderr_bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ended.by_sigpipe = WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE;
  if (WIFEXITED(status)) ended.exit_status = WEXITSTATUS(status);
  return ended;
}

TEST(TableOutput, ClosedPipeEndsQuietly) {
  TempTree tree({{kManifest, "ko_fi: alice\n"}});
  int out_pipe[2];
  ASSERT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  ::close(out_pipe[0]);  // like `tipwell | head` after head has gone
  const Ended ended = run_with_stdout(tree, out_pipe[1]);
  ::close(out_pipe[1]);
  EXPECT_TRUE(ended.by_sigpipe);
  EXPECT_EQ(ended.stderr_bytes, "");
}

TEST(TableOutput, FailedWriteIsTheErrorLine) {
  TempTree tree({{kManifest, "ko_fi: alice\n"}});
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const Ended ended = run_with_stdout(tree, full);
  ::close(full);
  EXPECT_EQ(ended.exit_status, 1);
  EXPECT_EQ(ended.stderr_bytes, os_error_line(ENOSPC));
}

}  // namespace
}  // namespace tipwell::testing
