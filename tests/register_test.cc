// The project-name rule and the register's record and pass.
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "io_error.h"
#include "register_entries.h"
#include "search.h"
#include "worker_pool.h"

namespace tipwell {
namespace {

struct NameCase {
  const char* path;
  RecordMode mode;
  std::optional<std::string> name;
};

const NameCase kNameCases[] = {
    // Paths as the walk produces them.
    {"./README.md", RecordMode::Readme, std::nullopt},
    {"./lib/README.md", RecordMode::Readme, "lib"},
    {"./lib/docs/README.md", RecordMode::Readme, "docs"},
    {"./deps/acme/pkg/README.md", RecordMode::Readme, "pkg"},
    {"./FUNDING.yml", RecordMode::Manifest, std::nullopt},
    {"./.github/FUNDING.yml", RecordMode::Manifest, std::nullopt},
    {"./lib/FUNDING.yml", RecordMode::Manifest, std::nullopt},
    {"./lib/.github/FUNDING.yml", RecordMode::Manifest, "lib"},
    {"./lib/docs/FUNDING.yml", RecordMode::Manifest, "lib"},
    // Names are taken as they are: no case folding.
    {"./Lib/README.md", RecordMode::Readme, "Lib"},
    {"./LIB/.github/funding.YML", RecordMode::Manifest, "LIB"},
    // Hidden folders are names like any other.
    {"./.hidden/README.md", RecordMode::Readme, ".hidden"},
    // Repeated and trailing separators and inner "." are not components.
    {".//lib//README.md", RecordMode::Readme, "lib"},
    {"./lib/./README.md", RecordMode::Readme, "lib"},
    {"./lib/README.md/", RecordMode::Readme, "lib"},
    {"./lib/.github//./FUNDING.yml", RecordMode::Manifest, "lib"},
    // ".." is no name, wherever it is left at the end.
    {"./lib/../README.md", RecordMode::Readme, std::nullopt},
    {"./../x/FUNDING.yml", RecordMode::Manifest, std::nullopt},
    {"./../lib/README.md", RecordMode::Readme, "lib"},
    // Removing from the root alone or the empty path leaves it as it is.
    {"/README.md", RecordMode::Readme, std::nullopt},
    {"/FUNDING.yml", RecordMode::Manifest, std::nullopt},
    {"/srv/README.md", RecordMode::Readme, "srv"},
    {"/srv/.github/FUNDING.yml", RecordMode::Manifest, "srv"},
    {"", RecordMode::Readme, std::nullopt},
    {".", RecordMode::Readme, std::nullopt},
    {"README.md", RecordMode::Readme, std::nullopt},
    {"lib/README.md", RecordMode::Readme, "lib"},
    // A leading "." counts as the current folder only at the very start.
    {"a/./README.md", RecordMode::Readme, "a"},
    // A folder name that is not UTF-8 is decoded lossily.
    {"./caf\xE9/README.md", RecordMode::Readme, "caf\xEF\xBF\xBD"},
    {"./\xFF\xFE/.github/FUNDING.yml", RecordMode::Manifest, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"./\xC3\xA9t\xC3\xA9/README.md", RecordMode::Readme, "\xC3\xA9t\xC3\xA9"},
    // Only the last components are looked at; what comes before them, or
    // sits between them, must still count the same.
    {"./a/b/c/d/README.md", RecordMode::Readme, "d"},
    {"./a/b/c/../FUNDING.yml", RecordMode::Manifest, "c"},
    {"./a/b/../c/.github/FUNDING.yml", RecordMode::Manifest, "c"},
    {"./x/../../README.md", RecordMode::Readme, std::nullopt},
    {"./a//b/.//./c/README.md//", RecordMode::Readme, "c"},
    {"/a/README.md", RecordMode::Readme, "a"},
    {"/a/.github/FUNDING.yml", RecordMode::Manifest, "a"},
};

TEST(RegisterProjectName, FromFilePath) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(::testing::Message() << render_path(c.path)
                                      << (c.mode == RecordMode::Readme ? " README" : " manifest"));
    EXPECT_EQ(project_name_of(c.path, c.mode), c.name);
  }
}

TEST(RegisterProjectName, DeepPaths) {
  std::string path = ".";
  for (int i = 0; i < 3000; ++i) path += i == 1500 ? "/caf\xE9" : "/d";
  EXPECT_EQ(project_name_of(path + "/README.md", RecordMode::Readme), "d");
  EXPECT_EQ(project_name_of(path + "/.github/FUNDING.yml", RecordMode::Manifest), "d");
  EXPECT_EQ(project_name_of(path + "/x/y/FUNDING.yml", RecordMode::Manifest), "x");
}

