// Composes libyaml's events into trees, the whole stream or nothing.
#include "yaml_tree.h"

#include <yaml.h>

#include <unordered_map>
#include <utility>

#include "out_of_memory.h"
#include "yaml_tags.h"

namespace tipwell {
namespace {

std::string_view view_of(const yaml_char_t* text, size_t length) {
  return {reinterpret_cast<const char*>(text), length};
}

std::optional<std::string_view> view_of(const yaml_char_t* text) {
  if (text == nullptr) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(text));
}

ScalarStyle style_of(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::Quoted;
    case YAML_LITERAL_SCALAR_STYLE:
    case YAML_FOLDED_SCALAR_STYLE:
      return ScalarStyle::Block;
    default:
      return ScalarStyle::Plain;
  }
}

// Below this many entries a pairwise search beats building a hash map.
constexpr size_t kSmallMapping = 16;

// A text key given again replaces the earlier entry and takes the later
// place: keep an entry only when no later entry has the same text key.
void drop_repeated_keys(std::vector<YamlEntry>& entries) {
  if (entries.size() < 2) return;
  std::vector<YamlEntry> kept;
  kept.reserve(entries.size());
  if (entries.size() <= kSmallMapping) {
    for (size_t i = 0; i < entries.size(); ++i) {
      const YamlNode* key = entries[i].key;
      bool repeated = false;
      for (size_t j = i + 1; key->is_text() && j < entries.size() && !repeated; ++j) {
        repeated = entries[j].key->is_text() && entries[j].key->text == key->text;
      }
      if (!repeated) kept.push_back(entries[i]);
    }
  } else {
    std::unordered_map<std::string_view, size_t> last;
    last.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].key->is_text()) last[entries[i].key->text] = i;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      const YamlNode* key = entries[i].key;
      if (!key->is_text() || last[key->text] == i) kept.push_back(entries[i]);
    }
  }
  entries = std::move(kept);
}

