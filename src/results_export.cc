// STUB: replaced by the export.
#include "results.h"
namespace tipwell {
Result<void> export_results_csv(SupportLinkRegister&) { return {}; }
Result<void> export_results_csv() { return export_results_csv(support_link_register()); }
void print_status(StatusTag, std::string_view) {}
bool colour_enabled() { return false; }
}  // namespace tipwell
