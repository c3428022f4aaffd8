// The tag reader on its own: handles and suffixes as written, and marks
// and texts that do not fit, none of which may read outside the text.
#include "yaml_tags.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tipwell {
namespace {

constexpr size_t kEverywhere = std::numeric_limits<size_t>::max();

// A copy of the bytes in a block of exactly their size, with no NUL after
// them: a read past the end is a read outside the block.
class ExactBytes {
 public:
  explicit ExactBytes(std::string_view bytes)
      : size_(bytes.size()), data_(new char[bytes.empty() ? 1 : bytes.size()]) {
    bytes.copy(data_.get(), bytes.size());
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  size_t size_;
  std::unique_ptr<char[]> data_;
};

struct Tag {
  std::string handle;
  std::string suffix;
  bool operator==(const Tag&) const = default;
};

std::optional<Tag> next_tag(YamlTagReader& reader, size_t start = 0, size_t end = kEverywhere) {
  const std::optional<ScalarTag> tag = reader.next(start, end);
  if (!tag) return std::nullopt;
  return Tag{std::string(tag->handle), std::string(tag->suffix)};
}

TEST(YamlTagReader, HandleAndSuffixAsWritten) {
  struct Case {
    const char* yaml;
    Tag tag;
  };
  const Case cases[] = {
      {"!!int 5", {"!!", "int"}},
      {"!<tag:yaml.org,2002:int> 5", {"", "tag:yaml.org,2002:int"}},
      {"%TAG !! tag:example.com,2000:\n---\n!!int 5", {"!!", "int"}},
      {"%TAG !e! tag:yaml.org,2002:\n---\n!e!int 5", {"!e!", "int"}},
      {"!int 5", {"!", "int"}},
      {"! 5", {"", "!"}},
      {"!!%69nt 5", {"!!", "int"}},
      {"&anchor !!str x", {"!!", "str"}},
      // An escaped NUL stays in the suffix, and what follows it too.
      {"!!int%00 5", {"!!", std::string("int\0", 4)}},
      {"!!int%00x%79 5", {"!!", std::string("int\0xy", 6)}},
      {"!!%00 5", {"!!", std::string(1, '\0')}},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80:\r\n  !!in%74%00 5",
       {"!!", std::string("int\0", 4)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    const ExactBytes text(c.yaml);
    YamlTagReader reader(text.view());
    EXPECT_EQ(next_tag(reader), c.tag);
    EXPECT_EQ(next_tag(reader), std::nullopt);
  }
}

TEST(YamlTagReader, TagsInOrderAcrossTheText) {
  // Characters of one to four bytes between the tags, and far past the
  // scanner's first buffer, each suffix read again from its own place.
  std::string yaml;
  for (int i = 0; i < 3000; ++i)
    yaml += "- \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80: !!in%74%00" + std::to_string(i) + "\n";
  const ExactBytes text(yaml);
  YamlTagReader reader(text.view());
  for (int i = 0; i < 3000; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(next_tag(reader), (Tag{"!!", std::string("int\0", 4) + std::to_string(i)}));
  }
  EXPECT_EQ(next_tag(reader), std::nullopt);
}

TEST(YamlTagReader, MarksThatDoNotHoldTheTag) {
  // The tag of "k: !!int 5" spans characters 3 to 8.
  const ExactBytes text("k: !!int 5");
  for (const auto& [start, end] : {std::pair<size_t, size_t>{0, 2},
                                   {4, 10},
                                   {0, 7},
                                   {9, 9},
                                   {kEverywhere, kEverywhere},
                                   {10, 0}}) {
    SCOPED_TRACE(std::to_string(start) + ", " + std::to_string(end));
    YamlTagReader reader(text.view());
    EXPECT_EQ(next_tag(reader, start, end), std::nullopt);
  }
  YamlTagReader reader(text.view());
  EXPECT_EQ(next_tag(reader, 3, 8), (Tag{"!!", "int"}));
}

TEST(YamlTagReader, TextsThatFail) {
  // A tag cut short, or bytes the scanner refuses before it, give no tag;
  // a text that fails only after a complete tag gives that one. After the
  // failure, nothing more.
  struct Case {
    const char* yaml;
    std::optional<Tag> first;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"a: b\n", std::nullopt},
      {"!!", std::nullopt},
      {"!!int%", std::nullopt},
      {"!!int%0", std::nullopt},
      {"!!in%7", std::nullopt},
      {"!!%zz 5", std::nullopt},
      {"!<tag:x", std::nullopt},
      {"!!int%00 \xFF", std::nullopt},
      {"\x80\x80 !!int 5", std::nullopt},
      {"!!int 5 \x01", std::nullopt},
      {"[!!int", Tag{"!!", "int"}},
      {"!!int 5\n]", Tag{"!!", "int"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    const ExactBytes text(c.yaml);
    YamlTagReader reader(text.view());
    EXPECT_EQ(next_tag(reader), c.first);
    EXPECT_EQ(next_tag(reader), std::nullopt);
    EXPECT_EQ(next_tag(reader), std::nullopt);
  }
}

TEST(YamlTagReader, TagAtTheVeryEndOfTheText) {
  for (const char* yaml : {"!!int", "k: !!int", "- &a !!in%74", "!!int%00"}) {
    SCOPED_TRACE(yaml);
    const ExactBytes text(yaml);
    YamlTagReader reader(text.view());
    const std::optional<Tag> tag = next_tag(reader);
    ASSERT_TRUE(tag.has_value());
    EXPECT_EQ(tag->handle, "!!");
    EXPECT_TRUE(std::string_view(tag->suffix).starts_with("int"));
    EXPECT_EQ(next_tag(reader), std::nullopt);
  }
}

}  // namespace
}  // namespace tipwell
