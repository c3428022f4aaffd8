// Hostile trees through the built binary: depth past the path limit, huge
// folders and files, links and special files under the selected names,
// trees that change while they are walked, names full of controls, and few
// descriptors. Every run must end, with the exact table or one error line.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "io_error.h"
#include "unicode.h"

namespace tipwell::testing {
namespace {

using std::chrono::seconds;

// A run that hangs is a failure of its own, not a stuck test.
constexpr seconds kRunTimeout{30};

const std::string kYellow = "\x1b[38;5;11m\x1b[1m";
const std::string kWhite = "\x1b[38;5;15m\x1b[1m";
const std::string kCyan = "\x1b[38;5;14m";
const std::string kReset = "\x1b[0m";
const std::string kDefault = "\x1b[39m";

// ---------------------------------------------------------------------------
// The expected table, built independently of the program's layout code.

struct Row {
  std::string name;
  std::string links;  // one link per line
};

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    const size_t feed = text.find('\n', start);
    lines.emplace_back(text.substr(start, feed - start));
    if (feed == std::string_view::npos) return lines;
    start = feed + 1;
  }
}

// Terminal columns of the texts these tests use: C0 and C1 controls, DEL
// and the bidirectional formatting characters take none, every other
// character one.
size_t columns(std::string_view text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    size_t length;
    const char32_t c = decode_utf8_at(text, i, &length);
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    const bool bidi = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    width += control || bidi ? 0 : 1;
    i += length;
  }
  return width;
}

std::string repeated(std::string_view piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// The results table of `rows` at its natural width, sorted by name as the
// program sorts them (unless `sorted` is false: then in the given order);
// styled as on a terminal when `styled`.
std::string table_of(std::vector<Row> rows, bool styled = false, bool sorted = true) {
  if (sorted) {
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
  }
  size_t left = 8, right = 13;
  for (const Row& row : rows) {
    for (const std::string& line : lines_of(row.name)) left = std::max(left, columns(line));
    for (const std::string& line : lines_of(row.links)) right = std::max(right, columns(line));
  }
  const auto cell = [&](const std::string& text, size_t width, const std::string& on,
                        const std::string& off) {
    const std::string filled = " " + text + std::string(width - columns(text), ' ') + " ";
    return styled ? on + filled + off : filled;
  };
  const auto rule = [&](const char* l, const char* line, const char* junction, const char* r) {
    return l + repeated(line, left + 2) + junction + repeated(line, right + 2) + r + "\n";
  };
  std::string out = rule("╭", "─", "┬", "╮");
  out += "│" + cell("Projects", left, kYellow, kReset) + "┆" +
         cell("Support Links", right, kYellow, kReset) + "│\n";
  out += rule("╞", "═", "╪", "╡");
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += rule("├", "╌", "┼", "┤");
    const std::vector<std::string> names = lines_of(rows[i].name);
    const std::vector<std::string> links = lines_of(rows[i].links);
    for (size_t j = 0; j < std::max(names.size(), links.size()); ++j) {
      out += "│";
      out += j < names.size() ? cell(names[j], left, kWhite, kReset) : std::string(left + 2, ' ');
      out += "┆";
      out +=
          j < links.size() ? cell(links[j], right, kCyan, kDefault) : std::string(right + 2, ' ');
      out += "│\n";
    }
  }
  out += rule("╰", "─", "┴", "╯");
  return out;
}

// The rows of a plain table whose cells hold one line of ASCII without
// spaces each; nullopt unless the text is exactly such a table.
std::optional<std::vector<Row>> rows_of(const std::string& table) {
  std::vector<std::string> lines = lines_of(table);
  if (lines.size() < 5 || !lines.back().empty()) return std::nullopt;
  std::vector<Row> rows;
  for (size_t i = 3; i + 2 < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("│ ", 0) != 0) continue;
    const size_t bar = line.find(" ┆ ");
    if (bar == std::string::npos) return std::nullopt;
    const auto trimmed = [](std::string text) {
      text.erase(text.find_last_not_of(' ') + 1);
      return text;
    };
    const std::string name = trimmed(line.substr(std::strlen("│ "), bar - std::strlen("│ ")));
    const size_t end = line.rfind(" │");
    const size_t link_start = bar + std::strlen(" ┆ ");
    if (end == std::string::npos || end < link_start) return std::nullopt;
    rows.push_back({name, trimmed(line.substr(link_start, end - link_start))});
  }
  if (table_of(rows) != table) return std::nullopt;
  return rows;
}

