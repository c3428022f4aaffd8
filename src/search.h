// The support links of each project: the register that holds them, and the
// rule that names a file's project.
#ifndef TIPWELL_SEARCH_H_
#define TIPWELL_SEARCH_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_links.h"  // RecordMode
#include "io_error.h"
#include "parallel_for.h"

namespace tipwell {

// The project a file belongs to: the final name component left after
// removing one (README) or two (manifest) components; nullopt when none is
// left or it is ".", ".." or "/". A name that is not valid UTF-8 is decoded
// lossily.
std::optional<std::string> project_name_of(std::string_view file_path, RecordMode mode);

class SupportLinkRegister {
 public:
  using Visitor =
      std::function<Result<void>(std::string_view project_name, std::string_view link_text)>;

  SupportLinkRegister();
  ~SupportLinkRegister();
  SupportLinkRegister(const SupportLinkRegister&) = delete;
  SupportLinkRegister& operator=(const SupportLinkRegister&) = delete;

  // Files link_text under the file's project, replacing whatever text the
  // project held; discards it when the path names no project.
  void record(std::string_view file_path, std::string link_text, RecordMode mode);

  // Moves every entry of `other` whose project holds no text here into
  // this register; `other` is left empty.
  void fill_absent_from(SupportLinkRegister& other);

  // Calls the visitor once per entry, sorted by project name (byte order),
  // under the lock; stops at and returns the first failure. The visitor
  // must not use the register.
  Result<void> for_each(const Visitor& visitor);
  // Every entry as (project name, link text), in the order of for_each,
  // sorted in parts at once with `parallel`. The views stay valid until
  // the register next changes; nothing may record meanwhile.
  using EntryView = std::pair<std::string_view, std::string_view>;
  std::vector<EntryView> sorted_entries(const ParallelFor* parallel = nullptr);

 private:
  struct Impl;
  Impl* impl_;
};

// The process-wide register: made on first use, never destroyed.
SupportLinkRegister& support_link_register();

}  // namespace tipwell

#endif  // TIPWELL_SEARCH_H_
