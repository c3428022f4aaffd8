// The results table: rows from the register, its look on a terminal and
// elsewhere, the terminal-safe cell text and the one write to stdout.
#include "results_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "table_text.h"
#include "unique_fd.h"
#include "worker_pool.h"

namespace tipwell {
namespace {

const TerminalFacts kFile{false, std::nullopt};

std::string table_text(SupportLinkRegister& links, const TerminalFacts& facts) {
  Result<std::string> text = results_table_text(links, facts);
  EXPECT_TRUE(text.ok());
  return text.ok() ? text.value() : std::string();
}

TEST(ResultsTable, WorkedExampleInAFile) {
  SupportLinkRegister links;
  links.record("./beta-tools/README.md", "three", RecordMode::Readme);
  links.record("./alpha/.github/FUNDING.yml", "one\ntwo", RecordMode::Manifest);
  EXPECT_EQ(table_text(links, kFile),
            "╭────────────┬───────────────╮\n"
            "│ Projects   ┆ Support Links │\n"
            "╞════════════╪═══════════════╡\n"
            "│ alpha      ┆ one           │\n"
            "│            ┆ two           │\n"
            "├╌╌╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┤\n"
            "│ beta-tools ┆ three         │\n"
            "╰────────────┴───────────────╯\n");
}

TEST(ResultsTable, EmptyRegisterIsFourLines) {
  SupportLinkRegister links;
  EXPECT_EQ(table_text(links, kFile),
            "╭──────────┬───────────────╮\n"
            "│ Projects ┆ Support Links │\n"
            "╞══════════╪═══════════════╡\n"
            "╰──────────┴───────────────╯\n");
}

TEST(ResultsTable, ThreeLinksMakeARowThreeHigh) {
  SupportLinkRegister links;
  links.record("./lib/.github/FUNDING.yml",
               "https://ko-fi.com/a\nhttps://liberapay.com/b\nhttps://patreon.com/c",
               RecordMode::Manifest);
  EXPECT_EQ(table_text(links, kFile),
            "╭──────────┬─────────────────────────╮\n"
            "│ Projects ┆ Support Links           │\n"
            "╞══════════╪═════════════════════════╡\n"
            "│ lib      ┆ https://ko-fi.com/a     │\n"
            "│          ┆ https://liberapay.com/b │\n"
            "│          ┆ https://patreon.com/c   │\n"
            "╰──────────┴─────────────────────────╯\n");
}

TEST(ResultsTable, StyledAndFittedOnATerminal) {
  SupportLinkRegister links;
  links.record("./lib/README.md", "https://ko-fi.com/" + std::string(32, 'a'), RecordMode::Readme);
  links.record("./zed/README.md", "https://ko-fi.com/z", RecordMode::Readme);
  const auto header = [](const std::string& part) {
    return "\x1b[38;5;11m\x1b[1m" + part + "\x1b[0m";
  };
  const auto name = [](const std::string& part) {
    return "\x1b[38;5;15m\x1b[1m" + part + "\x1b[0m";
  };
  const auto link = [](const std::string& part) { return "\x1b[38;5;14m" + part + "\x1b[39m"; };
  const auto line = [](const std::string& left, const std::string& right) {
    return "│" + left + "┆" + right + "│\n";
  };
  const std::string lines[] = {
      "╭──────────┬───────────────────────────╮\n",
      line(header(" Projects "), header(" Support Links             ")),
      "╞══════════╪═══════════════════════════╡\n",
      line(name(" lib      "), link(" https://ko-fi.com/aaaaaaa ")),
      line("          ", link(" aaaaaaaaaaaaaaaaaaaaaaaaa ")),
      "├╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┤\n",
      line(name(" zed      "), link(" https://ko-fi.com/z       ")),
      "╰──────────┴───────────────────────────╯\n",
  };
  std::string expected;
  for (const std::string& l : lines) expected += l;
  EXPECT_EQ(table_text(links, TerminalFacts{true, 40}), expected);
}

TEST(ResultsTable, StyledWithoutAWidthIsNatural) {
  SupportLinkRegister links;
  links.record("./lib/README.md", "one two three four five six seven", RecordMode::Readme);
  const std::string text = table_text(links, TerminalFacts{true, std::nullopt});
  EXPECT_NE(text.find("\x1b[38;5;14m one two three four five six seven \x1b[39m│\n"),
            std::string::npos);
}

struct SafeCase {
  const char* name;
  std::string text;
  std::string shown;
};

// A big table built and rendered in parts, the parts run backwards on one
// thread or at once on a pool, is the same text, byte for byte, as the
// table built in one go: on a terminal and in a file, with the widest cell
// in the last part, multi-line cells and controls made safe.
TEST(ResultsTable, PartsMakeTheSameText) {
  SupportLinkRegister links;
  const size_t rows = 2 * kRowsPerPart + 77;
  for (size_t i = 0; i < rows; ++i) {
    const std::string name = "p" + std::to_string(100000 + i);
    std::string text = "https://ko-fi.com/" + name;
    if (i % 97 == 0) text += "\nhttps://liberapay.com/" + name + "\x1b[2J";
    if (i + 1 == rows) text += "/a-long-tail-that-makes-this-column-the-widest-of-all";
    links.record("./" + name + "/README.md", text, RecordMode::Readme);
  }
  const ParallelFor backwards = [](size_t count, const std::function<void(size_t)>& job) {
    for (size_t i = count; i-- > 0;) job(i);
  };
  const WorkerPool pool(4);
  const ParallelFor on_pool = [&](size_t count, const std::function<void(size_t)>& job) {
    run_in_parallel(pool, count, job);
  };
  for (const TerminalFacts& facts : {kFile, TerminalFacts{true, 100}, TerminalFacts{true, 40}}) {
    SCOPED_TRACE(facts.styled ? "terminal " + std::to_string(*facts.width) : "file");
    Result<std::string> whole = results_table_text(links, facts);
    ASSERT_TRUE(whole.ok());
    for (const ParallelFor* parallel : {&backwards, &on_pool}) {
      Result<std::string> parted = results_table_text(links, facts, parallel);
      ASSERT_TRUE(parted.ok());
      EXPECT_TRUE(parted.value() == whole.value());
    }
  }
}

// A sink with room for `room` bytes in all: it takes what fits, then fails
// every write with ENOSPC, as a full disk does.
class FullAfter : public ByteSink {
 public:
  explicit FullAfter(size_t room) : room_(room) {}
  ssize_t write(const char* data, size_t size) override {
    if (text.size() == room_) {
      ++refused;
      errno = ENOSPC;
      return -1;
    }
    const size_t n = std::min(size, room_ - text.size());
    text.append(data, n);
    return static_cast<ssize_t>(n);
  }
  std::string text;
  size_t refused = 0;

