// ICU is loaded by the run that needs it and by no other: a tree of ASCII
// text never maps the library, a tree that asks a Unicode question does
// and gets ICU's answer, and a broken install ends only the runs that need
// the library, the way the dynamic loader would have ended them at start.
#include <dirent.h>
#include <dlfcn.h>
#include <yaml.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "icu_library.h"

namespace tipwell::testing {
namespace {

struct IcuCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> args;
  bool needs_icu;
  std::string out = {};              // standard output
  std::string csv = {};              // tipwell.csv, for an export
  const char* unreadable = nullptr;  // made unreadable; the run drops to uid 65534
  int status = 0;
  std::string err = {};  // standard error
};

const std::string kExported =
    "[INFO] Writing results to tipwell.csv.\n"
    "[SUCCESS] Results exported to tipwell.csv.\n";

const IcuCase kCases[] = {
    {.name = "ascii tree, table",
     .files = {{"lib/.github/FUNDING.yml", "ko_fi: alice\n"},
               {"web/README.md", "Back us on [Patreon](https://www.patreon.com/bob).\n"}},
     .args = {},
     .needs_icu = false,
     .out = "╭──────────┬─────────────────────────────╮\n"
            "│ Projects ┆ Support Links               │\n"
            "╞══════════╪═════════════════════════════╡\n"
            "│ lib      ┆ https://ko-fi.com/alice     │\n"
            "├╌╌╌╌╌╌╌╌╌╌┼╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌┤\n"
            "│ web      ┆ https://www.patreon.com/bob │\n"
            "╰──────────┴─────────────────────────────╯\n"},
    {.name = "ascii tree, export",
     .files = {{"lib/.github/FUNDING.yml", "ko_fi: alice\n"},
               {"web/README.md", "Back us on [Patreon](https://www.patreon.com/bob).\n"}},
     .args = {"export"},
     .needs_icu = false,
     .csv = "Projects,Support Links\n"
            "lib,https://ko-fi.com/alice\n"
            "web,https://www.patreon.com/bob\n",
     .err = kExported},
    {.name = "ascii error line",
     .files = {{"lib/README.md", "https://ko-fi.com/alice\n"}},
     .args = {},
     .needs_icu = false,
     .unreadable = "lib/README.md",
     .status = 1,
     .err = os_error_line(EACCES)},
    // A letter that stays one that is not ASCII, and an ACE label: such a
    // host can never be a platform's, so it is refused without ICU.
    {.name = "hosts that cannot be a platform's",
     .files = {{"web/README.md",
                "See https://exampl%C3%A9.org/x and https://xn----ymcbek6cvgvaq.com/y,\n"
                "or https://ko-fi.com/web.\n"}},
     .args = {"export"},
     .needs_icu = false,
     .csv = "Projects,Support Links\nweb,https://ko-fi.com/web\n",
     .err = kExported},
    // Two columns each: the name is wider than the heading.
    {.name = "wide characters in a cell",
     .files = {{"漢字漢字漢字/.github/FUNDING.yml", "ko_fi: wide\n"}},
     .args = {},
     .needs_icu = true,
     .out = "╭──────────────┬────────────────────────╮\n"
            "│ Projects     ┆ Support Links          │\n"
            "╞══════════════╪════════════════════════╡\n"
            "│ 漢字漢字漢字 ┆ https://ko-fi.com/wide │\n"
            "╰──────────────┴────────────────────────╯\n"},
    // The combining acute accent takes no column of its own.
    {.name = "combining mark in a cell",
     .files = {{"cafe\xcc\x81/.github/FUNDING.yml", "ko_fi: mark\n"}},
     .args = {},
     .needs_icu = true,
     .out = "╭──────────┬────────────────────────╮\n"
            "│ Projects ┆ Support Links          │\n"
            "╞══════════╪════════════════════════╡\n"
            "│ cafe\xcc\x81     ┆ https://ko-fi.com/mark │\n"
            "╰──────────┴────────────────────────╯\n"},
    // U+FB01, the "fi" ligature, is "fi" once the host is made ASCII.
    {.name = "non-ASCII host",
     .files = {{"shop/README.md", "Tip: https://ko-%EF%AC%81.com/alice\n"}},
     .args = {"export"},
     .needs_icu = true,
     .csv = "Projects,Support Links\nshop,https://ko-%EF%AC%81.com/alice\n",
     .err = kExported},
    // A right single quotation mark ends the word after the top-level
    // domain; a letter with an accent goes on with it, and that link is
    // no link, so the project keeps its manifest's.
    {.name = "non-ASCII character after the top-level domain",
     .files = {{"ends/README.md", "Try https://ko-fi.com\xe2\x80\x99s page.\n"},
               {"goes-on/.github/FUNDING.yml", "ko_fi: kept\n"},
               {"goes-on/README.md", "Try https://ko-fi.com\xc3\xa9/x too.\n"}},
     .args = {"export"},
     .needs_icu = true,
     .csv = "Projects,Support Links\n"
            "ends,https://ko-fi.com\n"
            "goes-on,https://ko-fi.com/kept\n",
     .err = kExported},
};

void make_files(const TempTree& tree, const IcuCase& c) {
  for (const auto& [path, content] : c.files) tree.write(path, content);
  if (c.unreadable != nullptr) tree.chmod(c.unreadable, 0000);
}

RunOptions options_for(const IcuCase& c, std::vector<std::string> env) {
  RunOptions options;
  options.env = std::move(env);
  options.as_nobody = c.unreadable != nullptr;
  return options;
}

void expect_output(const TempTree& tree, const RunResult& run, const IcuCase& c) {
  EXPECT_EQ(run.exit_status, c.status);
  EXPECT_EQ(run.stdout_bytes, c.out);
  EXPECT_EQ(run.stderr_bytes, c.err);
  if (c.csv.empty()) {
    EXPECT_FALSE(tree.exists("tipwell.csv"));
  } else {
    EXPECT_EQ(tree.read("tipwell.csv"), c.csv);
  }
}

// Everything the dynamic loader wrote into the folder, in any order.
std::string read_all_files(const TempTree& folder, const std::string& relative) {
  std::string all;
  DIR* dir = ::opendir(folder.at(relative).c_str());
  EXPECT_NE(dir, nullptr);
  if (dir == nullptr) return all;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") all += folder.read(relative + "/" + name);
  }
  ::closedir(dir);
  return all;
}

