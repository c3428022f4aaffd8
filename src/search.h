// The support links of each project: the register that holds them, and the
// rule that names a file's project.
#ifndef TIPWELL_SEARCH_H_
#define TIPWELL_SEARCH_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_links.h"  // RecordMode
#include "parallel_for.h"

namespace tipwell {

// The project a file belongs to: the final name component left after
// removing one (README) or two (manifest) components; nullopt when none is
// left or it is ".", ".." or "/". A name that is not valid UTF-8 is decoded
// lossily.
std::optional<std::string> project_name_of(std::string_view file_path, RecordMode mode);

class SupportLinkRegister {
 public:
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

  // Every entry as (project name, link text), sorted by project name (byte
  // order), so tables and exported files of one tree compare equal between
  // runs whatever the hash key; sorted in parts at once with `parallel`. The views stay valid until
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