using Entries = testing::RegisterEntries;
using testing::register_entries;
Entries entries_of(SupportLinkRegister& links) { return register_entries(links); }

TEST(Register, EmptyRegisterHasNoEntries) {
  SupportLinkRegister links;
  EXPECT_EQ(entries_of(links), Entries{});
}

TEST(Register, LaterRecordReplacesWholeText) {
  SupportLinkRegister links;
  links.record("./lib/.github/FUNDING.yml", "https://ko-fi.com/a\nhttps://liberapay.com/a",
               RecordMode::Manifest);
  links.record("./lib/README.md", "https://ko-fi.com/b", RecordMode::Readme);
  EXPECT_EQ(entries_of(links), (Entries{{"lib", "https://ko-fi.com/b"}}));

  // The same path three times, and the same name from another place.
  links.record("./x/README.md", "one", RecordMode::Readme);
  links.record("./x/README.md", "two", RecordMode::Readme);
  links.record("./x/README.md", "three", RecordMode::Readme);
  links.record("./a/y/README.md", "from a", RecordMode::Readme);
  links.record("./b/y/README.md", "from b", RecordMode::Readme);
  EXPECT_EQ(entries_of(links),
            (Entries{{"lib", "https://ko-fi.com/b"}, {"x", "three"}, {"y", "from b"}}));
}

TEST(Register, FillAbsentFromKeepsWhatIsFiled) {
  SupportLinkRegister links;
  links.record("./a/README.md", "readme", RecordMode::Readme);
  SupportLinkRegister other;
  other.record("./a/.github/FUNDING.yml", "manifest", RecordMode::Manifest);
  other.record("./b/.github/FUNDING.yml", "first", RecordMode::Manifest);
  other.record("./x/b/.github/FUNDING.yml", "second", RecordMode::Manifest);
  other.record("./README.md", "no project", RecordMode::Readme);
  links.fill_absent_from(other);
  EXPECT_EQ(entries_of(links), (Entries{{"a", "readme"}, {"b", "second"}}));
  EXPECT_EQ(entries_of(other), Entries{});
}

TEST(Register, PathWithoutProjectFilesNothing) {
  SupportLinkRegister links;
  links.record("./README.md", "a", RecordMode::Readme);
  links.record("./.github/FUNDING.yml", "b", RecordMode::Manifest);
  links.record("./lib/FUNDING.yml", "c", RecordMode::Manifest);
  EXPECT_EQ(entries_of(links), Entries{});
}

TEST(Register, EmptyTextIsFiled) {
  SupportLinkRegister links;
  links.record("./lib/README.md", "", RecordMode::Readme);
  EXPECT_EQ(entries_of(links), (Entries{{"lib", ""}}));
}

TEST(Register, PassIsSortedByNameBytes) {
  SupportLinkRegister links;
  // Recorded in an order unrelated to the names; upper case sorts before
  // lower case and a non-ASCII byte after both, as in byte order.
  // Names that agree in their first eight bytes, or are shorter, too.
  const char* const names[] = {"zeta",
                               "lib",
                               "\xC3\xA9t\xC3\xA9",
                               "Lib",
                               "alpha",
                               "a",
                               "ab",
                               "B",
                               "_x",
                               "0",
                               "packagename-b",
                               "packagename-a",
                               "packagen",
                               "package",
                               "\xC3\xA9t\xC3\xA9-long-name"};
  for (const char* name : names) {
    links.record(std::string("./") + name + "/README.md", name, RecordMode::Readme);
  }
  // Enough entries to go past the initial room; the order must hold.
  for (int i = 999; i >= 0; --i) {
    const std::string name = "p" + std::to_string(1000 + i);
    links.record("./" + name + "/README.md", name, RecordMode::Readme);
  }
  Entries seen = entries_of(links);
  ASSERT_EQ(seen.size(), 1015u);
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_LT(seen[i - 1].first, seen[i].first) << "at " << i;
  }
  for (const auto& [name, text] : seen) EXPECT_EQ(name, text);
  EXPECT_EQ(seen[0].first, "0");
  EXPECT_EQ(seen[1].first, "B");
  EXPECT_EQ(seen[2].first, "Lib");
  EXPECT_EQ(seen[3].first, "_x");
  EXPECT_EQ(seen[4].first, "a");
  EXPECT_EQ(seen[seen.size() - 2].first, "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(seen.back().first, "\xC3\xA9t\xC3\xA9-long-name");
}