// The cases with an unreadable file run tipwell as uid 65534, which needs
// root: elsewhere they are left out, and the test skipped once the others
// have passed.
bool left_out(const IcuCase& c, std::string& skipped) {
  if (c.unreadable == nullptr) return false;
  const std::string why = needs_root("run tipwell as uid 65534");
  if (why.empty()) return false;
  if (skipped.find(c.name) == std::string::npos) {
    skipped += (skipped.empty() ? why + ": " : ", ") + c.name;
  }
  return true;
}

TEST(IcuLibraryEndToEnd, LoadedOnlyByARunThatNeedsIt) {
  std::string skipped;
  for (const IcuCase& c : kCases) {
    SCOPED_TRACE(c.name);
    if (left_out(c, skipped)) continue;
    TempTree tree;
    make_files(tree, c);
    TempTree logs;
    logs.mkdir("ld");
    logs.chmod("ld", 0777);  // a run as uid 65534 writes there too
    const RunResult run = run_tipwell(
        tree, c.args, options_for(c, {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + logs.at("ld/trace")}));
    expect_output(tree, run, c);
    const std::string trace = read_all_files(logs, "ld");
    // The trace names every library mapped, the C library always.
    EXPECT_NE(trace.find("libc.so.6"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("libicuuc") != std::string::npos, c.needs_icu) << trace;
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// The reason the dynamic loader gives for not opening `path`.
std::string open_failure(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_EQ(handle, nullptr) << path;
  if (handle != nullptr) ::dlclose(handle);
  const char* reason = ::dlerror();
  return reason != nullptr ? reason : "";
}

// The reason the dynamic loader gives for not finding `symbol` in `path`.
std::string lookup_failure(const std::string& path, const char* symbol) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(handle, nullptr) << path;
  if (handle == nullptr) return "";
  EXPECT_EQ(::dlsym(handle, symbol), nullptr) << symbol;
  const char* reason = ::dlerror();
  const std::string text = reason != nullptr ? reason : "";
  ::dlclose(handle);
  return text;
}

// A library loaded already, from the system's own folder.
std::string libyaml_path() {
  Dl_info info{};
  EXPECT_NE(::dladdr(reinterpret_cast<void*>(&yaml_get_version_string), &info), 0);
  return info.dli_fname != nullptr ? info.dli_fname : "";
}

// An install whose ICU is broken, set up in a folder that LD_LIBRARY_PATH
// puts before the system's: a run that needs ICU ends with the loader's
// line and status 127, before any output; any other run is not touched.
TEST(IcuLibraryEndToEnd, BrokenLibraryEndsOnlyARunThatNeedsIt) {
  TempTree empty_file({{kIcuLibraryName, ""}});
  TempTree other_library;
  other_library.symlink(libyaml_path(), kIcuLibraryName);
  const struct {
    const char* name;
    const TempTree& folder;
    std::string failure;
    std::string reason;
  } kBroken[] = {
      {"an empty file", empty_file, "error while loading shared libraries",
       open_failure(empty_file.at(kIcuLibraryName))},
      // u_charType is the first function looked up.
      {"a library without ICU's functions", other_library, "symbol lookup error",
       lookup_failure(other_library.at(kIcuLibraryName), TIPWELL_ICU_SYMBOL_TEXT(u_charType))},
  };
  std::string skipped;
  for (const auto& broken : kBroken) {
    SCOPED_TRACE(broken.name);
    ASSERT_NE(broken.reason, "");
    for (const IcuCase& c : kCases) {
      SCOPED_TRACE(c.name);
      if (left_out(c, skipped)) continue;
      TempTree tree;
      make_files(tree, c);
      const RunResult run =
          run_tipwell(tree, c.args, options_for(c, {"LD_LIBRARY_PATH=" + broken.folder.path()}));
      if (!c.needs_icu) {
        expect_output(tree, run, c);
        continue;
      }
      EXPECT_EQ(run.exit_status, 127);
      EXPECT_EQ(run.stdout_bytes, "");
      EXPECT_EQ(run.stderr_bytes, "tipwell: " + broken.failure + ": " + broken.reason + "\n");
      EXPECT_FALSE(tree.exists("tipwell.csv"));
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
}  // namespace tipwell::testing
