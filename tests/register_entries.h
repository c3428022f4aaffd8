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
  for (const auto& [name, text] : links.sorted_entries()) seen.emplace_back(name, text);
  return seen;
}

}  // namespace tipwell::testing

#endif  // TIPWELL_TESTS_REGISTER_ENTRIES_H_
