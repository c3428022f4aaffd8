// `tipwell export` through the real binary: the file, the status lines, the
// colour switches and the ways the file write can fail.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace tipwell::testing {
namespace {

const std::string kHeader = "Projects,Support Links\n";
const std::string kInfo = "[INFO] Writing results to tipwell.csv.\n";
const std::string kSuccess = "[SUCCESS] Results exported to tipwell.csv.\n";
const std::string kColourInfo =
    "\x1b[1m[\x1b[0m\x1b[1;36mINFO\x1b[0m\x1b[1m]\x1b[0m"
    " Writing results to tipwell.csv.\n";
const std::string kColourSuccess =
    "\x1b[1m[\x1b[0m\x1b[1;32mSUCCESS\x1b[0m\x1b[1m]\x1b[0m"
    " Results exported to tipwell.csv.\n";

const std::string kLinkRefused =
    "Error: Os { code: 40, kind: FilesystemLoop, message: \"Too many levels of symbolic "
    "links\" }\n";

// A tree whose records come to well over one 8192-byte buffer.
void add_many_projects(TempTree& tree, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string name = "project-" + std::to_string(1000 + i);
    tree.write(name + "/.github/FUNDING.yml",
               "ko_fi: someone-with-a-long-account-name-" + std::to_string(i) + "\n");
  }
}

// The file an export of add_many_projects' tree writes.
std::string many_projects_csv(int count) {
  std::string csv = kHeader;
  for (int i = 0; i < count; ++i) {
    csv += "project-" + std::to_string(1000 + i) +
           ",https://ko-fi.com/someone-with-a-long-account-name-" + std::to_string(i) + "\n";
  }
  return csv;
}

TEST(Export, EmptyTreeWritesTheHeaderOnly) {
  TempTree tree;
  const RunResult run = run_tipwell(tree, {"export"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.stdout_bytes, "");
  EXPECT_EQ(run.stderr_bytes, kInfo + kSuccess);
  EXPECT_EQ(tree.read("tipwell.csv"), kHeader);
}

TEST(Export, OneRecordPerProjectQuotedWhereNeeded) {
  const std::vector<std::vector<std::string>> arguments = {{"export"},
                                                           {"export", "--out", "other.csv"}};
  for (const auto& args : arguments) {
    SCOPED_TRACE(args.size());
    TempTree tree({
        {"lib/.github/FUNDING.yml", "ko_fi: alice\n"},
        {"two/.github/FUNDING.yml", "ko_fi: a\nliberapay: b\n"},
        {"a,b/.github/FUNDING.yml", "ko_fi: c\n"},
        {"say \"x\"/.github/FUNDING.yml", "ko_fi: d\n"},
        {" spaced;name/.github/FUNDING.yml", "ko_fi: e\n"},
    });
    const RunResult run = run_tipwell(tree, args);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.stdout_bytes, "");
    EXPECT_EQ(run.stderr_bytes, kInfo + kSuccess);
    EXPECT_FALSE(tree.exists("other.csv"));
    // Sorted by name, byte order.
    EXPECT_EQ(tree.read("tipwell.csv"),
              kHeader +
                  " spaced;name,https://ko-fi.com/e\n"
                  "\"a,b\",https://ko-fi.com/c\n"
                  "lib,https://ko-fi.com/alice\n"
                  "\"say \"\"x\"\"\",https://ko-fi.com/d\n"
                  "two,\"https://ko-fi.com/a\nhttps://liberapay.com/b\"\n");
  }
}

