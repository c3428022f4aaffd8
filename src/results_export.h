// The export command: the register as tipwell.csv, framed by status lines.
#ifndef TIPWELL_RESULTS_EXPORT_H_
#define TIPWELL_RESULTS_EXPORT_H_

#include "io_error.h"
#include "search.h"

namespace tipwell {

// Writes "tipwell.csv" in the working directory, framed by the INFO and
// SUCCESS status lines.
Result<void> export_results_csv(SupportLinkRegister& links);

}  // namespace tipwell

#endif  // TIPWELL_RESULTS_EXPORT_H_
