// Scalar typing, through the real parser: which written scalars are text.
#include "yaml_scalar.h"

#include <optional>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "yaml_tree.h"

namespace tipwell {
namespace {

using T = ScalarType;

struct TypeCase {
  const char* yaml;  // one scalar, the whole document
  ScalarType type;
};

const TypeCase kTypeCases[] = {
    // Quoted and block scalars are text whatever they hold.
    {"'12345'", T::Text},
    {"\"12345\"", T::Text},
    {"\"null\"", T::Text},
    {"'~'", T::Text},
    {"\"true\"", T::Text},
    {"''", T::Text},
    {"|\n  12345\n", T::Text},
    {">\n  null\n", T::Text},
    {"!!int \"5\"", T::Text},
    {"!!null ''", T::Text},
    // The four core tags make a plain scalar that type, or invalid.
    {"!!int 5", T::Integer},
    {"!!int abc", T::Invalid},
    {"!!float 1.5", T::Float},
    {"!!float abc", T::Invalid},
    {"!!bool true", T::Boolean},
    {"!!bool yes", T::Invalid},
    {"!!null null", T::Null},
    {"!!null x", T::Invalid},
    // Any other tag leaves the scalar text.
    {"!!str 12345", T::Text},
    {"!!str null", T::Text},
    {"!!binary abc", T::Text},
    {"!custom 5", T::Text},
    {"! 5", T::Text},
    {"!!str", T::Text},
    // Base 16 after "0x": an optional sign, digits of either case, in range.
    {"0x1F", T::Integer},
    {"0xff", T::Integer},
    {"0x0", T::Integer},
    {"0x-1", T::Integer},
    {"0x+1", T::Integer},
    {"0x7FFFFFFFFFFFFFFF", T::Integer},
    {"0x-8000000000000000", T::Integer},
    {"0x8000000000000000", T::Text},
    {"0x", T::Text},
    {"0x-", T::Text},
    {"0xG", T::Text},
    {"0x1 ", T::Integer},  // the trailing space is not part of a plain scalar
    {"0X1F", T::Text},
    {"-0x1", T::Text},
    {"0x_1", T::Text},
    // Base 8 after "0o".
    {"0o17", T::Integer},
    {"0o-7", T::Integer},
    {"0o8", T::Text},
    {"0o", T::Text},
    {"0o777777777777777777777", T::Integer},
    {"0o1000000000000000000000", T::Text},
    // "+" and a signed decimal integer: even a second sign.
    {"+5", T::Integer},
    {"+-5", T::Integer},
    {"++5", T::Integer},
    {"+", T::Text},
    {"+9223372036854775807", T::Integer},
    {"+9223372036854775808", T::Float},  // out of range, but a float
    // Null and booleans, exact forms only.
    {"~", T::Null},
    {"null", T::Null},
    {"Null", T::Text},
    {"NULL", T::Text},
    {"true", T::Boolean},
    {"false", T::Boolean},
    {"True", T::Text},
    {"TRUE", T::Text},
    {"False", T::Text},
    {"yes", T::Text},
    {"no", T::Text},
    {"on", T::Text},
    {"off", T::Text},
    {"y", T::Text},
    // Signed 64-bit decimal integers.
    {"12345", T::Integer},
    {"-12345", T::Integer},
    {"007", T::Integer},
    {"-0", T::Integer},
    {"9223372036854775807", T::Integer},
    {"-9223372036854775808", T::Integer},
    {"9223372036854775808", T::Float},
    {"1_000", T::Text},
    {"1,000", T::Text},
    {"12345abc", T::Text},
    // The special float spellings, and no others.
    {".inf", T::Float},
    {".Inf", T::Float},
    {".INF", T::Float},
    {"+.inf", T::Float},
    {"+.Inf", T::Float},
    {"+.INF", T::Float},
    {"-.inf", T::Float},
    {"-.Inf", T::Float},
    {"-.INF", T::Float},
    {".nan", T::Float},
    {".NAN", T::Float},
    {"NaN", T::Float},
    {".iNf", T::Text},
    {".NaN", T::Text},
    {"-.nan", T::Text},
    // Decimal floating-point numbers and the words inf, infinity, nan.
    {"1.5", T::Float},
    {"-1.5", T::Float},
    {"1.", T::Float},
    {".5", T::Float},
    {"+.5", T::Float},
    {"1e5", T::Float},
    {"1E+5", T::Float},
    {"1.5e-3", T::Float},
    {"1.e5", T::Float},
    {"1e400", T::Float},
    {"inf", T::Float},
    {"-Infinity", T::Float},
    {"+INF", T::Float},
    {"nan", T::Float},
    {"nAn", T::Float},
    {"-nan", T::Float},
    {".", T::Text},
    {"e5", T::Text},
    {"1e", T::Text},
    {"1e+", T::Text},
    {".e5", T::Text},
    {"1.5.5", T::Text},
    {"infinit", T::Text},
    {"infinityy", T::Text},
    {"1.5f", T::Text},
    {"0x1p3", T::Text},
    // Everyday text.
    {"alice", T::Text},
    {"https://example.com/donate", T::Text},
    {"12345 67", T::Text},
};

// Each case's text parsed as a stream of one scalar, of the case's type.
void expect_scalar_types(std::span<const TypeCase> cases) {
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.yaml);
    std::optional<YamlStream> stream = parse_yaml_stream(c.yaml);
    ASSERT_TRUE(stream.has_value());
    ASSERT_EQ(stream->documents().size(), 1u);
    const YamlNode* root = stream->documents()[0];
    ASSERT_EQ(root->kind, YamlNode::Kind::Scalar);
    EXPECT_EQ(root->type, c.type) << "text: " << root->text;
  }
}

