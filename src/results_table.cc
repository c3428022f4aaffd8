// STUB: replaced by the results table.
#include "results.h"
namespace tipwell {
Result<void> print_results_table(SupportLinkRegister&) { return {}; }
Result<void> print_results_table() { return print_results_table(support_link_register()); }
}  // namespace tipwell