RunOptions options_with(const std::string& threads) {
  RunOptions options;
  options.env = {"TIPWELL_THREADS=" + threads};
  options.timeout = kRunTimeout;
  return options;
}

// Expects the run to have ended with status 0, `table` on standard output
// and nothing on standard error.
void expect_table(const RunResult& run, const std::string& table) {
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.stderr_bytes, "");
  // Tables are long: shown as text, not as two escaped strings.
  EXPECT_TRUE(run.stdout_bytes == table) << "got:\n" << run.stdout_bytes << "\nwanted:\n" << table;
}

// ---------------------------------------------------------------------------
// Building and removing trees through descriptors: fast, and not bound by
// the length of a path.

class Dir {
 public:
  explicit Dir(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path << ": errno " << errno;
  }
  Dir(const Dir& parent, const char* name)
      : fd_(::openat(parent.fd_, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << name << ": errno " << errno;
  }
  Dir(Dir&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Dir& operator=(Dir&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Dir() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Makes the subfolder `name` and opens it.
  Dir make(const char* name) const {
    EXPECT_EQ(::mkdirat(fd_, name, 0755), 0) << name << ": errno " << errno;
    return Dir(*this, name);
  }
  void write(const char* name, std::string_view content) const {
    const int fd = ::openat(fd_, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name << ": errno " << errno;
    for (size_t done = 0; done < content.size();) {
      const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      ASSERT_GT(n, 0) << "errno " << errno;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  // An empty regular file, with one call.
  void touch(const char* name) const {
    EXPECT_EQ(::mknodat(fd_, name, S_IFREG | 0644, 0), 0) << name << ": errno " << errno;
  }

 private:
  int fd_;
};

// Writes a file, making its folders; for the threads that change a tree
// while it is walked, where a failure is part of the game and must not
// throw.
void put(const std::string& path, std::string_view content) {
  std::error_code ignored;
  std::filesystem::create_directories(path.substr(0, path.rfind('/')), ignored);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  for (size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// "p0007" for ('p', 7): names of one width, so paths of a known length.
std::string numbered(char prefix, int number) {
  const std::string digits = std::to_string(number);
  return prefix + std::string(4 - std::min<size_t>(4, digits.size()), '0') + digits;
}

// ---------------------------------------------------------------------------

// A chain of 5,000 folders named "d"; at some levels a project folder with
// a README ("r" and the level) or with a .github manifest ("f" and the
// level). Folder k of the chain has the path "." + k * "/d", 1 + 2k bytes.
// A folder whose path reaches PATH_MAX (4096) bytes is one that cannot be
// opened: its entry is delivered, its contents are not, with no error; a
// selected file whose path reaches it counts as not a regular file.
//   chain folder k:           listed up to k = 2047
//   rKKKK (2k + 7 bytes):     listed up to k = 2044
//   rKKKK/README.md (2k + 17): read up to k = 2039
//   fKKKK/.github (2k + 15):  listed up to k = 2040
//   fKKKK/.github/FUNDING.yml (2k + 27): read up to k = 2034
TEST(HostileTree, FiveThousandLevelsPastThePathLimit) {
  ASSERT_EQ(PATH_MAX, 4096);
  TempTree tree;
  const int readme_levels[] = {1, 1000, 2039, 2040, 2044, 2045, 2047, 2048, 3000, 5000};
  const int manifest_levels[] = {2034, 2035, 2040, 2041, 4000};
  {
    Dir dir(tree.path());
    for (int level = 1; level <= 5000; ++level) {
      dir = dir.make("d");
      if (std::find(std::begin(readme_levels), std::end(readme_levels), level) !=
          std::end(readme_levels)) {
        const std::string project = numbered('r', level);
        dir.make(project.c_str()).write("README.md", "https://ko-fi.com/" + project + "\n");
      }
      if (std::find(std::begin(manifest_levels), std::end(manifest_levels), level) !=
          std::end(manifest_levels)) {
        const std::string project = numbered('f', level);
        dir.make(project.c_str())
            .make(".github")
            .write("FUNDING.yml", "liberapay: " + project + "\n");
      }
    }
  }
  const std::string expected = table_of({
      {"r0001", "https://ko-fi.com/r0001"},
      {"r1000", "https://ko-fi.com/r1000"},
      {"r2039", "https://ko-fi.com/r2039"},
      {"f2034", "https://liberapay.com/f2034"},
  });
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    expect_table(run_tipwell(tree, {}, options_with(threads)), expected);
  }
}

// One folder of 200,000 entries (files, a few folders, and the selected
// names among them); only the selected files count.
TEST(HostileTree, TwoHundredThousandEntriesInOneFolder) {
  TempTree tree;
  {
    const Dir big = Dir(tree.path()).make("big");
    int entries = 0;
    big.write("README.md", "https://ko-fi.com/big\n");
    // A manifest directly in a project folder has no project: nothing filed.
    big.write("FUNDING.yml", "ko_fi: nobody\n");
    big.touch("README.md.bak");
    big.touch("readme.markdown");
    big.make("lib").make(".github").write("FUNDING.yml", "github: [lib-owner]\n");
    entries += 5;
    for (int i = 0; entries < 200000; ++i, ++entries) {
      const std::string name = "entry-" + std::to_string(i) + (i % 3 == 0 ? ".js" : ".json");
      if (i % 1000 == 0) {
        const Dir sub = big.make(name.c_str());
        if (i == 150000) sub.write("Readme.md", "https://www.patreon.com/deep\n");
      } else {
        big.touch(name.c_str());
      }
    }
  }
  const std::string expected = table_of({
      {"big", "https://ko-fi.com/big"},
      {"entry-150000.js", "https://www.patreon.com/deep"},
      {"lib", "https://github.com/sponsors/lib-owner"},
  });
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    expect_table(run_tipwell(tree, {}, options_with(threads)), expected);
  }
}

// Links are delivered, never followed into folders: not into "/", /proc,
// a loop or a folder outside the working directory. A link named README.md
// or FUNDING.yml is read only when it leads to a regular file: a link to a
// device (an endless /dev/zero), a folder, a loop or nothing is passed over
// without being opened.
TEST(HostileTree, LinksAreNeverFollowedIntoFolders) {
  TempTree tree({
      {"outside/hidden/README.md", "https://ko-fi.com/hidden\n"},
      {"outside/real.md", "https://ko-fi.com/through-a-link\n"},
      {"outside/real.yml", "ko_fi: manifest-through-a-link\n"},
  });
  const std::pair<const char*, const char*> links[] = {
      {"/", "top/slash"},
      {"/proc", "top/proc"},
      {"/proc/self/cwd", "top/cwd"},
      {"..", "top/up"},
      {".", "top/here"},
      {"../outside", "top/portal"},
      {"b", "top/loop/a"},
      {"a", "top/loop/b"},
      {"self", "top/self"},
      {"/dev/zero", "top/zero/README.md"},
      {"/dev/urandom", "top/urandom/README.md"},
      {"/dev/tty", "top/tty/README.md"},
      {"/dev/stdin", "top/stdin/README.md"},
      {"/dev/null", "top/null/.github/FUNDING.yml"},
      {"/dev/zero", "top/zero/.github/FUNDING.yml"},
      {"/etc", "top/folder/README.md"},
      {"README.md", "top/loopy/README.md"},
      {"../loop/a", "top/chained/README.md"},
      {"nowhere", "top/dangling/README.md"},
      {"../../outside/real.md", "top/ok/README.md"},
      {"../../../outside/real.yml", "top/okm/.github/FUNDING.yml"},
  };
  for (const auto& [target, path] : links) tree.symlink(target, path);
  const std::string expected = table_of({
      {"ok", "https://ko-fi.com/through-a-link"},
      {"okm", "https://ko-fi.com/manifest-through-a-link"},
  });
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    RunOptions options = options_with(threads);
    options.cwd = "top";
    expect_table(run_tipwell(tree, {}, options), expected);
    // On a terminal too: /dev/tty then names the run's own terminal.
    options.pty = PtyOptions{};
    expect_table(run_tipwell(tree, {}, options),
                 table_of({{"ok", "https://ko-fi.com/through-a-link"},
                           {"okm", "https://ko-fi.com/manifest-through-a-link"}},
                          /*styled=*/true));
  }
}

// Binds a Unix socket at `path` and closes it; the socket file stays.
void make_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  struct sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address), 0)
      << "errno " << errno;
  ::close(fd);
}

// A FIFO (which would block a plain open), a socket (which cannot be
// opened at all), character devices (/dev/zero never ends) and a block
// device under the two names: all passed over, and the run goes on.
TEST(HostileTree, SpecialFilesUnderTheSelectedNamesAreSkipped) {
  if (const std::string why = needs_root("make device nodes and run tipwell as uid 65534");
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  TempTree tree({{"real/README.md", "https://ko-fi.com/real\n"}});
  for (const char* dir : {"fifo/.github", "sock/.github", "chr/.github", "blk/.github"}) {
    tree.mkdir(dir);
  }
  for (const char* path : {"fifo/README.md", "fifo/.github/FUNDING.yml"}) {
    ASSERT_EQ(::mkfifo(tree.at(path).c_str(), 0644), 0);
  }
  make_socket(tree.at("sock/README.md"));
  make_socket(tree.at("sock/.github/FUNDING.yml"));
  ASSERT_EQ(::mknod(tree.at("chr/README.md").c_str(), S_IFCHR | 0644, makedev(1, 5)), 0)
      << "errno " << errno;
  ASSERT_EQ(::mknod(tree.at("chr/.github/FUNDING.yml").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
  ASSERT_EQ(::mknod(tree.at("blk/README.md").c_str(), S_IFBLK | 0644, makedev(7, 0)), 0);
  ASSERT_EQ(::mknod(tree.at("blk/.github/FUNDING.yml").c_str(), S_IFBLK | 0644, makedev(7, 1)), 0);
  const std::string expected = table_of({{"real", "https://ko-fi.com/real"}});
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    expect_table(run_tipwell(tree, {}, options_with(threads)), expected);
    RunOptions options = options_with(threads);
    options.as_nobody = true;
    expect_table(run_tipwell(tree, {}, options), expected);
  }
}

// ---------------------------------------------------------------------------
// Trees that change while tipwell reads them.

// Runs `change` over and over on a thread of its own for as long as the
// object lives.
class Meddler {
 public:
  explicit Meddler(std::function<void(uint64_t round)> change)
      : thread_([change = std::move(change), this](std::stop_token stop) {
          for (uint64_t round = 0; !stop.stop_requested(); ++round) {
            change(round);
            rounds_.store(round + 1, std::memory_order_relaxed);
          }
        }) {}
  uint64_t rounds() const { return rounds_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> rounds_{0};
  std::jthread thread_;  // last: stopped and joined before rounds_ goes
};

// Each README and manifest is swapped, by atomic renames, for a FIFO, for a
// link to a FIFO and back for a file, again and again while tipwell runs;
// and hundreds of READMEs and manifests are links to two shared files that
// turn into FIFOs and back as fast as they can, so that some file turns
// into a FIFO between the test that finds it regular and its open in
// almost every run. The files are read ahead on the walk's workers, so a
// swap can land between any two steps of a read; since every name always
// exists, no read can fail, and a FIFO never blocks: every run ends with
// status 0 and a table in which a project shows its own link or is missing.
TEST(HostileRaces, FilesSwappedForFifosNeverBlock) {
  TempTree tree;
  std::map<std::string, std::string> links;  // project: its link
  std::vector<std::string> files;            // relative paths
  for (int i = 0; i < 24; ++i) {
    const std::string project = numbered('p', i);
    if (i % 3 == 0) {
      files.push_back(project + "/.github/FUNDING.yml");
      tree.write(files.back(), "ko_fi: " + project + "\n");
    } else {
      files.push_back(project + "/README.md");
      tree.write(files.back(), "https://ko-fi.com/" + project + "\n");
    }
    links[project] = "https://ko-fi.com/" + project;
  }
  constexpr int kLinked = 400;
  for (int i = 0; i < kLinked; ++i) {
    const std::string readme = numbered('l', i), manifest = numbered('g', i);
    tree.symlink("../shared/target.md", readme + "/README.md");
    tree.symlink("../../shared/target.yml", manifest + "/.github/FUNDING.yml");
    links[readme] = "https://ko-fi.com/shared";
    links[manifest] = "https://ko-fi.com/shared-manifest";
  }
  const std::string shared = tree.at("shared");
  put(shared + "/target.md", "https://ko-fi.com/shared\n");
  put(shared + "/target.yml", "ko_fi: shared-manifest\n");
  const auto content_of = [&](const std::string& file) {
    const std::string project = file.substr(0, 5);
    return file.find("FUNDING") != std::string::npos ? "ko_fi: " + project + "\n"
                                                     : "https://ko-fi.com/" + project + "\n";
  };
  {
    const Meddler swapper([&](uint64_t round) {
      const std::string& file = files[round % files.size()];
      const std::string path = tree.at(file);
      const std::string folder = path.substr(0, path.rfind('/'));
      const std::string fifo = folder + "/.swap-fifo", link = folder + "/.swap-link",
                        plain = folder + "/.swap-file";
      ::mkfifo(fifo.c_str(), 0644);
      // Renames replace the name at once: it always exists.
      (void)::rename(fifo.c_str(), path.c_str());
      ::mkfifo(fifo.c_str(), 0644);
      ::symlink(".swap-fifo", link.c_str());
      (void)::rename(link.c_str(), path.c_str());
      put(plain, content_of(file));
      (void)::rename(plain.c_str(), path.c_str());
    });
    const Meddler flipper([&](uint64_t round) {
      const char* const name = round % 2 == 0 ? "/target.md" : "/target.yml";
      const std::string target = shared + name, fifo = shared + "/.fifo", plain = shared + "/.file";
      ::mkfifo(fifo.c_str(), 0644);
      (void)::rename(fifo.c_str(), target.c_str());
      put(plain, round % 2 == 0 ? "https://ko-fi.com/shared\n" : "ko_fi: shared-manifest\n");
      (void)::rename(plain.c_str(), target.c_str());
    });
    const char* const thread_counts[] = {"1", "4", "16"};
    for (int run_index = 0; run_index < 45; ++run_index) {
      const char* threads = thread_counts[run_index % 3];
      SCOPED_TRACE(std::string("run ") + std::to_string(run_index) + ", threads " + threads);
      const RunResult run = run_tipwell(tree, {}, options_with(threads));
      ASSERT_FALSE(run.timed_out);
      EXPECT_EQ(run.exit_status, 0);
      EXPECT_EQ(run.stderr_bytes, "");
      const std::optional<std::vector<Row>> rows = rows_of(run.stdout_bytes);
      ASSERT_TRUE(rows) << run.stdout_bytes;
      for (const Row& row : *rows) EXPECT_EQ(row.links, links[row.name]) << row.name;
    }
    EXPECT_GT(swapper.rounds(), 45u);
  }
  // Left with every file in place: all of them count.
  std::vector<Row> all;
  all.reserve(links.size());
  for (const auto& [name, link] : links) all.push_back({name, link});
  expect_table(run_tipwell(tree, {}, options_with("4")), table_of(all));
}

// The error lines a run may end with when files and folders vanish under
// it: a selected file gone between its test and its open, or a folder gone
// while it is listed.
bool is_vanished_line(const std::string& line) {
  if (line == os_error_line(ENOENT)) return true;
  static const std::regex walk_form(
      "Error: Custom \\{ kind: NotFound, error: Error \\{ depth: [0-9]+, inner: Io \\{ path: "
      "(None|Some\\(\"\\./[^\"\\\\]*\"\\)), err: (.*) \\} \\} \\}\n");
  std::smatch parts;
  return std::regex_match(line, parts, walk_form) && parts[2] == IoError::os(ENOENT).render();
}

// Folders and files are made and removed, moved and turned from file to
// folder while tipwell walks and reads them. Each run ends: with status 0
// and a table that holds every project that stayed put, with its own link,
// and of the others only their own links; or with status 1, nothing on
// standard output and one line that tells of a vanished file or folder.
TEST(HostileRaces, TreeChangingDuringTheWalk) {
  TempTree tree;
  std::map<std::string, std::string> links;
  std::vector<Row> stable;
  for (int i = 0; i < 20; ++i) {
    const std::string project = numbered('s', i);
    tree.write("stable/" + project + "/README.md", "https://ko-fi.com/" + project + "\n");
    links[project] = "https://ko-fi.com/" + project;
    stable.push_back({project, links[project]});
  }
  constexpr int kChurned = 40;
  for (int i = 0; i < kChurned; ++i) {
    links[numbered('c', i)] = "https://ko-fi.com/" + numbered('c', i);
    links[numbered('m', i)] = "https://liberapay.com/" + numbered('m', i);
  }
  links["flip"] = "https://ko-fi.com/flip";
  links["README.md"] = "https://ko-fi.com/flipped";
  tree.mkdir("churn/moved");
  {
    const Meddler churner([&](uint64_t round) {
      const int n = static_cast<int>(round % kChurned);
      const std::string c = numbered('c', n), m = numbered('m', n);
      switch (round / kChurned % 4) {
        case 0:  // made
          put(tree.at("churn/" + c + "/README.md"), "https://ko-fi.com/" + c + "\n");
          put(tree.at("churn/" + c + "/lib/index.js"), "");
          put(tree.at("churn/" + m + "/.github/FUNDING.yml"), "liberapay: " + m + "\n");
          break;
        case 1:  // moved into a folder of another depth, same project name
          (void)::rename(tree.at("churn/" + c).c_str(), tree.at("churn/moved/" + c).c_str());
          break;
        case 2:  // moved back
          (void)::rename(tree.at("churn/moved/" + c).c_str(), tree.at("churn/" + c).c_str());
          break;
        default: {  // removed
          std::error_code ignored;
          std::filesystem::remove_all(tree.at("churn/" + c), ignored);
          std::filesystem::remove_all(tree.at("churn/" + m), ignored);
        }
      }
      // A name that is a file one moment and a folder the next.
      std::error_code ignored;
      std::filesystem::remove_all(tree.at("churn/flip/README.md"), ignored);
      if (round % 2 == 0) {
        put(tree.at("churn/flip/README.md"), "https://ko-fi.com/flip\n");
      } else {
        put(tree.at("churn/flip/README.md/README.md"), "https://ko-fi.com/flipped\n");
      }
    });
    const char* const thread_counts[] = {"1", "4", "16"};
    int failed_runs = 0;
    for (int run_index = 0; run_index < 45; ++run_index) {
      const char* threads = thread_counts[run_index % 3];
      SCOPED_TRACE(std::string("run ") + std::to_string(run_index) + ", threads " + threads);
      const RunResult run = run_tipwell(tree, {}, options_with(threads));
      ASSERT_FALSE(run.timed_out);
      if (run.exit_status == 1) {
        ++failed_runs;
        EXPECT_EQ(run.stdout_bytes, "");
        EXPECT_TRUE(is_vanished_line(run.stderr_bytes)) << run.stderr_bytes;
        continue;
      }
      EXPECT_EQ(run.exit_status, 0);
      EXPECT_EQ(run.stderr_bytes, "");
      const std::optional<std::vector<Row>> rows = rows_of(run.stdout_bytes);
      ASSERT_TRUE(rows) << run.stdout_bytes;
      for (const Row& row : *rows) EXPECT_EQ(row.links, links[row.name]) << row.name;
      for (const Row& row : stable) {
        EXPECT_NE(std::find_if(rows->begin(), rows->end(),
                               [&](const Row& shown) { return shown.name == row.name; }),
                  rows->end())
            << row.name;
      }
    }
    EXPECT_LT(failed_runs, 45);
    EXPECT_GT(churner.rounds(), 45u);
  }
}

// ---------------------------------------------------------------------------
// Huge and deep files.

// 100 MB of README text without a line break: 60 MB of words, each chunk
// full of near misses (schemes without "://", "://" without a scheme,
// capital schemes, hosts without a boundary, excluded pages, hosts off the
// list, bad ports, a host run too long) and one accepted link; then 40 MB
// without a space that is one long match on a host off the list; then the
// last accepted link, whose trimmed form is what the project keeps.
TEST(HostileFiles, HundredMegabyteReadmeWithoutLineBreaks) {
  TempTree tree;
  const std::string near_misses =
      "http https http: https: http:/ https:/ ://ko-fi.com/x :// httphttphttps://ko-fi.co\xc3\xa9 "
      "HTTPS://ko-fi.com/upper Https://ko-fi.com/mixed https://www. https://www.x https://.com "
      "https://a. https://a.b\xc3\xa9 https://liberapay.co\xcc\x81 "
      "https://opencollective.com/debug/x https://tidelift.com/security "
      "https://buymeacoffee.com/bare https://github.com/sponsors/x https://example.com/p?q=1#f "
      "https://ko-fi.com:99999/port https://ko-fi.com./dot https://@/empty http://" +
      std::string(300, 'a') + ".com/long \xe2\x80\xaehttps://patreon.co\xe2\x80\xac ";
  std::string text;
  text.reserve(size_t{101} << 20);
  for (int chunk = 0; text.size() < size_t{60} << 20; ++chunk) {
    text += near_misses;
    text += "https://ko-fi.com/chunk" + std::to_string(chunk) + ". ";
  }
  text += "https://example.com/";
  while (text.size() < size_t{100} << 20) text += "http://ko-fi.com/https://www.patreon.com/x.y/";
  text += " (https://liberapay.com/end)).";
  ASSERT_EQ(text.find('\n'), std::string::npos);
  tree.write("huge/README.md", text);
  text = std::string();
  expect_table(run_tipwell(tree, {}, options_with("4")),
               table_of({{"huge", "https://liberapay.com/end"}}));
}

// 10 MB of manifest: a key given early and again at the end, hundreds of
// thousands of keys that yield nothing in between, then lists. The later
// ko_fi takes the place of the earlier one.
TEST(HostileFiles, TenMegabyteManifest) {
  TempTree tree;
  std::string manifest = "ko_fi: early\n";
  for (int i = 0; manifest.size() < size_t{10} << 20; ++i) {
    manifest +=
        "key" + std::to_string(i) + ": 'a value that yields nothing " + std::to_string(i) + "'\n";
  }
  manifest +=
      "github: [one, two]\n"
      "ko_fi: late\n"
      "custom:\n"
      "  - 'https://example.org/a'\n"
      "  - \"https://example.org/b\"\n";
  tree.write("tenmb/.github/FUNDING.yml", manifest);
  manifest = std::string();
  expect_table(run_tipwell(tree, {}, options_with("4")),
               table_of({{"tenmb",
                          "https://github.com/sponsors/one\n"
                          "https://github.com/sponsors/two\n"
                          "https://ko-fi.com/late\n"
                          "https://example.org/a\n"
                          "https://example.org/b"}}));
}

// Manifests nested 100,000 levels deep, in flow lists, flow mappings and
// block lists, are refused as a whole like invalid YAML, links before the
// nesting included: their projects get no row, nothing is reported, and
// the run goes on.
TEST(HostileFiles, ManifestNestedAHundredThousandLevelsIsSkipped) {
  constexpr size_t kLevels = 100000;
  TempTree tree({
      {"flowlist/.github/FUNDING.yml",
       "ko_fi: a\ncustom: " + std::string(kLevels, '[') + std::string(kLevels, ']') + "\n"},
      {"flowmap/.github/FUNDING.yml",
       "ko_fi: b\ncustom: " + repeated("{k: ", kLevels) + "v" + std::string(kLevels, '}') + "\n"},
      {"blocklist/.github/FUNDING.yml", "ko_fi: c\ncustom:\n" + repeated("- ", kLevels) + "x\n"},
      {"unclosed/.github/FUNDING.yml", "ko_fi: d\ncustom: " + std::string(kLevels, '[') + "\n"},
      {"fine/.github/FUNDING.yml", "ko_fi: fine\n"},
  });
  expect_table(run_tipwell(tree, {}, options_with("4")),
               table_of({{"fine", "https://ko-fi.com/fine"}}));
}

// ---------------------------------------------------------------------------

// Project folders named with bytes that are not UTF-8, line feeds, carriage
// returns, tabs, escape sequences, C1 controls, DEL and bidirectional
// controls, and a manifest link with an escape sequence. A pipe gets the
// names as they are (a name that is not UTF-8 in its lossy form, U+FFFD for
// each bad byte), a line feed starting a second line of the cell; a
// terminal gets U+FFFD for every control but the line feed and for every
// bidirectional formatting character, which would reorder what it shows.
TEST(HostileNames, ControlsReachPipesAndAreReplacedOnTerminals) {
  const std::string replacement = "\xef\xbf\xbd";
  const std::string csi = "\xc2\x9b";  // U+009B, a C1 control
  const std::string del = "\x7f";
  const std::string rlo = "\xe2\x80\xae";  // U+202E, right-to-left override
  const std::string lri = "\xe2\x81\xa6";  // U+2066 and U+2069, an isolate
  const std::string pdi = "\xe2\x81\xa9";
  struct Name {
    std::string on_disk;
    std::string piped;
    std::string shown;
  };
  const Name names[] = {
      {"bad\xff\xfename", "bad" + replacement + replacement + "name",
       "bad" + replacement + replacement + "name"},
      {"line\nfeed", "line\nfeed", "line\nfeed"},
      {"carriage\rreturn", "carriage\rreturn", "carriage" + replacement + "return"},
      {"tab\there", "tab\there", "tab" + replacement + "here"},
      {"esc\x1b[2Jclear", "esc\x1b[2Jclear", "esc" + replacement + "[2Jclear"},
      {"c1" + csi + "csi", "c1" + csi + "csi", "c1" + replacement + "csi"},
      {"del" + del + "ete", "del" + del + "ete", "del" + replacement + "ete"},
      {"bidi" + rlo + "evil", "bidi" + rlo + "evil", "bidi" + replacement + "evil"},
      {lri + "isolate" + pdi, lri + "isolate" + pdi, replacement + "isolate" + replacement},
  };
  TempTree tree;
  std::vector<std::pair<Row, Row>> rows;  // piped, shown
  for (size_t i = 0; i < std::size(names); ++i) {
    const std::string link = "https://ko-fi.com/n" + std::to_string(i);
    tree.write(names[i].on_disk + "/README.md", link + "\n");
    rows.push_back({{names[i].piped, link}, {names[i].shown, link}});
  }
  tree.write("title/.github/FUNDING.yml", "custom: [\"x\\e]0;pwned\\ay\\x9bz\"]\n");
  rows.push_back(
      {{"title", "x\x1b]0;pwned\ay" + csi + "z"},
       {"title", "x" + replacement + "]0;pwned" + replacement + "y" + replacement + "z"}});
  // A link that an override would show backwards, as another.
  tree.write("turned/.github/FUNDING.yml", "custom: [\"https://a.example/\\u202Emoc.b\"]\n");
  rows.push_back({{"turned", "https://a.example/" + rlo + "moc.b"},
                  {"turned", "https://a.example/" + replacement + "moc.b"}});
  // Rows come in the order of the names the projects are filed under.
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.first.name < b.first.name; });
  std::vector<Row> piped, shown;
  for (const auto& [as_piped, as_shown] : rows) {
    piped.push_back(as_piped);
    shown.push_back(as_shown);
  }

  const RunResult pipe = run_tipwell(tree, {}, options_with("4"));
  expect_table(pipe, table_of(piped));
  RunOptions terminal = options_with("4");
  terminal.pty = PtyOptions{};
  terminal.pty->cols = 200;
  const RunResult tty = run_tipwell(tree, {}, terminal);
  expect_table(tty, table_of(shown, /*styled=*/true, /*sorted=*/false));
  // Nothing the tree holds gets to talk to the terminal.
  EXPECT_EQ(tty.stdout_bytes.find("\x1b]"), std::string::npos);
  EXPECT_EQ(tty.stdout_bytes.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(tty.stdout_bytes.find('\r'), std::string::npos);
}

// ---------------------------------------------------------------------------

// With no more than 64 descriptors for the whole process, a wide and deep
// tree is still walked and read completely, however many threads list it.
TEST(HostileLimits, SixtyFourDescriptors) {
  TempTree tree;
  std::vector<Row> rows;
  {
    const Dir top = Dir(tree.path()).make("node_modules");
    for (int package = 0; package < 200; ++package) {
      const std::string name = numbered('w', package);
      const Dir dir = top.make(name.c_str());
      dir.write("README.md", "https://ko-fi.com/" + name + "\n");
      rows.push_back({name, "https://ko-fi.com/" + name});
      Dir deeper = dir.make("node_modules");
      for (int level = 0; level < 4; ++level) {
        deeper = deeper.make(("l" + std::to_string(level)).c_str());
      }
      const std::string inner = numbered('i', package);
      deeper.make(inner.c_str()).make(".github").write("FUNDING.yml", "ko_fi: " + inner + "\n");
      rows.push_back({inner, "https://ko-fi.com/" + inner});
    }
    Dir chain = Dir(tree.path()).make("chain");
    for (int level = 1; level <= 300; ++level) {
      chain = chain.make("c");
      chain.make("side");
      if (level % 50 == 0) {
        const std::string name = numbered('k', level);
        chain.make(name.c_str()).write("readme.md", "https://liberapay.com/" + name + "\n");
        rows.push_back({name, "https://liberapay.com/" + name});
      }
    }
  }
  const std::string expected = table_of(rows);
  for (const char* threads : {"1", "4", "64"}) {
    // How many descriptors are open at once depends on timing: a few runs
    // each.
    for (int attempt = 0; attempt < 8; ++attempt) {
      SCOPED_TRACE(std::string("threads ") + threads + ", run " + std::to_string(attempt));
      RunOptions options = options_with(threads);
      options.max_open_files = 64;
      expect_table(run_tipwell(tree, {}, options), expected);
    }
  }
}

}  // namespace
}  // namespace tipwell::testing
