// The CSV export: every register entry as one record of tipwell.csv, framed
// by the INFO and SUCCESS status lines.
#include "results.h"

#include <errno.h>
#include <fcntl.h>

#include "csv_writer.h"
#include "unique_fd.h"

namespace tipwell {

Result<void> export_results_csv(SupportLinkRegister& links) {
  print_status(StatusTag::Info, " Writing results to tipwell.csv.");
  // A symbolic link of that name is followed: the user may point the
  // export elsewhere.
  UniqueFd file(::open("tipwell.csv", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file) return IoError::os(errno);
  FdSink sink(file.get());
  // Declared after the descriptor, so that its last write attempt on an
  // early return comes before the close.
  CsvWriter writer(sink);
  if (Result<void> r = writer.write_record("Projects", "Support Links"); !r.ok()) {
    return r;
  }
  // Records are written under the register's lock; a full buffer goes to
  // the file from inside the pass.
  Result<void> pass =
      links.for_each([&writer](std::string_view project_name, std::string_view link_text) {
        return writer.write_record(project_name, link_text);
      });
  if (!pass.ok()) return pass;
  if (Result<void> r = writer.flush(); !r.ok()) return r;
  print_status(StatusTag::Success, " Results exported to tipwell.csv.");
  return {};
}

Result<void> export_results_csv() { return export_results_csv(support_link_register()); }

}  // namespace tipwell
