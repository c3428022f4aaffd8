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

// `tag` is the tag as the parser resolved it ("tag:yaml.org,2002:int" for
// !!int), nullopt when the scalar has none. `anchored` tells whether the
// scalar carries an anchor: an empty plain scalar with neither tag nor
// anchor is a value left out (null), with either it is the empty text.
//
// Quoted and block scalars are always text. The tags !!int, !!float,
// !!bool and !!null make a plain scalar that type (or Invalid); any other
// tag makes it text. An untagged plain scalar is text unless the first
// fitting rule makes it something else: "0x" + a signed 64-bit base-16
// integer, "0o" + a signed base-8 one, "+" + a signed decimal one (each
// "signed" part is an optional "+" or "-", then one or more digits, in
// range); "~" or "null"; "true" or "false"; a signed 64-bit decimal integer;
// .inf, .nan and their listed spellings, or a decimal floating-point number
// (including the words inf, infinity and nan in any case, with an optional
// sign). Null, True, yes, no, on, off and the like stay text.
ScalarType scalar_type(ScalarStyle style, std::optional<std::string_view> tag,
                       std::string_view text, bool anchored);

}  // namespace tipwell

#endif  // TIPWELL_YAML_SCALAR_H_