 private:
  size_t room_;
};

// A table written as it is rendered, on a pool, that meets a failed write
// part-way: at the first byte, in the frame's top, halfway and in its
// bottom. The failure is the error; every byte before it is the table's,
// and no write is tried after it.
TEST(WriteResultsTable, AFailedWritePartWayIsTheLastTried) {
  SupportLinkRegister links;
  for (size_t i = 0; i < 2 * kWindowPieces * kRowsPerPart + 5; ++i) {
    const std::string name = "p" + std::to_string(100000 + i);
    links.record("./" + name + "/README.md", "https://ko-fi.com/" + name, RecordMode::Readme);
  }
  const std::string whole = table_text(links, kFile);
  const WorkerPool pool(4);
  const ParallelFor on_pool = [&](size_t count, const std::function<void(size_t)>& job) {
    run_in_parallel(pool, count, job);
  };
  for (const size_t room : {size_t{0}, size_t{100}, whole.size() / 2, whole.size() - 10}) {
    SCOPED_TRACE(room);
    FullAfter sink(room);
    const Result<void> written = write_results_table(links, kFile, sink, &on_pool);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().form(), IoError::Form::Os);
    EXPECT_EQ(written.error().code(), ENOSPC);
    EXPECT_TRUE(sink.text == whole.substr(0, room));
    EXPECT_EQ(sink.refused, 1u);
  }
}

std::vector<SafeCase> safe_cases() {
  const std::string r = "\xef\xbf\xbd";
  return {
      {"plain", "https://ko-fi.com/a", "https://ko-fi.com/a"},
      {"line feed stays", "a\nb", "a\nb"},
      {"escape sequence", "\x1b[2J", r + "[2J"},
      {"tab, carriage return, bell, nul", std::string("\t\r\a\0", 4), r + r + r + r},
      {"del", "a\x7f", "a" + r},
      {"c1 csi and next line",
       "\xc2\x9b"
       "1m\xc2\x85",
       r + "1m" + r},
      {"no-break space is no control", "\xc2\xa0", "\xc2\xa0"},
      {"letters beyond ascii", "caf\xc3\xa9 \xe6\xbc\xa2", "caf\xc3\xa9 \xe6\xbc\xa2"},
      {"a stray byte",
       "a\x9b"
       "b",
       "a" + r + "b"},
      // U+202A-U+202E and U+2066-U+2069; U+2029, U+202F, U+2065 and U+206A
      // around them are no bidirectional controls.
      {"embeddings and overrides", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
       r + r + r + r + r},
      {"isolates", "a\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9z", "a" + r + r + r + r + "z"},
      {"their neighbours", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
  };
}

TEST(TerminalSafeText, ControlsBecomeReplacementCharacters) {
  for (const SafeCase& c : safe_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal_safe_text(c.text), c.shown);
  }
}

// The table on a terminal shows each name and link as its safe text,
// whether the cell keeps a view of the register's text or a safe copy.
TEST(ResultsTable, TerminalShowsEveryCellAsItsSafeText) {
  for (const SafeCase& c : safe_cases()) {
    SCOPED_TRACE(c.name);
    SupportLinkRegister given;
    given.record("./lib" + c.text + "/README.md", "https://ko-fi.com/" + c.text,
                 RecordMode::Readme);
    SupportLinkRegister shown;
    shown.record("./lib" + c.shown + "/README.md", "https://ko-fi.com/" + c.shown,
                 RecordMode::Readme);
    for (const TerminalFacts& facts :
         {TerminalFacts{true, std::nullopt}, TerminalFacts{true, 30}}) {
      EXPECT_EQ(table_text(given, facts), table_text(shown, facts));
    }
  }
}

TEST(ResultsTable, TerminalGetsNoControlFromCells) {
  SupportLinkRegister links;
  links.record("./evil\x1b]0;owned\a/README.md", "https://ko-fi.com/a\x1b[2J", RecordMode::Readme);
  const std::string styled = table_text(links, TerminalFacts{true, std::nullopt});
  EXPECT_NE(styled.find("evil\xef\xbf\xbd]0;owned\xef\xbf\xbd "), std::string::npos);
  EXPECT_NE(styled.find("https://ko-fi.com/a\xef\xbf\xbd[2J "), std::string::npos);
  EXPECT_EQ(styled.find("\x1b]"), std::string::npos);
  EXPECT_EQ(styled.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(styled.find('\a'), std::string::npos);

  // A file gets the bytes as they are, and no other escape at all.
  const std::string plain = table_text(links, kFile);
  EXPECT_NE(plain.find("│ evil\x1b]0;owned\a ┆ https://ko-fi.com/a\x1b[2J │\n"), std::string::npos);
  EXPECT_EQ(plain.find("\xef\xbf\xbd"), std::string::npos);
}

// Points standard output at another descriptor for the life of the object.
class StdoutRedirect {
 public:
  explicit StdoutRedirect(int fd) : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    ::dup2(fd, STDOUT_FILENO);
  }
  ~StdoutRedirect() {
    std::fflush(stdout);
    ::dup2(saved_.get(), STDOUT_FILENO);
  }
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;

 private:
  UniqueFd saved_;
};

TEST(PrintResultsTable, WritesTheWholeTextToStdout) {
  SupportLinkRegister links;
  for (int i = 0; i < 2000; ++i) {
    links.record("./project-" + std::to_string(i) + "/README.md",
                 "https://ko-fi.com/" + std::to_string(i), RecordMode::Readme);
  }
  char path[] = "/tmp/tipwell-table-XXXXXX";
  UniqueFd file(::mkstemp(path));
  ASSERT_TRUE(file);
  ::unlink(path);
  {
    StdoutRedirect redirect(file.get());
    Result<void> printed = print_results_table(links);
    EXPECT_TRUE(printed.ok());
  }
  std::string written;
  char buffer[65536];
  ssize_t n;
  ::lseek(file.get(), 0, SEEK_SET);
  while ((n = ::read(file.get(), buffer, sizeof buffer)) > 0) {
    written.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(written, table_text(links, kFile));
}

TEST(PrintResultsTable, AFailedWriteIsTheError) {
  SupportLinkRegister links;
  links.record("./lib/README.md", "https://ko-fi.com/a", RecordMode::Readme);
  UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  Result<void> printed;
  {
    StdoutRedirect redirect(full.get());
    printed = print_results_table(links);
  }
  ASSERT_FALSE(printed.ok());
  EXPECT_EQ(printed.error().form(), IoError::Form::Os);
  EXPECT_EQ(printed.error().code(), ENOSPC);
}

}  // namespace
}  // namespace tipwell
