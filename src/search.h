// The support links of each project: the register that holds them and the
// two readers that fill it.
#ifndef TIPWELL_SEARCH_H_
#define TIPWELL_SEARCH_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entry.h"
#include "file_links.h"
#include "parallel_for.h"

namespace tipwell {

// README: the project is the folder that holds the file. Manifest: the
// project is that folder's parent (a manifest sits in a folder of its own,
// such as .github).
enum class RecordMode { Readme, Manifest };

// The project a file belongs to: the final name component left after
// removing one (README) or two (manifest) components; nullopt when none is
// left or it is ".", ".." or "/". A name that is not valid UTF-8 is decoded
// lossily.
std::optional<std::string> project_name_of(std::string_view file_path,
                                           RecordMode mode);

class SupportLinkRegister {
 public:
  using Visitor =
      std::function<Result<void>(std::string_view project_name,
                                 std::string_view link_text)>;

  SupportLinkRegister();
  ~SupportLinkRegister();
  SupportLinkRegister(const SupportLinkRegister&) = delete;
  SupportLinkRegister& operator=(const SupportLinkRegister&) = delete;

  // Files link_text under the file's project, replacing whatever text the
  // project held; discards it when the path names no project.
  void record(std::string_view file_path, std::string link_text,
              RecordMode mode);
  // The same, but only when the project holds no text yet.
  void record_if_absent(std::string_view file_path, std::string link_text,
                        RecordMode mode);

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

void record_support_link(std::string_view file_path, std::string link_text,
                         RecordMode mode);
Result<void> for_each_support_link(const SupportLinkRegister::Visitor& visitor);

// The links one manifest yields, joined by line feeds; nullopt when it
// yields none or is not valid YAML. `bytes` need not be valid UTF-8.
std::optional<std::string> manifest_link_text(std::string_view bytes);

// The accepted support links of one README's text, trimmed, in text order.
// `bytes` need not be valid UTF-8.
std::vector<std::string> readme_links(std::string_view bytes);
// The last of them, which is what a README files (each replaces the one
// before); it holds one link in memory, whatever the README holds.
std::optional<std::string> last_readme_link(std::string_view bytes);

// Reads every manifest in list order and files its links in manifest mode.
// Stops at and returns the first read failure.
Result<void> read_funding_manifests(std::vector<std::string> funding_paths,
                                    SupportLinkRegister& links);
Result<void> read_funding_manifests(std::vector<std::string> funding_paths);
// The same with the outcome of each file already worked out during the walk
// (one per path, or none to read them now).
Result<void> read_funding_manifests(std::vector<std::string> funding_paths,
                                    std::vector<FileLinks> read_ahead, SupportLinkRegister& links);

// Reads every README in list order and files each accepted link in README
// mode. Stops at and returns the first read failure.
Result<void> scan_readmes(std::vector<std::string> readme_paths,
                          SupportLinkRegister& links);
Result<void> scan_readmes(std::vector<std::string> readme_paths);
Result<void> scan_readmes(std::vector<std::string> readme_paths, std::vector<FileLinks> read_ahead,
                          SupportLinkRegister& links);

}  // namespace tipwell

#endif  // TIPWELL_SEARCH_H_