TEST(ScalarType, FromWrittenScalar) { expect_scalar_types(kTypeCases); }

// A tag types a scalar by its handle and suffix as written: the handle
// "!!", whatever a %TAG directive makes of it, and the suffix compared
// whole, case-sensitively, once its percent-escapes are resolved.
const TypeCase kTagCases[] = {
    // A verbatim tag has no handle, even when it names the core schema.
    {"!<tag:yaml.org,2002:int> 7", T::Text},
    {"!<tag:yaml.org,2002:null> null", T::Text},
    {"!<tag:yaml.org,2002:bool> x", T::Text},
    // "!!" given another prefix is still the handle "!!".
    {"%TAG !! tag:example.com,2000:\n---\n!!int 5", T::Integer},
    {"%TAG !! tag:example.com,2000:\n---\n!!int x", T::Invalid},
    {"%TAG !! tag:example.com,2000:\n---\n!!bool true", T::Boolean},
    {"%TAG !! tag:example.com,2000:\n---\n!!str 5", T::Text},
    // Another handle that resolves to the core schema is another handle.
    {"%TAG !e! tag:yaml.org,2002:\n---\n!e!int 5", T::Text},
    {"%TAG !e! tag:yaml.org,2002:\n---\n!e!null null", T::Text},
    {"%TAG ! tag:yaml.org,2002:\n---\n!int 5", T::Text},
    {"!int 5", T::Text},
    {"!null null", T::Text},
    // Percent-escapes in the suffix are resolved before it is compared.
    {"!!%69nt 5", T::Integer},
    {"!!in%74 x", T::Invalid},
    {"!!%6E%75%6C%6C ~", T::Null},
    {"!!%49nt 5", T::Text},   // "Int"
    {"!!int%20 5", T::Text},  // "int "
    {"!!%C3%A9 5", T::Text},
    {"!!int%00 5", T::Text},  // "int" and a NUL
    {"!!int%00x 5", T::Text},
    {"!!null%00 null", T::Text},
    {"!!%00 5", T::Text},
    // The suffix is compared whole and case-sensitively.
    {"!!Int 5", T::Text},
    {"!!INT 5", T::Text},
    {"!!integer 5", T::Text},
    {"!!in 5", T::Text},
    {"!!nul ~", T::Text},
    // Anchor and tag in either order, on one line or several.
    {"&a !!int 5", T::Integer},
    {"!!int &a 5", T::Integer},
    {"&a !!int x", T::Invalid},
    {"&a !<tag:yaml.org,2002:int> 5", T::Text},
    {"&a # a comment !!str\n!!int\n5", T::Integer},
    {"&a\n\n  # !!str\n  !!float\n  1.5", T::Float},
    {"!!null\n&a\n~", T::Null},
    // A byte order mark before the tag.
    {"\xEF\xBB\xBF!!int 5", T::Integer},
    {"\xEF\xBB\xBF!<tag:yaml.org,2002:int> 5", T::Text},
    // Text before the tag that takes several bytes a character.
    {"--- # caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n!!int 5", T::Integer},
    // Nothing after the tag: the end of the input.
    {"!!int", T::Invalid},
    {"!!str", T::Text},
    {"!<tag:yaml.org,2002:int>", T::Text},
    {"&a !!int", T::Invalid},
    {"!!int &a", T::Invalid},
    {"!!null", T::Invalid},
};

