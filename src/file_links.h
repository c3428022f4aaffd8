// What one README or funding manifest gives the register, worked out apart
// from filing it, so that files can be read ahead of their turn (on the
// walk's workers) while what is filed, and the error reported, stay those
// of reading them one after another (the filer decides what counts).
#ifndef TIPWELL_FILE_LINKS_H_
#define TIPWELL_FILE_LINKS_H_

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "io_error.h"

namespace tipwell {

// README: the project is the folder that holds the file. Manifest: the
// project is that folder's parent (a manifest sits in a folder of its own,
// such as .github).
enum class RecordMode { Readme, Manifest };

// One per file found, held in the walk's payload until the filer takes it;
// inline, since the payload is an allocation of its own already.
class FileLinks {
 public:
  FileLinks() = default;
  // The failed open or read; the reader stops at it.
  static FileLinks failed(IoError error);
  // The text to file: the last accepted link of a README (each link of a
  // README replaces the one before, so the last is what stays), or the
  // joined links of a manifest.
  static FileLinks to_file(std::string text);

  const IoError* error() const { return std::get_if<IoError>(&outcome_); }
  std::string* text() { return std::get_if<std::string>(&outcome_); }

 private:
  // Nothing for a file that is not a regular file, or yields nothing.
  std::variant<std::monostate, IoError, std::string> outcome_;
};

// Reads `name` relative to the open directory `dir_fd` (AT_FDCWD with a
// path) and works out its links as a README or a manifest.
// `listed_regular`: the listing says the entry is a regular file itself.
FileLinks read_file_links(int dir_fd, const char* name, RecordMode mode,
                          bool listed_regular = false);

}  // namespace tipwell

#endif  // TIPWELL_FILE_LINKS_H_
