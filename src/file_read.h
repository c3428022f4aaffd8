// Reading a README or manifest whole, the way both readers do it.
#ifndef TIPWELL_FILE_READ_H_
#define TIPWELL_FILE_READ_H_

#include <optional>
#include <string>
#include <string_view>

#include "io_error.h"

namespace tipwell {

// The bytes of `name`, relative to the open directory `dir_fd` (AT_FDCWD
// for the working directory), read into `buffer`, which is reused from
// call to call; the bytes are valid until its next use. nullopt when the
// name (links followed) does not name a regular file, also when its status
// cannot be read. A failed open or read is the OS error. Never blocks on a
// FIFO swapped in after the test, and never opens a device: a link to one
// is not a regular file.
// `listed_regular`: the directory listing says the entry itself is a
// regular file (not a link), so it can be opened at once.
Result<std::optional<std::string_view>> read_regular_file_into(int dir_fd, const char* name,
                                                               std::string& buffer,
                                                               bool listed_regular = false);

}  // namespace tipwell

#endif  // TIPWELL_FILE_READ_H_
