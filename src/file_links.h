// What one README or funding manifest gives the register, worked out apart
// from filing it, so that files can be read ahead of their turn (on the
// walk's workers) while what is filed, and the error reported, stay those
// of reading them one after another.
#ifndef TIPWELL_FILE_LINKS_H_
#define TIPWELL_FILE_LINKS_H_

#include <optional>
#include <string>
#include <vector>

#include "entry.h"

namespace tipwell {

class SupportLinkRegister;
enum class RecordMode;

struct FileLinks {
  // The failed open or read; the reader stops at it.
  std::optional<IoError> error;
  // The text to file, if any: the last accepted link of a README (each
  // link of a README replaces the one before, so the last is what stays),
  // or the joined links of a manifest. Empty for a file that is not a
  // regular file, or yields nothing.
  std::vector<std::string> texts;
};

// Reads `name` relative to the open directory `dir_fd` (AT_FDCWD with a
// path) and works out its links as a README or a manifest.
// `listed_regular`: the listing says the entry is a regular file itself.
FileLinks read_file_links(int dir_fd, const char* name, RecordMode mode,
                          bool listed_regular = false);

// Files the outcome of `path`, or returns its error.
Result<void> file_links(const std::string& path, FileLinks outcome, RecordMode mode,
                        SupportLinkRegister& links);

// Files the links of every path in list order and stops at the first
// error. `read_ahead` holds one outcome per path when the files were read
// during the walk; when it is empty each file is read now.
Result<void> file_links_in_order(std::vector<std::string> paths, std::vector<FileLinks> read_ahead,
                                 RecordMode mode, SupportLinkRegister& links);

}  // namespace tipwell

#endif  // TIPWELL_FILE_LINKS_H_