class Parser {
 public:
  explicit Parser(std::string_view text) {
    // libyaml fails to initialize only when it cannot allocate.
    ok_ = yaml_parser_initialize(&parser_) != 0;
    if (!ok_) end_run_out_of_memory();
    // The text is already valid UTF-8 (decoded lossily by the caller).
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  ~Parser() {
    if (ok_) yaml_parser_delete(&parser_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  bool ok() const { return ok_; }
  // A failure is the text's, but for memory running out: then no text can
  // be judged, and the run ends.
  bool next(yaml_event_t* event) {
    if (yaml_parser_parse(&parser_, event) != 0) return true;
    if (parser_.error == YAML_MEMORY_ERROR) end_run_out_of_memory();
    return false;
  }

 private:
  bool ok_ = false;
  yaml_parser_t parser_;
};

class Event {
 public:
  Event() = default;
  ~Event() { yaml_event_delete(&event_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  yaml_event_t* get() { return &event_; }
  const yaml_event_t& operator*() const { return event_; }

 private:
  yaml_event_t event_{};
};

}  // namespace

class YamlComposer {
 public:
  explicit YamlComposer(std::string_view text) : text_(text), tags_(text) {}

  std::optional<YamlStream> compose() {
    Parser parser(text_);
    if (!parser.ok()) return std::nullopt;
    for (;;) {
      Event event;
      if (!parser.next(event.get())) return std::nullopt;
      const yaml_event_type_t type = (*event).type;
      if (type == YAML_STREAM_END_EVENT) break;
      flow_work_ += flow_depth_;
      if (flow_work_ > kMaxYamlFlowWork) return std::nullopt;
      if (!take(*event)) return std::nullopt;
    }
    return std::move(stream_);
  }

 private:
  // A collection whose end has not been seen yet.
  struct Frame {
    YamlNode* node;
    const YamlNode* pending_key = nullptr;  // mappings: a key waiting for its value
    std::optional<std::string> anchor;
    bool flow = false;  // written in [ ] or { }
  };

  bool take(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_DOCUMENT_START_EVENT:
        anchors_.clear();
        root_ = nullptr;
        return true;
      case YAML_DOCUMENT_END_EVENT:
        if (root_ != nullptr) stream_.documents_.push_back(root_);
        return true;
      case YAML_ALIAS_EVENT: {
        auto found = anchors_.find(std::string(view_of(event.data.alias.anchor).value_or("")));
        if (found == anchors_.end()) return false;
        add(found->second);
        return true;
      }
      case YAML_SCALAR_EVENT: {
        const auto& scalar = event.data.scalar;
        std::optional<ScalarTag> tag;
        if (scalar.tag != nullptr) {
          tag = tags_.next(event.start_mark.index, event.end_mark.index);
          if (!tag) return false;
        }
        YamlNode& node = stream_.nodes_.emplace_back();
        node.text = view_of(scalar.value, scalar.length);
        node.type = scalar_type(style_of(scalar.style), tag, node.text, scalar.anchor != nullptr);
        if (scalar.anchor != nullptr) mark(*view_of(scalar.anchor), &node);
        add(&node);
        return true;
      }
      case YAML_SEQUENCE_START_EVENT: {
        // A collection's tag types nothing, but it takes its tag token.
        const auto& start = event.data.sequence_start;
        if (start.tag != nullptr && !skip_tag(event)) return false;
        return open(YamlNode::Kind::Sequence, view_of(start.anchor),
                    start.style == YAML_FLOW_SEQUENCE_STYLE);
      }
      case YAML_MAPPING_START_EVENT: {
        const auto& start = event.data.mapping_start;
        if (start.tag != nullptr && !skip_tag(event)) return false;
        return open(YamlNode::Kind::Mapping, view_of(start.anchor),
                    start.style == YAML_FLOW_MAPPING_STYLE);
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        close();
        return true;
      default:
        return true;
    }
  }

  bool skip_tag(const yaml_event_t& event) {
    return tags_.next(event.start_mark.index, event.end_mark.index).has_value();
  }

  bool open(YamlNode::Kind kind, std::optional<std::string_view> anchor, bool flow) {
    if (open_.size() >= kMaxYamlDepth) return false;
    YamlNode& node = stream_.nodes_.emplace_back();
    node.kind = kind;
    Frame& frame = open_.emplace_back();
    frame.node = &node;
    frame.flow = flow;
    if (anchor) frame.anchor.emplace(*anchor);
    if (flow) ++flow_depth_;
    return true;
  }

  void close() {
    Frame frame = std::move(open_.back());
    open_.pop_back();
    if (frame.flow) --flow_depth_;
    if (frame.node->kind == YamlNode::Kind::Mapping) drop_repeated_keys(frame.node->entries);
    // Marked only now that it is complete: an alias inside the node it
    // would name finds no anchor, so no node ever holds itself.
    if (frame.anchor) mark(*frame.anchor, frame.node);
    add(frame.node);
  }

  void mark(std::string_view anchor, const YamlNode* node) {
    anchors_.insert_or_assign(std::string(anchor), node);
  }

  void add(const YamlNode* node) {
    if (open_.empty()) {
      root_ = node;
      return;
    }
    Frame& parent = open_.back();
    if (parent.node->kind == YamlNode::Kind::Sequence) {
      parent.node->items.push_back(node);
    } else if (parent.pending_key == nullptr) {
      parent.pending_key = node;
    } else {
      parent.node->entries.push_back({parent.pending_key, node});
      parent.pending_key = nullptr;
    }
  }

  std::string_view text_;
  YamlTagReader tags_;
  YamlStream stream_;
  std::vector<Frame> open_;
  std::unordered_map<std::string, const YamlNode*> anchors_;  // of the current document
  const YamlNode* root_ = nullptr;
  size_t flow_depth_ = 0;  // flow collections open now
  size_t flow_work_ = 0;   // the flow depth summed over all events so far
};

std::optional<YamlStream> parse_yaml_stream(std::string_view text) {
  return YamlComposer(text).compose();
}

}  // namespace tipwell
