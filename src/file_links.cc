// One file's links, worked out now and filed later.
#include "file_links.h"

#include <fcntl.h>

#include <cassert>
#include <utility>

#include "file_read.h"
#include "search.h"

namespace tipwell {

FileLinks read_file_links(int dir_fd, const char* name, RecordMode mode, bool listed_regular) {
  // One buffer per thread, reused for every file the thread reads.
  thread_local std::string buffer;
  FileLinks outcome;
  Result<std::optional<std::string_view>> bytes =
      read_regular_file_into(dir_fd, name, buffer, listed_regular);
  if (!bytes.ok()) {
    outcome.error = bytes.error();
    return outcome;
  }
  if (!bytes.value()) return outcome;  // not a regular file
  if (mode == RecordMode::Readme) {
    std::vector<std::string> links = readme_links(*bytes.value());
    if (!links.empty()) outcome.texts.push_back(std::move(links.back()));
  } else if (std::optional<std::string> text = manifest_link_text(*bytes.value())) {
    outcome.texts.push_back(std::move(*text));
  }
  return outcome;
}

Result<void> file_links(const std::string& path, FileLinks outcome, RecordMode mode,
                        SupportLinkRegister& links) {
  if (outcome.error) return std::move(*outcome.error);
  for (std::string& text : outcome.texts) links.record(path, std::move(text), mode);
  return {};
}

Result<void> file_links_in_order(std::vector<std::string> paths, std::vector<FileLinks> read_ahead,
                                 RecordMode mode, SupportLinkRegister& links) {
  assert(read_ahead.empty() || read_ahead.size() == paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    FileLinks outcome = read_ahead.empty() ? read_file_links(AT_FDCWD, paths[i].c_str(), mode)
                                           : std::move(read_ahead[i]);
    if (Result<void> filed = file_links(paths[i], std::move(outcome), mode, links); !filed.ok()) {
      return filed;
    }
  }
  return {};
}

}  // namespace tipwell
