// The type a YAML scalar gets from its style, tag and text: only text
// scalars give manifest keys, values and list elements.
#ifndef TIPWELL_YAML_SCALAR_H_
#define TIPWELL_YAML_SCALAR_H_

#include <optional>
#include <string_view>

namespace tipwell {

// Single- and double-quoted scalars are Quoted; literal (|) and folded (>)
// ones are Block.
enum class ScalarStyle { Plain, Quoted, Block };

// Invalid: a scalar tagged as a number, boolean or null whose text does not
// fit the tag.
enum class ScalarType { Text, Integer, Float, Boolean, Null, Invalid };

// A tag as the source writes it, not as %TAG directives resolve it: the
// handle ("!!", "!", a named one such as "!e!", or empty for a verbatim tag
// such as !<tag:yaml.org,2002:int> and for the lone "!") and the suffix,
// its percent-escapes resolved (!!%69nt has the suffix "int").
struct ScalarTag {
  std::string_view handle;
  std::string_view suffix;
};

// `tag` is nullopt when the scalar has none. `anchored` tells whether the
// scalar carries an anchor: an empty plain scalar with neither tag nor
// anchor is a value left out (null), with either it is the empty text.
//
// Quoted and block scalars are always text. The handle "!!" with the suffix
// "int", "float", "bool" or "null", compared whole and case-sensitively,
// makes a plain scalar that type (or Invalid), whatever prefix a %TAG
// directive gives the handle; any other tag makes it text, even one that
// resolves to the same name (!<tag:yaml.org,2002:int>, or !e!int under
// `%TAG !e! tag:yaml.org,2002:`). An untagged plain scalar is text unless
// the first fitting rule makes it something else: "0x" + a signed 64-bit
// base-16 integer, "0o" + a signed base-8 one, "+" + a signed decimal one
// (each "signed" part is an optional "+" or "-", then one or more digits,
// in range); "~" or "null"; "true" or "false"; a signed 64-bit decimal integer;
// .inf, .nan and their listed spellings, or a decimal floating-point number
// (including the words inf, infinity and nan in any case, with an optional
// sign). Null, True, yes, no, on, off and the like stay text.
ScalarType scalar_type(ScalarStyle style, std::optional<ScalarTag> tag, std::string_view text,
                       bool anchored);

}  // namespace tipwell

#endif  // TIPWELL_YAML_SCALAR_H_
