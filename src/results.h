// The two commands: the results table on standard output and the CSV
// export, with its status lines on standard error.
#ifndef TIPWELL_RESULTS_H_
#define TIPWELL_RESULTS_H_

#include <string_view>

#include "entry.h"
#include "search.h"

namespace tipwell {

// Prints one row per project of the register. Fails only when standard
// output cannot be written.
Result<void> print_results_table(SupportLinkRegister& links);
Result<void> print_results_table();

// Writes "tipwell.csv" in the working directory, framed by the INFO and
// SUCCESS status lines.
Result<void> export_results_csv(SupportLinkRegister& links);
Result<void> export_results_csv();

enum class StatusTag { Info, Success };

// "[INFO] …\n", coloured when colour_enabled(), unbuffered to stderr.
void print_status(StatusTag tag, std::string_view message);

// Worked out once per process from CLICOLOR, NO_COLOR, CLICOLOR_FORCE and
// whether standard output is a terminal.
bool colour_enabled();

}  // namespace tipwell

#endif  // TIPWELL_RESULTS_H_
