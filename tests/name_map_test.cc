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
// many chunks; each name is set and replaced, against a std::map doing the
// same. Names that share long prefixes, the empty name and names of every
// length up to a few hundred bytes are among them.
TEST(NameMap, HoldsWhatAnOrderedMapHoldsThroughGrowth) {
  NameMap names;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 20000; ++i) {
    std::string name = std::string(static_cast<size_t>(i % 300), 'p') + std::to_string(i / 3);
    const std::string text = "t" + std::to_string(i);
    names.set(name, text);
    expected[name] = text;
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
  names.set("c", "4");
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names.at(0).name, "b");
  EXPECT_EQ(names.at(0).text, "3");
  EXPECT_EQ(names.at(1).name, "a");
  EXPECT_EQ(names.at(2).name, "c");
  names.clear();
  EXPECT_EQ(names.size(), 0u);
  names.set("b", "5");
  EXPECT_EQ(contents(names), (std::map<std::string, std::string>{{"b", "5"}}));
}

// A small map takes the new names of a much bigger one, so that its index
// doubles many times in the middle of the move: every name it held keeps
// its text, every new one comes with its own, in the other map's order.
TEST(NameMap, AddAbsentFromTakesOnlyNewNamesThroughGrowth) {
  NameMap names;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 30000; i += 30) {
    names.set("n" + std::to_string(i), "held");
    expected["n" + std::to_string(i)] = "held";
  }
  NameMap other;
  for (int i = 0; i < 30000; ++i) {
    other.set("n" + std::to_string(i), "new " + std::to_string(i));
    expected.emplace("n" + std::to_string(i), "new " + std::to_string(i));
  }
  const size_t held = names.size();
  names.add_absent_from(other);
  EXPECT_EQ(contents(names), expected);
  ASSERT_EQ(names.size(), 30000u);
  EXPECT_EQ(names.at(held).name, "n1");
  EXPECT_EQ(names.at(held + 28).name, "n29");
  EXPECT_EQ(names.at(held + 29).name, "n31");
  EXPECT_EQ(names.at(names.size() - 1).name, "n29999");
}

}  // namespace
}  // namespace tipwell
