// The run of one process, and its single error line.
#include "entry.h"

#include <unistd.h>

#include <string>
#include <string_view>

#include "byte_sink.h"
#include "filer.h"
#include "io_error.h"
#include "results_export.h"
#include "results_table.h"
#include "search.h"
#include "unicode.h"

namespace tipwell {
namespace {

// Every argument must be text before any is looked at.
bool all_utf8(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (!is_valid_utf8(argv[i])) return false;
  }
  return true;
}

int report(const IoError& error) {
  // Nowhere is left to report a failed write of the error line itself.
  const Result<void> ignored = write_all(STDERR_FILENO, "Error: " + error.render() + "\n");
  (void)ignored;
  return 1;
}

}  // namespace

int run(int argc, char** argv) {
  // Every file is read ahead during the walk and its links filed as the
  // walk hands it over; the register and the error are those of reading
  // the files one by one after the walk.
  if (Result<void> filed = file_tree_links(support_link_register()); !filed.ok()) {
    return report(filed.error());
  }

  // A command is chosen only from arguments that are all text; otherwise
  // none runs.
  if (!all_utf8(argc, argv)) return 0;
  Result<void> outcome;
  if (argc <= 1) {
    outcome = print_results_table(support_link_register());
  } else if (std::string_view(argv[1]) == "export") {
    outcome = export_results_csv(support_link_register());
  }
  if (!outcome.ok()) return report(outcome.error());
  return 0;
}

}  // namespace tipwell
