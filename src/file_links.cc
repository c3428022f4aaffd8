// One file's links, worked out now and filed later.
#include "file_links.h"

#include <utility>

#include "file_read.h"
#include "manifest.h"
#include "readme_scan.h"
#include "thread_scratch.h"

namespace tipwell {

FileLinks FileLinks::failed(IoError error) {
  FileLinks links;
  links.outcome_ = std::move(error);
  return links;
}

FileLinks FileLinks::to_file(std::string text) {
  FileLinks links;
  links.outcome_ = std::move(text);
  return links;
}

namespace {

// The bytes of the file a thread reads last.
struct FileBuffer {
  std::string bytes;
};

FileLinks links_in(std::string_view bytes, RecordMode mode) {
  std::optional<std::string> text =
      mode == RecordMode::Readme ? last_readme_link(bytes) : manifest_link_text(bytes);
  return text ? FileLinks::to_file(std::move(*text)) : FileLinks();
}

}  // namespace

FileLinks read_file_links(int dir_fd, const char* name, RecordMode mode, bool listed_regular) {
  // One buffer per thread, reused for every file the thread reads; a
  // bigger file does not keep its memory on every thread for good.
  constexpr size_t kKeptBufferSize = size_t{16} * 1024;
  std::string& buffer = thread_scratch<FileBuffer>().bytes;
  Result<std::optional<std::string_view>> bytes =
      read_regular_file_into(dir_fd, name, buffer, listed_regular);
  FileLinks outcome;
  if (!bytes.ok()) {
    outcome = FileLinks::failed(bytes.error());
  } else if (bytes.value()) {
    outcome = links_in(*bytes.value(), mode);
  }  // else not a regular file
  if (buffer.capacity() > kKeptBufferSize) std::string().swap(buffer);
  return outcome;
}

}  // namespace tipwell
