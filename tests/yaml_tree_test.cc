// The YAML composer: whole streams or nothing, aliases, repeated keys and
// the limits on nesting and flow work.
#include "yaml_tree.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tipwell {
namespace {

std::vector<std::string> key_texts(const YamlNode& mapping) {
  std::vector<std::string> keys;
  for (const YamlEntry& entry : mapping.entries) keys.push_back(entry.key->text);
  return keys;
}

TEST(YamlTree, DocumentsInStreamOrder) {
  std::optional<YamlStream> stream = parse_yaml_stream("a: 1\n---\n- x\n---\nplain\n");
  ASSERT_TRUE(stream.has_value());
  ASSERT_EQ(stream->documents().size(), 3u);
  EXPECT_EQ(stream->documents()[0]->kind, YamlNode::Kind::Mapping);
  EXPECT_EQ(stream->documents()[1]->kind, YamlNode::Kind::Sequence);
  EXPECT_EQ(stream->documents()[2]->kind, YamlNode::Kind::Scalar);
  EXPECT_EQ(stream->documents()[2]->text, "plain");
}

TEST(YamlTree, EmptyStreamAndEmptyDocument) {
  std::optional<YamlStream> empty = parse_yaml_stream("# only a comment\n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->documents().size(), 0u);

  std::optional<YamlStream> blank = parse_yaml_stream("---\n...\n");
  ASSERT_TRUE(blank.has_value());
  ASSERT_EQ(blank->documents().size(), 1u);
  EXPECT_EQ(blank->documents()[0]->type, ScalarType::Null);
}

TEST(YamlTree, AnyErrorGivesNothing) {
  const char* const cases[] = {
      "a: [1, 2\n",              // unclosed flow sequence
      "a: 1\n---\nb: [\n",       // error in the second document only
      "a: 1\n---\n\"open\n",     // unclosed quote at the end
      "a: *nowhere\n",           // unknown anchor
      "a: &x 1\n---\nb: *x\n",   // anchors do not cross documents
      "a: &x [1, *x]\n",         // a node cannot hold itself
      "a: 1\n b: 2\n",           // bad indentation
      "%YAML 2.0\n---\na: 1\n",  // unsupported version
      "a: \"\x01\"\n",           // control character
  };
  for (const char* yaml : cases) {
    SCOPED_TRACE(yaml);
    EXPECT_FALSE(parse_yaml_stream(yaml).has_value());
  }
}

TEST(YamlTree, AliasIsTheAnchoredNodeItself) {
  std::optional<YamlStream> stream =
      parse_yaml_stream("a: &list [x, y]\nb: *list\nc: &s text\nd: *s\n");
  ASSERT_TRUE(stream.has_value());
  const YamlNode& root = *stream->documents()[0];
  ASSERT_EQ(root.entries.size(), 4u);
  EXPECT_EQ(root.entries[0].value, root.entries[1].value);
  EXPECT_EQ(root.entries[1].value->items.size(), 2u);
  EXPECT_EQ(root.entries[2].value, root.entries[3].value);
  EXPECT_EQ(root.entries[3].value->text, "text");
}

TEST(YamlTree, AnchorRedefinedNamesTheLaterNode) {
  std::optional<YamlStream> stream = parse_yaml_stream("a: &x one\nb: &x two\nc: *x\n");
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(stream->documents()[0]->entries[2].value->text, "two");
}

TEST(YamlTree, AliasBombCostsNothing) {
  // Ten levels of ten references each would be 10^10 nodes as copies.
  std::string yaml = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 10; ++i) {
    const std::string prev = "*l" + std::to_string(i - 1);
    yaml += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) yaml += (j ? ", " : "") + prev;
    yaml += "]\n";
  }
  std::optional<YamlStream> stream = parse_yaml_stream(yaml);
  ASSERT_TRUE(stream.has_value());
  const YamlNode& root = *stream->documents()[0];
  ASSERT_EQ(root.entries.size(), 11u);
  EXPECT_EQ(root.entries[10].value->items[0], root.entries[9].value);
}