TEST(ScalarType, TagByHandleAndSuffixAsWritten) { expect_scalar_types(kTagCases); }

struct EmptyValueCase {
  const char* yaml;
  ScalarType type;
};

TEST(ScalarType, EmptyValue) {
  // Nothing written at all is null; with a tag or an anchor it is the empty
  // text, or what the tag says.
  const EmptyValueCase cases[] = {
      {"k:\n", T::Null},    {"k:    # a comment\n", T::Null}, {"k: !!str\n", T::Text},
      {"k: &a\n", T::Text}, {"k: !!int\n", T::Invalid},       {"k: !custom\n", T::Text},
      {"k: ''\n", T::Text},
  };
  for (const EmptyValueCase& c : cases) {
    SCOPED_TRACE(c.yaml);
    std::optional<YamlStream> stream = parse_yaml_stream(c.yaml);
    ASSERT_TRUE(stream.has_value());
    const YamlNode* root = stream->documents()[0];
    ASSERT_EQ(root->entries.size(), 1u);
    EXPECT_EQ(root->entries[0].value->type, c.type);
    EXPECT_EQ(root->entries[0].value->text, "");
  }
}

TEST(ScalarType, DirectCalls) {
  EXPECT_EQ(scalar_type(ScalarStyle::Plain, std::nullopt, "", false), T::Null);
  EXPECT_EQ(scalar_type(ScalarStyle::Plain, std::nullopt, "", true), T::Text);
  EXPECT_EQ(scalar_type(ScalarStyle::Plain, ScalarTag{"!!", "str"}, "", false), T::Text);
  EXPECT_EQ(scalar_type(ScalarStyle::Quoted, ScalarTag{"!!", "int"}, "5", false), T::Text);
  EXPECT_EQ(scalar_type(ScalarStyle::Block, std::nullopt, "null", false), T::Text);
  // A lone sign (a lone "-" cannot be written as a plain scalar).
  EXPECT_EQ(scalar_type(ScalarStyle::Plain, std::nullopt, "-", false), T::Text);
  EXPECT_EQ(scalar_type(ScalarStyle::Plain, std::nullopt, "0x-", false), T::Text);
  // A tag is matched by handle and suffix, each whole.
  EXPECT_EQ(scalar_type(ScalarStyle::Plain, ScalarTag{"!!", "int"}, "5", false), T::Integer);
  EXPECT_EQ(scalar_type(ScalarStyle::Plain, ScalarTag{"", "tag:yaml.org,2002:int"}, "5", false),
            T::Text);
  EXPECT_EQ(scalar_type(ScalarStyle::Plain, ScalarTag{"!", "int"}, "5", false), T::Text);
  EXPECT_EQ(scalar_type(ScalarStyle::Plain, ScalarTag{"!e!", "int"}, "5", false), T::Text);
  EXPECT_EQ(scalar_type(ScalarStyle::Plain, ScalarTag{"!!", "int "}, "5", false), T::Text);
  EXPECT_EQ(
      scalar_type(ScalarStyle::Plain, ScalarTag{"!!", std::string_view("int\0", 4)}, "5", false),
      T::Text);
}

}  // namespace
}  // namespace tipwell
