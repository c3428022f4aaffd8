// Reading a README or manifest whole, the way both readers do it.
#ifndef TIPWELL_FILE_READ_H_
#define TIPWELL_FILE_READ_H_

#include <optional>
#include <string>

#include "entry.h"

namespace tipwell {

// The file's bytes, or nullopt when the path (links followed) does not name
// a regular file, also when its status cannot be read. A failed open or
// read is the OS error. Never blocks on a FIFO swapped in after the test.
Result<std::optional<std::string>> read_regular_file(const std::string& path);

// The same for `name` relative to the open directory `dir_fd` (AT_FDCWD
// for the working directory).
Result<std::optional<std::string>> read_regular_file_at(int dir_fd, const char* name);

}  // namespace tipwell

#endif  // TIPWELL_FILE_READ_H_
