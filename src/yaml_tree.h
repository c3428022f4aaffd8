// A YAML stream composed into small trees: the documents, their mappings,
// sequences and typed scalars. Built on libyaml's event parser.
#ifndef TIPWELL_YAML_TREE_H_
#define TIPWELL_YAML_TREE_H_

#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "yaml_scalar.h"

namespace tipwell {

struct YamlNode;

struct YamlEntry {
  const YamlNode* key;
  const YamlNode* value;
};

// One node. An alias is not a node of its own: it is the node its anchor
// marks, so several parents may point at one node.
struct YamlNode {
  enum class Kind { Scalar, Sequence, Mapping };
  Kind kind = Kind::Scalar;
  ScalarType type = ScalarType::Null;  // scalars only
  std::string text;                    // scalars only: quotes removed, escapes resolved
  std::vector<const YamlNode*> items;  // sequences only, in order
  std::vector<YamlEntry> entries;      // mappings only, in order

  bool is_text() const { return kind == Kind::Scalar && type == ScalarType::Text; }
};

// Every document of a stream; each document's root node, in stream order.
class YamlStream {
 public:
  std::span<const YamlNode* const> documents() const { return documents_; }

 private:
  friend class YamlComposer;
  std::deque<YamlNode> nodes_;  // owns every node; a deque never moves them
  std::vector<const YamlNode*> documents_;
};

// Collections nested deeper than this make the stream invalid: libyaml's
// time grows with the square of the flow depth, so a small file of
// brackets would otherwise hold the run for seconds.
inline constexpr size_t kMaxYamlDepth = 1000;

// libyaml spends time on every token in proportion to the number of flow
// collections ([ ], { }) open around it; the depth limit alone still lets
// a megabyte of deep brackets take seconds. The stream is invalid once the
// sum, over all its events, of the flow depth at that event passes this:
// a tenth of a second's work, and tens of megabytes of ordinary YAML.
inline constexpr size_t kMaxYamlFlowWork = size_t{1} << 24;

// Parses the whole UTF-8 text, or nothing: nullopt on any parser error, an
// alias to an anchor not yet complete in its document, nesting deeper than
// kMaxYamlDepth, or flow work past kMaxYamlFlowWork. In a mapping, a text
// key given again replaces the earlier entry and takes the later place;
// keys are the same when both are text with the same bytes (keys of other
// types are never merged, and never yield links either).
std::optional<YamlStream> parse_yaml_stream(std::string_view text);

}  // namespace tipwell

#endif  // TIPWELL_YAML_TREE_H_
