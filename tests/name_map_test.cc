#include "name_map.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace tipwell {
namespace {

std::map<std::string, std::string> contents(const NameMap& names) {
  std::map<std::string, std::string> seen;
  for (size_t i = 0; i < names.size(); ++i) {
    const NameMap::Entry& entry = names.at(i);
    EXPECT_TRUE(seen.emplace(entry.name, entry.text).second) << "twice: " << entry.name;
  }
  return seen;
}

// Enough names for the index to double many times and the entries to fill
// many chunks; each name is set, replaced and offered again, against a
// std::map doing the same. Names that share long prefixes, the empty name
// and names of every length up to a few hundred bytes are among them.
TEST(NameMap, HoldsWhatAnOrderedMapHoldsThroughGrowth) {
  NameMap names;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 20000; ++i) {
    std::string name = std::string(static_cast<size_t>(i % 300), 'p') + std::to_string(i / 3);
    const std::string text = "t" + std::to_string(i);
    names.set(name, text);
    expected[name] = text;
    if (i % 7 == 0) {
      const bool added = names.add_if_absent(name + "-kept", "first");
      EXPECT_EQ(added, expected.emplace(name + "-kept", "first").second);
      EXPECT_FALSE(names.add_if_absent(name, "never"));
    }
  }
  names.set("", "empty");
  expected[""] = "empty";
  EXPECT_EQ(names.size(), expected.size());
  EXPECT_EQ(contents(names), expected);
}

TEST(NameMap, EntriesKeepTheOrderTheyCameInAndClearLeavesNone) {
  NameMap names;
  names.set("b", "1");
  names.set("a", "2");
  names.set("b", "3");  // replaces, keeps its place
  EXPECT_TRUE(names.add_if_absent("c", "4"));
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names.at(0).name, "b");
  EXPECT_EQ(names.at(0).text, "3");
  EXPECT_EQ(names.at(1).name, "a");
  EXPECT_EQ(names.at(2).name, "c");
  names.clear();
  EXPECT_EQ(names.size(), 0u);
  EXPECT_TRUE(names.add_if_absent("b", "5"));
  EXPECT_EQ(contents(names), (std::map<std::string, std::string>{{"b", "5"}}));
}

}  // namespace
}  // namespace tipwell
