// The process's environment, read where a setting is looked up.
#ifndef TIPWELL_ENVIRONMENT_H_
#define TIPWELL_ENVIRONMENT_H_

#include <stdlib.h>

#include <optional>
#include <string_view>

namespace tipwell {

// The environment's value of `name`, or nullopt when unset. tipwell never
// changes its own environment, so reading it on any thread is safe.
inline std::optional<std::string_view> environment_value(const char* name) {
  const char* value = ::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace tipwell

#endif  // TIPWELL_ENVIRONMENT_H_
