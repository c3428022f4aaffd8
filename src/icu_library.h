// The ICU functions tipwell calls, from libicuuc loaded on first use.
//
// Mapping and relocating libicuuc (and the C++ runtime it needs) at start
// cost more memory than a whole walk of a tree whose text is all ASCII, and
// such a tree never needs a Unicode table; so the library is opened by the
// first call that does need it, and a run that never gets there never maps
// it. This is the only place that calls into ICU.
#ifndef TIPWELL_ICU_LIBRARY_H_
#define TIPWELL_ICU_LIBRARY_H_

#include <cstdint>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/uvernum.h>

namespace tipwell {

// The soname of the library that the headers built against belong to.
inline constexpr const char* kIcuLibraryName = "libicuuc.so." U_ICU_VERSION_SHORT;

// The first call of any of these loads the library, on whichever thread
// makes it (several may at once). If the library or one of its functions
// cannot be found (a broken install), the process ends as the dynamic
// loader would have ended it at start: one line on standard error,
// "tipwell: error while loading shared libraries: " or "tipwell: symbol
// lookup error: " and the loader's reason, and status 127.

// The general category (Lu, Mn, Cn, …) of a code point.
UCharCategory general_category(char32_t c);

bool has_binary_property(char32_t c, UProperty property);

UEastAsianWidth east_asian_width(char32_t c);

// ICU's UTS #46 converter, made with `options` (UIDNA_*); null when
// *status tells a failure.
UIDNA* open_uts46(uint32_t options, UErrorCode* status);

// ICU's uidna_nameToASCII_UTF8: the ASCII form of the domain `name` into
// dest[0, capacity); returns the length it needs, which is more than
// `capacity` with U_BUFFER_OVERFLOW_ERROR in *status.
int32_t uts46_name_to_ascii(const UIDNA* idna, std::string_view name, char* dest, int32_t capacity,
                            UIDNAInfo* info, UErrorCode* status);

// The address of a function of libicuuc by the name of its symbol, loading
// the library first; never null (a missing one ends the process as above).
void* icu_function(const char* symbol);

}  // namespace tipwell

// ICU's headers rename each of its functions to a symbol with the version
// in it (u_charType is u_charType_72 for ICU 72); naming the function
// through the macro looks up exactly the symbol that the headers built
// against declare. Yields a pointer typed as the function is declared.
#define TIPWELL_ICU_SYMBOL_TEXT_(symbol) #symbol
#define TIPWELL_ICU_SYMBOL_TEXT(function) TIPWELL_ICU_SYMBOL_TEXT_(function)
#define TIPWELL_ICU_FUNCTION(function)     \
  reinterpret_cast<decltype(&(function))>( \
      ::tipwell::icu_function(TIPWELL_ICU_SYMBOL_TEXT(function)))

#endif  // TIPWELL_ICU_LIBRARY_H_