TEST(Export, ManyRecordsEqualOneWrite) {
  TempTree tree;
  add_many_projects(tree, 400);
  const RunResult run = run_tipwell(tree, {"export"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.stderr_bytes, kInfo + kSuccess);
  const std::string expected = many_projects_csv(400);
  ASSERT_GT(expected.size(), 2 * 8192u);
  EXPECT_EQ(tree.read("tipwell.csv"), expected);
}

TEST(Export, LongerOldFileIsTruncated) {
  TempTree tree({{"lib/.github/FUNDING.yml", "ko_fi: alice\n"}});
  tree.write("tipwell.csv", std::string(100000, 'x'));
  const RunResult run = run_tipwell(tree, {"export"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(tree.read("tipwell.csv"), kHeader + "lib,https://ko-fi.com/alice\n");
}

// The working directory may come from strangers (a cloned repository can
// hold tipwell.csv -> ~/.bashrc): a link of that name is refused, whatever
// it points at, and neither it nor anything it could reach changes.
TEST(Export, SymbolicLinkOfThatNameIsRefused) {
  TempTree home({{".bashrc", "export PATH\n"}});
  struct Case {
    const char* name;
    std::string target;
    bool on_terminal;
  };
  const Case cases[] = {
      {"a file beside it", "victim.txt", false},
      {"a file elsewhere", home.at(".bashrc"), false},
      {"a file not there yet", "out/links.csv", false},
      {"a directory", "out", false},
      {"the terminal", "/dev/tty", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree({{"lib/.github/FUNDING.yml", "ko_fi: alice\n"}, {"victim.txt", "keep me\n"}});
    tree.mkdir("out");
    tree.symlink(c.target, "tipwell.csv");
    RunOptions options;
    options.env = {"NO_COLOR=1"};
    // Standard output and the controlling terminal are one pty: the
    // export must put nothing on it.
    if (c.on_terminal) options.pty = PtyOptions{};
    const RunResult run = run_tipwell(tree, {"export"}, options);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.stdout_bytes, "");
    EXPECT_EQ(run.stderr_bytes, kInfo + kLinkRefused);
    char target[4096];
    const ssize_t n = ::readlink(tree.at("tipwell.csv").c_str(), target, sizeof target);
    EXPECT_EQ(n >= 0 ? std::string(target, static_cast<size_t>(n)) : "", c.target);
    EXPECT_EQ(tree.read("victim.txt"), "keep me\n");
    EXPECT_EQ(home.read(".bashrc"), "export PATH\n");
    EXPECT_FALSE(tree.exists("out/links.csv"));
  }
}

// A stream the shell closed (`2>&-`, `>&-`, `<&-`) leaves its number free,
// and the file must not take it: on 2 it would take the SUCCESS line. The
// lines meant for a closed standard error are lost, like any failed write
// there; a closed standard output still fails the table. The tree has a
// README, manifests and a name beyond ASCII (ICU is opened for the table),
// so that every file the run opens had a chance at the free numbers.
TEST(Export, ClosedStandardStreamNeverTakesTheFile) {
  const std::string csv = kHeader +
                          "docs,https://liberapay.com/docs\n"
                          "lib,https://ko-fi.com/alice\n"
                          "\xc3\xbcn\xc3\xaf,https://github.com/sponsors/bob\n";
  const auto make_tree = [](TempTree& tree) {
    tree.write("lib/.github/FUNDING.yml", "ko_fi: alice\n");
    tree.write("\xc3\xbcn\xc3\xaf/.github/FUNDING.yml", "github: [bob]\n");
    tree.write("docs/README.md", "Thanks: https://liberapay.com/docs\n");
  };
  TempTree plain;
  make_tree(plain);
  const RunResult table = run_tipwell(plain, {});
  ASSERT_EQ(table.exit_status, 0);
  ASSERT_NE(table.stdout_bytes, "");

  struct Case {
    const char* name;
    bool export_command;
    std::vector<int> closed;
    int exit_status;
    std::string stdout_bytes;
    std::string stderr_bytes;
  };
  const Case cases[] = {
      {"export 2>&-", true, {2}, 0, "", ""},
      {"export >&-", true, {1}, 0, "", kInfo + kSuccess},
      {"export <&-", true, {0}, 0, "", kInfo + kSuccess},
      {"export <&- 2>&-", true, {0, 2}, 0, "", ""},
      {"export <&- >&- 2>&-", true, {0, 1, 2}, 0, "", ""},
      {"table >&-", false, {1}, 1, "", os_error_line(EBADF)},
      {"table 2>&-", false, {2}, 0, table.stdout_bytes, ""},
      {"table <&- >&-", false, {0, 1}, 1, "", os_error_line(EBADF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    make_tree(tree);
    RunOptions options;
    options.closed_streams = c.closed;
    const RunResult run =
        run_tipwell(tree, c.export_command ? args_of("export") : args_of(""), options);
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_EQ(run.stdout_bytes, c.stdout_bytes);
    EXPECT_EQ(run.stderr_bytes, c.stderr_bytes);
    if (c.export_command) {
      EXPECT_EQ(tree.read("tipwell.csv"), csv);
    } else {
      EXPECT_FALSE(tree.exists("tipwell.csv"));
    }
  }
}

// A reader of a FIFO, there before the export opens it. It takes nothing
// until the FIFO is full or the writer has gone, and once full waits far
// longer than the writer needs for its next write, so that a writer that
// would not wait for room fails; then it collects all that arrives.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
        capacity_(fd_ >= 0 ? ::fcntl(fd_, F_GETPIPE_SZ) : -1),
        thread_([this] { collect(); }) {}
  ~FifoReader() {
    finish();
    if (fd_ >= 0) ::close(fd_);
  }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  bool opened() const { return fd_ >= 0 && capacity_ > 0; }
  int capacity() const { return capacity_; }
  // Once the writer has ended: all it wrote.
  const std::string& finish() {
    writer_ended_ = true;
    if (thread_.joinable()) thread_.join();
    return bytes_;
  }

 private:
  void collect() {
    if (!opened()) return;
    bool reading = false;
    char buffer[65536];
    for (;;) {
      pollfd ready = {fd_, POLLIN, 0};
      ::poll(&ready, 1, 10);
      if (!reading) {
        int queued = 0;
        ::ioctl(fd_, FIONREAD, &queued);
        // POLLHUP comes only after a writer has been and gone.
        if (queued < capacity_ && (ready.revents & POLLHUP) == 0 && !writer_ended_) continue;
        if (queued >= capacity_) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reading = true;
      }
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        bytes_.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        return;  // no writer left, and all it wrote is here
      }
    }
  }

  const int fd_;
  const int capacity_;
  std::atomic<bool> writer_ended_{false};
  std::string bytes_;
  std::thread thread_;  // last: it starts on the members above
};

// Without a reader, waiting in open() would wait for ever.
TEST(Export, FifoWithoutAReaderFailsAtOnce) {
  TempTree tree({{"lib/.github/FUNDING.yml", "ko_fi: alice\n"}});
  tree.mkfifo("tipwell.csv");
  RunOptions options;
  options.timeout = std::chrono::seconds(20);
  const RunResult run = run_tipwell(tree, {"export"}, options);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.stdout_bytes, "");
  EXPECT_EQ(run.stderr_bytes, kInfo +
                                  "Error: Os { code: 6, kind: Uncategorized, message: \"No such "
                                  "device or address\" }\n");
  struct stat st;
  ASSERT_EQ(::lstat(tree.at("tipwell.csv").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// More than the FIFO holds, so that the export has to wait for room.
TEST(Export, FifoWithAReaderTakesTheWholeFile) {
  TempTree tree;
  add_many_projects(tree, 1500);
  tree.mkfifo("tipwell.csv");
  FifoReader reader(tree.at("tipwell.csv"));
  ASSERT_TRUE(reader.opened());
  const RunResult run = run_tipwell(tree, {"export"});
  const std::string& arrived = reader.finish();
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.stdout_bytes, "");
  EXPECT_EQ(run.stderr_bytes, kInfo + kSuccess);
  const std::string expected = many_projects_csv(1500);
  ASSERT_GT(expected.size(), static_cast<size_t>(reader.capacity()) + 2 * 8192);
  EXPECT_EQ(arrived, expected);
}

TEST(Export, DirectoryInTheWayIsTheOpenError) {
  TempTree tree({{"lib/.github/FUNDING.yml", "ko_fi: alice\n"}});
  tree.mkdir("tipwell.csv");
  const RunResult run = run_tipwell(tree, {"export"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.stdout_bytes, "");
  EXPECT_EQ(run.stderr_bytes, kInfo +
                                  "Error: Os { code: 21, kind: IsADirectory, message: \"Is a "
                                  "directory\" }\n");
}

TEST(Export, UnwritableDirectoryIsPermissionDenied) {
  if (const std::string why = needs_root("run tipwell as uid 65534"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  TempTree tree({{"lib/.github/FUNDING.yml", "ko_fi: alice\n"}});
  RunOptions options;
  options.as_nobody = true;  // the tree is root's, 0755
  const RunResult run = run_tipwell(tree, {"export"}, options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.stdout_bytes, "");
  EXPECT_EQ(run.stderr_bytes, kInfo +
                                  "Error: Os { code: 13, kind: PermissionDenied, message: "
                                  "\"Permission denied\" }\n");
  EXPECT_FALSE(tree.exists("tipwell.csv"));
}

// Every write to /dev/full fails with ENOSPC. A small export meets it only
// at the final flush (the plain OS error); a large one already while the
// records are written (wrapped as the CSV write error).
TEST(Export, FullDiskEndsTheExport) {
  const std::string os_full =
      "Os { code: 28, kind: StorageFull, message: \"No space left on device\" }";
  struct Case {
    const char* name;
    int projects;
    std::string error_line;
  };
  const Case cases[] = {
      {"final flush", 3, "Error: " + os_full + "\n"},
      {"record write", 400, "Error: Custom { kind: Other, error: Error(Io(" + os_full + ")) }\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    add_many_projects(tree, c.projects);
    if (const std::string why = place_full_device(tree.at("tipwell.csv")); !why.empty()) {
      GTEST_SKIP() << why;
    }
    const RunResult run = run_tipwell(tree, {"export"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.stdout_bytes, "");
    EXPECT_EQ(run.stderr_bytes, kInfo + c.error_line);
  }
}

TEST(Export, NewFileModeFollowsTheUmask) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  for (const Case& c : {Case{022, 0644}, Case{077, 0600}, Case{0, 0666}}) {
    SCOPED_TRACE(c.umask);
    TempTree tree;
    RunOptions options;
    options.umask = c.umask;
    const RunResult run = run_tipwell(tree, {"export"}, options);
    EXPECT_EQ(run.exit_status, 0);
    struct stat st;
    ASSERT_EQ(::stat(tree.at("tipwell.csv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

// The terminal test looks at standard output, while the lines go to
// standard error (a pipe here, like a file).
TEST(Export, ColourFollowsStandardOutputAndTheSwitches) {
  struct Case {
    const char* name;
    bool stdout_on_pty;
    std::vector<std::string> env;
    bool colour;
  };
  const Case cases[] = {
      {"pty, no switches", true, {}, true},
      {"pipe, no switches", false, {}, false},
      {"pty, CLICOLOR=1", true, {"CLICOLOR=1"}, true},
      {"pty, CLICOLOR=0", true, {"CLICOLOR=0"}, false},
      {"pty, NO_COLOR empty", true, {"NO_COLOR="}, false},
      {"pty, NO_COLOR=0", true, {"NO_COLOR=0"}, false},
      {"pipe, CLICOLOR=0 CLICOLOR_FORCE=1", false, {"CLICOLOR=0", "CLICOLOR_FORCE=1"}, true},
      {"pipe, NO_COLOR=1 CLICOLOR_FORCE=1", false, {"NO_COLOR=1", "CLICOLOR_FORCE=1"}, true},
      {"pipe, CLICOLOR_FORCE=0", false, {"CLICOLOR_FORCE=0"}, false},
      {"pipe, CLICOLOR_FORCE not UTF-8", false, {"CLICOLOR_FORCE=\xff"}, false},
      {"pty, NO_COLOR not UTF-8", true, {"NO_COLOR=\xc3"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    RunOptions options;
    options.env = c.env;
    if (c.stdout_on_pty) options.pty = PtyOptions{};
    const RunResult run = run_tipwell(tree, {"export"}, options);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.stdout_bytes, "");
    EXPECT_EQ(run.stderr_bytes, c.colour ? kColourInfo + kColourSuccess : kInfo + kSuccess);
    EXPECT_EQ(tree.read("tipwell.csv"), kHeader);
  }
}

TEST(Export, ColouredLinesAlsoPrecedeAnError) {
  TempTree tree;
  tree.mkdir("tipwell.csv");
  RunOptions options;
  options.env = {"CLICOLOR_FORCE=1"};
  const RunResult run = run_tipwell(tree, {"export"}, options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.stderr_bytes, kColourInfo +
                                  "Error: Os { code: 21, kind: IsADirectory, message: \"Is a "
                                  "directory\" }\n");
}

}  // namespace
}  // namespace tipwell::testing
