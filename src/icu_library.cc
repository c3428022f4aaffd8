// libicuuc opened on first use, and the functions tipwell takes from it.
#include "icu_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "out_of_memory.h"

namespace tipwell {
namespace {

// The loader's own words for the failures it would have met at start, had
// the library been linked as usual.
[[noreturn]] void fail(std::string_view what) {
  const char* reason = dlerror();
  std::string line = "tipwell: ";
  line += what;
  line += ": ";
  line += reason != nullptr ? reason : kIcuLibraryName;
  line += '\n';
  // The process is ending with its status; a failed write changes nothing.
  write_final_line(line);
  _exit(127);
}

void* library() {
  // Never closed: the functions taken from it are used until the end.
  static void* const handle = [] {
    void* opened = dlopen(kIcuLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (opened == nullptr) fail("error while loading shared libraries");
    return opened;
  }();
  return handle;
}

struct IcuFunctions {
  decltype(&u_charType) char_type;
  decltype(&u_hasBinaryProperty) has_binary_property;
  decltype(&u_getIntPropertyValue) int_property_value;
  decltype(&uidna_openUTS46) open_uts46;
  decltype(&uidna_nameToASCII_UTF8) name_to_ascii;
};

// Looked up together on the first call that needs any of them; after that
// a call is a load of its pointer and a call through it.
const IcuFunctions& icu() {
  static const IcuFunctions functions = {
      TIPWELL_ICU_FUNCTION(u_charType),
      TIPWELL_ICU_FUNCTION(u_hasBinaryProperty),
      TIPWELL_ICU_FUNCTION(u_getIntPropertyValue),
      TIPWELL_ICU_FUNCTION(uidna_openUTS46),
      TIPWELL_ICU_FUNCTION(uidna_nameToASCII_UTF8),
  };
  return functions;
}

}  // namespace

void* icu_function(const char* symbol) {
  void* const handle = library();
  dlerror();  // so that a failure below reports its own reason
  void* const function = dlsym(handle, symbol);
  if (function == nullptr) fail("symbol lookup error");
  return function;
}

UCharCategory general_category(char32_t c) {
  return static_cast<UCharCategory>(icu().char_type(static_cast<UChar32>(c)));
}

bool has_binary_property(char32_t c, UProperty property) {
  return icu().has_binary_property(static_cast<UChar32>(c), property) != 0;
}

UEastAsianWidth east_asian_width(char32_t c) {
  return static_cast<UEastAsianWidth>(
      icu().int_property_value(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH));
}

UIDNA* open_uts46(uint32_t options, UErrorCode* status) {
  return icu().open_uts46(options, status);
}

int32_t uts46_name_to_ascii(const UIDNA* idna, std::string_view name, char* dest, int32_t capacity,
                            UIDNAInfo* info, UErrorCode* status) {
  return icu().name_to_ascii(idna, name.data(), static_cast<int32_t>(name.size()), dest, capacity,
                             info, status);
}

}  // namespace tipwell
