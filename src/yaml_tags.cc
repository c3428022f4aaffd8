// Tags as written: libyaml's tag tokens, and a !! tag's suffix read once
// more from the source.
#include "yaml_tags.h"

#include <yaml.h>

#include <utility>

#include "out_of_memory.h"

namespace tipwell {
namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text with each "%" and two hex digits taken as the byte they name;
// nullopt for a "%" without two hex digits after it.
std::optional<std::string> resolve_percent_escapes(std::string_view written) {
  std::string resolved;
  resolved.reserve(written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    if (written[i] != '%') {
      resolved += written[i];
      continue;
    }
    if (written.size() - i < 3) return std::nullopt;
    const int high = hex_value(written[i + 1]);
    const int low = hex_value(written[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    resolved += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return resolved;
}

class Token {
 public:
  Token() = default;
  ~Token() { yaml_token_delete(&token_); }
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;

  yaml_token_t* get() { return &token_; }
  const yaml_token_t& operator*() const { return token_; }

 private:
  yaml_token_t token_{};
};

}  // namespace

// libyaml's scanner alone, set up as the parser is, so that its marks
// count the same characters.
class YamlTagReader::Scanner {
 public:
  explicit Scanner(std::string_view text) {
    initialized_ = yaml_parser_initialize(&parser_) != 0;
    if (!initialized_) end_run_out_of_memory();  // its only failure
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    scanning_ = true;
  }
  ~Scanner() {
    if (initialized_) yaml_parser_delete(&parser_);
  }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // Copies out the next tag token; false once the tokens end or the
  // scanner fails.
  bool next_tag(std::string& handle, std::string& suffix, size_t& start, size_t& end) {
    while (scanning_) {
      Token token;
      if (yaml_parser_scan(&parser_, token.get()) == 0) {
        if (parser_.error == YAML_MEMORY_ERROR) end_run_out_of_memory();
        break;
      }
      const yaml_token_t& t = *token;
      if (t.type == YAML_NO_TOKEN || t.type == YAML_STREAM_END_TOKEN) break;
      if (t.type != YAML_TAG_TOKEN) continue;
      const auto* h = reinterpret_cast<const char*>(t.data.tag.handle);
      const auto* s = reinterpret_cast<const char*>(t.data.tag.suffix);
      handle = h != nullptr ? h : "";
      suffix = s != nullptr ? s : "";
      start = t.start_mark.index;
      end = t.end_mark.index;
      return true;
    }
    scanning_ = false;
    return false;
  }

 private:
  bool initialized_ = false;
  bool scanning_ = false;  // no end of the tokens and no failure yet
  yaml_parser_t parser_;
};

YamlTagReader::YamlTagReader(std::string_view text) : text_(text) {}

YamlTagReader::~YamlTagReader() = default;

std::optional<ScalarTag> YamlTagReader::next(size_t start, size_t end) {
  if (!scanner_) scanner_ = std::make_unique<Scanner>(text_);
  size_t tag_start = 0;
  size_t tag_end = 0;
  if (!scanner_->next_tag(handle_, suffix_, tag_start, tag_end)) return std::nullopt;
  if (tag_start < start || tag_end > end || tag_end < tag_start) return std::nullopt;
  if (handle_ == "!!") {
    // The token's suffix is a C string, which ends at an escaped NUL
    // (!!int%00 would read as !!int): resolve the suffix again from the
    // source, and take it where it agrees with the token's up to a NUL.
    const size_t first = byte_offset(tag_start);
    const std::string_view written = text_.substr(first, byte_offset(tag_end) - first);
    if (written.starts_with("!!")) {
      std::optional<std::string> exact = resolve_percent_escapes(written.substr(2));
      if (exact && std::string_view(*exact).substr(0, exact->find('\0')) == suffix_) {
        suffix_ = std::move(*exact);
      }
    }
  }
  return ScalarTag{handle_, suffix_};
}

size_t YamlTagReader::byte_offset(size_t index) {
  if (index < chars_) {
    chars_ = 0;
    bytes_ = 0;
  }
  while (chars_ < index && bytes_ < text_.size()) {
    ++bytes_;
    while (bytes_ < text_.size() && is_continuation_byte(text_[bytes_])) ++bytes_;
    ++chars_;
  }
  return bytes_;
}

}  // namespace tipwell
