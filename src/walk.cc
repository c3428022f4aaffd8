// STUB: replaced by the walk.
#include "walk.h"
namespace tipwell {
std::string WalkError::render() const { return {}; }
Result<ProjectFiles> collect_project_files() { return ProjectFiles{}; }
}  // namespace tipwell
