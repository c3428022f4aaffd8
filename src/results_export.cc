// The CSV export: every register entry as one record of tipwell.csv, framed
// by the INFO and SUCCESS status lines.
#include "results_export.h"

#include <errno.h>
#include <fcntl.h>

#include <utility>

#include "csv_writer.h"
#include "status.h"
#include "unique_fd.h"
#include "worker_pool.h"

namespace tipwell {

namespace {

// Creates or truncates tipwell.csv in the working directory for writing.
Result<UniqueFd> open_export_file() {
  // The working directory is often a tree written by others (a cloned
  // repository, a package's files), so a symbolic link of that name is not
  // followed: it fails with ELOOP and its target stays as it was. Without
  // O_NONBLOCK a FIFO of that name would wait in open() for a reader that
  // may never come; with it, no reader is ENXIO at once.
  UniqueFd file(::open("tipwell.csv",
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
  if (!file) return IoError::os(errno);
  // Writes then wait for room, as they do on a file: a FIFO's reader may be
  // slower than the export.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return IoError::os(errno);
  }
  // With a standard stream closed the file would take its number: as 2 it
  // would take the SUCCESS line.
  if (!move_above_standard_streams(file)) return IoError::os(errno);
  return file;
}

}  // namespace

Result<void> export_results_csv(SupportLinkRegister& links) {
  print_status(StatusTag::Info, " Writing results to tipwell.csv.");
  Result<UniqueFd> opened = open_export_file();
  if (!opened.ok()) return opened.error();
  const UniqueFd file = std::move(opened.value());
  FdSink sink(file.get());
  // Declared after the descriptor, so that its last write attempt on an
  // early return comes before the close.
  CsvWriter writer(sink);
  if (Result<void> r = writer.write_record("Projects", "Support Links"); !r.ok()) {
    return r;
  }
  // Sorted on the pool, as the table is: on a tree of many projects the
  // sort is a good part of what is left to do once the walk is done.
  for (const auto& [project_name, link_text] : links.sorted_entries(&on_process_pool())) {
    if (Result<void> r = writer.write_record(project_name, link_text); !r.ok()) return r;
  }
  if (Result<void> r = writer.flush(); !r.ok()) return r;
  print_status(StatusTag::Success, " Results exported to tipwell.csv.");
  return {};
}

}  // namespace tipwell
