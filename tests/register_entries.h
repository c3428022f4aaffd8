// A register's entries in its pass order, for tests to compare.
#ifndef TIPWELL_TESTS_REGISTER_ENTRIES_H_
#define TIPWELL_TESTS_REGISTER_ENTRIES_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "search.h"

namespace tipwell::testing {

using RegisterEntries = std::vector<std::pair<std::string, std::string>>;

inline RegisterEntries register_entries(SupportLinkRegister& links) {
  RegisterEntries seen;
  const Result<void> pass =
      links.for_each([&](std::string_view name, std::string_view text) -> Result<void> {
        seen.emplace_back(name, text);
        return {};
      });
  EXPECT_TRUE(pass.ok());
  return seen;
}

}  // namespace tipwell::testing

#endif  // TIPWELL_TESTS_REGISTER_ENTRIES_H_
