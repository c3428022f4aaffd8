// The tags of a YAML stream as its source writes them, read beside the
// parser by a scanner of their own.
#ifndef TIPWELL_YAML_TAGS_H_
#define TIPWELL_YAML_TAGS_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "yaml_scalar.h"

namespace tipwell {

// libyaml's events carry each node's tag resolved through the document's
// %TAG directives, which loses the handle it was written with: under
// `%TAG !! tag:example.com,2000:` the event of !!int says
// "tag:example.com,2000:int", while !<tag:yaml.org,2002:int>, and !e!int
// under `%TAG !e! tag:yaml.org,2002:`, both say "tag:yaml.org,2002:int".
// The scanner's tag tokens keep the handle as written, so a second scanner
// goes over the same text, started at the first tag (most manifests have
// none). Each tag token becomes the tag of exactly one node event, in
// stream order: the n-th event with a tag takes the n-th tag token, which
// must lie within that event's marks. The second scanner never gets ahead
// of the parser, so it costs at most what the parser's own scanning did.
class YamlTagReader {
 public:
  // `text` is the parser's input; it outlives the reader.
  explicit YamlTagReader(std::string_view text);
  ~YamlTagReader();
  YamlTagReader(const YamlTagReader&) = delete;
  YamlTagReader& operator=(const YamlTagReader&) = delete;

  // The tag of the next node event that has one; `start` and `end` are the
  // event's marks, counted in characters from the start of the text.
  // nullopt when no tag token is left or the next one lies outside those
  // marks. The views hold until the next call.
  std::optional<ScalarTag> next(size_t start, size_t end);

 private:
  class Scanner;

  // The byte at which the character `index` starts; the text's size for
  // an index at or past its end.
  size_t byte_offset(size_t index);

  std::string_view text_;
  std::unique_ptr<Scanner> scanner_;
  // The last character index looked up, and its byte: tags come in order,
  // so each lookup goes on from the one before.
  size_t chars_ = 0;
  size_t bytes_ = 0;
  std::string handle_;
  std::string suffix_;
};

}  // namespace tipwell

#endif  // TIPWELL_YAML_TAGS_H_
