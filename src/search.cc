// STUB: replaced by the register.
#include "search.h"
namespace tipwell {
struct SupportLinkRegister::Impl {};
SupportLinkRegister::SupportLinkRegister() : impl_(nullptr) {}
SupportLinkRegister::~SupportLinkRegister() = default;
void SupportLinkRegister::record(std::string_view, std::string, RecordMode) {}
Result<void> SupportLinkRegister::for_each(const Visitor&) { return {}; }
SupportLinkRegister& support_link_register() {
  static auto* const instance = new SupportLinkRegister();
  return *instance;
}
void record_support_link(std::string_view p, std::string t, RecordMode m) {
  support_link_register().record(p, std::move(t), m);
}
Result<void> for_each_support_link(const SupportLinkRegister::Visitor& v) {
  return support_link_register().for_each(v);
}
}  // namespace tipwell