// Sorted in parts (run backwards on one thread, or at once on a pool),
// the entries come in the same order as sorted whole, with the same texts:
// two parts or many; names that agree in their first eight bytes; names
// filed in a shuffled order, or already in order, or backwards, so that
// each part's run holds names from all over or from one stretch only.
TEST(Register, SortedEntriesInPartsFollowThePass) {
  struct Case {
    const char* what;
    int count;
    int (*number)(int i, int count);
  };
  const Case cases[] = {
      {"shuffled, two parts", 4097, [](int i, int) { return i * 7919 % 100003; }},
      {"shuffled, six parts", 5 * 4096 + 123, [](int i, int) { return i * 7919 % 100003; }},
      {"in order", 8 * 4096, [](int i, int) { return 100000 + i; }},
      {"backwards", 8 * 4096, [](int i, int count) { return 100000 + count - i; }},
  };
  const ParallelFor backwards = [](size_t count, const std::function<void(size_t)>& job) {
    for (size_t i = count; i-- > 0;) job(i);
  };
  const WorkerPool pool(4);
  const ParallelFor on_pool = [&](size_t count, const std::function<void(size_t)>& job) {
    run_in_parallel(pool, count, job);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SupportLinkRegister links;
    for (int i = 0; i < c.count; ++i) {
      const std::string name =
          (i % 3 == 0 ? "packagename-" : "p") + std::to_string(c.number(i, c.count));
      links.record("./" + name + "/README.md", "text of " + name, RecordMode::Readme);
    }
    const Entries pass = entries_of(links);
    ASSERT_EQ(pass.size(), static_cast<size_t>(c.count));
    for (size_t i = 1; i < pass.size(); ++i) ASSERT_LT(pass[i - 1].first, pass[i].first);
    for (const ParallelFor* parallel : {&backwards, &on_pool}) {
      Entries sorted;
      for (const auto& [name, text] : links.sorted_entries(parallel)) {
        sorted.emplace_back(name, text);
      }
      EXPECT_TRUE(sorted == pass);
    }
  }
}

// The texts filed under names that start with `prefix`, by name, as a
// pass of the process-wide register meets them.
Entries process_wide_entries(std::string_view prefix) {
  Entries found;
  for (const auto& [name, text] : support_link_register().sorted_entries()) {
    if (name.starts_with(prefix)) found.emplace_back(name, text);
  }
  return found;
}

// Every call gives the one register: what is filed through one call is
// seen, and replaced, through the others.
TEST(Register, ProcessWideRegisterIsOneObject) {
  support_link_register().record("./register-test-global/README.md", "g", RecordMode::Readme);
  support_link_register().record("./register-test-object/README.md", "o", RecordMode::Readme);
  EXPECT_EQ(process_wide_entries("register-test-"),
            (Entries{{"register-test-global", "g"}, {"register-test-object", "o"}}));
  support_link_register().record("./register-test-global/README.md", "g2", RecordMode::Readme);
  EXPECT_EQ(process_wide_entries("register-test-"),
            (Entries{{"register-test-global", "g2"}, {"register-test-object", "o"}}));
}

TEST(Register, RecordsFromSeveralThreads) {
  SupportLinkRegister links;
  constexpr int kThreads = 8;
  constexpr int kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&links, t] {
      for (int i = 0; i < kRecords; ++i) {
        // Every thread writes its own names and one name shared by all.
        links.record("./t" + std::to_string(t) + "-" + std::to_string(i) + "/README.md",
                     std::to_string(i), RecordMode::Readme);
        links.record("./shared/.github/FUNDING.yml", "t" + std::to_string(t), RecordMode::Manifest);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  Entries seen = entries_of(links);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * kRecords + 1));
  for (const auto& [name, text] : seen) {
    if (name == "shared") {
      EXPECT_EQ(text.size(), 2u);
      EXPECT_EQ(text[0], 't');
    } else {
      EXPECT_EQ(name.substr(name.find('-') + 1), text);
    }
  }
}

TEST(Register, ProcessWideRegisterTakesRecordsFromSeveralThreads) {
  // The threads are let go together, so that in a process of its own (as
  // ctest runs each case) they race to make the register as well as to
  // file into it: a register made twice, or a record filed without the
  // lock, loses records (and the thread sanitizer run reports the race).
  constexpr int kThreads = 8;
  constexpr int kRecords = 250;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &start] {
      start.arrive_and_wait();
      for (int i = 0; i < kRecords; ++i) {
        support_link_register().record(
            "./register-test-race-" + std::to_string(t) + "-" + std::to_string(i) + "/README.md",
            std::to_string(t), RecordMode::Readme);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const Entries found = process_wide_entries("register-test-race-");
  ASSERT_EQ(found.size(), static_cast<size_t>(kThreads * kRecords));
  for (const auto& [name, text] : found) {
    const std::string_view thread_number = std::string_view(name).substr(19);
    EXPECT_EQ(thread_number.substr(0, thread_number.find('-')), text) << name;
  }
}

}  // namespace
}  // namespace tipwell