TEST(YamlTree, RepeatedTextKeyReplacesAndMovesToItsLastPlace) {
  std::optional<YamlStream> stream = parse_yaml_stream("a: 1\nb: 2\n'a': 3\nc: 4\n!!str b: 5\n");
  ASSERT_TRUE(stream.has_value());
  const YamlNode& root = *stream->documents()[0];
  EXPECT_EQ(key_texts(root), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(root.entries[0].value->text, "3");
  EXPECT_EQ(root.entries[2].value->text, "5");
}

TEST(YamlTree, RepeatedKeysInALargeMapping) {
  // Past the size at which the composer switches to a hash map.
  std::string yaml;
  for (int i = 0; i < 40; ++i)
    yaml += "k" + std::to_string(i % 20) + ": " + std::to_string(i) + "\n";
  std::optional<YamlStream> stream = parse_yaml_stream(yaml);
  ASSERT_TRUE(stream.has_value());
  const YamlNode& root = *stream->documents()[0];
  ASSERT_EQ(root.entries.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(root.entries[static_cast<size_t>(i)].key->text, "k" + std::to_string(i));
    EXPECT_EQ(root.entries[static_cast<size_t>(i)].value->text, std::to_string(20 + i));
  }
}

TEST(YamlTree, KeysOfOtherTypesAreNeverMerged) {
  // 1 and "1" differ in type, two nulls and two lists are kept apart.
  std::optional<YamlStream> stream =
      parse_yaml_stream("1: a\n\"1\": b\n1: c\n~: d\n~: e\n[x]: f\n[x]: g\n");
  ASSERT_TRUE(stream.has_value());
  const YamlNode& root = *stream->documents()[0];
  ASSERT_EQ(root.entries.size(), 7u);
}

std::string flow_nesting(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string block_nesting(size_t depth) {
  std::string yaml;
  for (size_t i = 0; i < depth; ++i) yaml += std::string(i, ' ') + "k:\n";
  return yaml + std::string(depth, ' ') + "v\n";
}

TEST(YamlTree, NestingDepthLimit) {
  EXPECT_TRUE(parse_yaml_stream(flow_nesting(kMaxYamlDepth)).has_value());
  EXPECT_FALSE(parse_yaml_stream(flow_nesting(kMaxYamlDepth + 1)).has_value());
  EXPECT_TRUE(parse_yaml_stream(block_nesting(kMaxYamlDepth)).has_value());
  EXPECT_FALSE(parse_yaml_stream(block_nesting(kMaxYamlDepth + 1)).has_value());
  // Deep in the value of a manifest's key, past the limit.
  EXPECT_FALSE(parse_yaml_stream("github: " + flow_nesting(kMaxYamlDepth)).has_value());
  // A huge depth ends at the limit, long before libyaml's time would grow.
  EXPECT_FALSE(parse_yaml_stream(std::string(200000, '[')).has_value());
}

TEST(YamlTree, FlowWorkLimit) {
  // One document 999 brackets deep costs about a million units of flow
  // work: a few are fine, dozens are refused, however valid each one is.
  auto documents = [](int count, const std::string& document) {
    std::string yaml;
    for (int i = 0; i < count; ++i) yaml += "---\n" + document + "\n";
    return yaml;
  };
  const std::string flow = flow_nesting(kMaxYamlDepth - 1);
  std::optional<YamlStream> few = parse_yaml_stream(documents(8, flow));
  ASSERT_TRUE(few.has_value());
  EXPECT_EQ(few->documents().size(), 8u);
  EXPECT_FALSE(parse_yaml_stream(documents(40, flow)).has_value());
  // Block collections nested as deep cost libyaml no such work.
  std::string block;
  for (size_t i = 0; i + 1 < kMaxYamlDepth; ++i) block += "- ";
  std::optional<YamlStream> blocks = parse_yaml_stream(documents(40, block + "a"));
  ASSERT_TRUE(blocks.has_value());
  EXPECT_EQ(blocks->documents().size(), 40u);
}

// The types of a document's scalars in the order they are written (a
// mapping's key before its value); an alias gives its node's types again.
void collect_types(const YamlNode& node, std::vector<ScalarType>& types) {
  switch (node.kind) {
    case YamlNode::Kind::Scalar:
      types.push_back(node.type);
      return;
    case YamlNode::Kind::Sequence:
      for (const YamlNode* item : node.items) collect_types(*item, types);
      return;
    case YamlNode::Kind::Mapping:
      for (const YamlEntry& entry : node.entries) {
        collect_types(*entry.key, types);
        collect_types(*entry.value, types);
      }
      return;
  }
}

std::vector<ScalarType> scalar_types(const std::string& yaml) {
  std::optional<YamlStream> stream = parse_yaml_stream(yaml);
  EXPECT_TRUE(stream.has_value()) << yaml;
  std::vector<ScalarType> types;
  if (!stream) return types;
  for (const YamlNode* root : stream->documents()) collect_types(*root, types);
  return types;
}

TEST(YamlTree, EachTagTypesTheNodeItIsWrittenOn) {
  using T = ScalarType;
  struct Case {
    const char* yaml;
    std::vector<ScalarType> types;
  };
  const Case cases[] = {
      // Tags on collections belong to them, not to the scalars after them.
      {"%TAG !e! tag:yaml.org,2002:\n---\n"
       "[!!str a, !!seq [!e!int 1, !!int 2], !!map {!!int 3: !!null null}, !!int 4]",
       {T::Text, T::Text, T::Integer, T::Integer, T::Null, T::Integer}},
      {"%TAG !e! tag:yaml.org,2002:\n--- !!map\nk: !e!seq\n  - !!int 1\n  - !e!int 2\n"
       "m: !!int 3\n",
       {T::Text, T::Integer, T::Text, T::Text, T::Integer}},
      // Flow context: a tag ends at a comma, a value may be left out.
      {"[!!int 1,!!str 2, !!int,!<tag:yaml.org,2002:int> 3, &a !!bool true]",
       {T::Integer, T::Text, T::Invalid, T::Text, T::Boolean}},
      {"%TAG !e! tag:yaml.org,2002:\n--- {!!int 1: !!float 2.5, !!str k: !!null , x: !e!int 3}",
       {T::Integer, T::Float, T::Text, T::Invalid, T::Text, T::Text}},
      // Properties over several lines, anchor first or tag first.
      {"k: &a # !!str\n  !!int\n  5\nl: !!int\n  # note\n  &b\n  x\n",
       {T::Text, T::Integer, T::Text, T::Invalid}},
      // Characters of several bytes before a suffix read from the source.
      {"caf\xC3\xA9: \xE2\x82\xAC\r\n\xF0\x9F\x98\x80: !!int%00 5\r\nl: !!%69nt 6\n",
       {T::Text, T::Text, T::Text, T::Text, T::Text, T::Integer}},
      // A %TAG directive holds for its own document only.
      {"%TAG !! tag:example.com,2000:\n--- !!int 1\n...\n%TAG !e! tag:yaml.org,2002:\n"
       "--- [!e!int 2, !!int 3]\n",
       {T::Integer, T::Text, T::Integer}},
      // An alias repeats the tagged node; the next tag is still the next one.
      {"a: &x !!int 1\nb: *x\nc: !<tag:yaml.org,2002:int> 2\nd: !!int 3\n",
       {T::Text, T::Integer, T::Text, T::Integer, T::Text, T::Text, T::Text, T::Integer}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(scalar_types(c.yaml), c.types);
  }
}

TEST(YamlTree, ManyTagsEachOnItsNode) {
  // Tagged collections between tagged scalars, far past libyaml's buffers.
  std::string yaml;
  std::vector<ScalarType> expected;
  for (int i = 0; i < 2000; ++i) {
    yaml += "- !!seq [!!int " + std::to_string(i) + ", !<tag:yaml.org,2002:int> 1]\n";
    yaml += "- !!map {!!str k: !!bool true}\n";
    expected.insert(expected.end(),
                    {ScalarType::Integer, ScalarType::Text, ScalarType::Text, ScalarType::Boolean});
  }
  EXPECT_EQ(scalar_types(yaml), expected);
}

TEST(YamlTree, TagsAtTheEdgesOfTheInput) {
  // A tag cut short, or a stream that fails after its tags, gives nothing.
  const char* const invalid[] = {
      "!!",    "!e!",     "k: !!",           "!!int%",     "!!in%7",      "!!%FF 5",
      "!<> 5", "!<tag:x", "!undeclared!x 5", "[!!int",     "k: !!int\n[", "!!int 5\n---\n!!",
      "&a !!", "!!int &", "\xFF !!int 5",    "!!int \xFF",
  };
  for (const char* yaml : invalid) {
    SCOPED_TRACE(yaml);
    EXPECT_FALSE(parse_yaml_stream(yaml).has_value());
  }
  // A tag that ends the input, with or without a line feed after it.
  EXPECT_EQ(scalar_types("k: !!int"),
            (std::vector<ScalarType>{ScalarType::Text, ScalarType::Invalid}));
  EXPECT_EQ(scalar_types("k: &a !!str\n"),
            (std::vector<ScalarType>{ScalarType::Text, ScalarType::Text}));
  EXPECT_EQ(scalar_types("- !!int &a"), (std::vector<ScalarType>{ScalarType::Invalid}));
  EXPECT_EQ(scalar_types("- !<tag:yaml.org,2002:int>"),
            (std::vector<ScalarType>{ScalarType::Text}));
  // A long suffix, and a tag far into the input, at its end.
  EXPECT_EQ(scalar_types("!!" + std::string(100000, 'i') + " 5"),
            (std::vector<ScalarType>{ScalarType::Text}));
  EXPECT_EQ(scalar_types(std::string(70000, ' ') + "!!int 5"),
            (std::vector<ScalarType>{ScalarType::Integer}));
}

TEST(YamlTree, ScalarTextAsWritten) {
  std::optional<YamlStream> stream = parse_yaml_stream(
      "a: '  it''s  '\nb: \"tab\\there \\u00e9\"\nc:   plain text   \nd: |\n  line\n");
  ASSERT_TRUE(stream.has_value());
  const YamlNode& root = *stream->documents()[0];
  EXPECT_EQ(root.entries[0].value->text, "  it's  ");
  EXPECT_EQ(root.entries[1].value->text, "tab\there \xC3\xA9");
  EXPECT_EQ(root.entries[2].value->text, "plain text");
  EXPECT_EQ(root.entries[3].value->text, "line\n");
}

}  // namespace
}  // namespace tipwell
