// The funding manifest reader: the links a FUNDING.yml lists.
#include "manifest.h"

#include <string>
#include <utility>
#include <vector>

#include "platforms.h"
#include "unicode.h"
#include "yaml_tree.h"

namespace tipwell {
namespace {

// Room for the links of most manifests, joined.
constexpr size_t kTypicalLinkBytes = 512;

// Aliases let a small manifest name one long text many times over: a few
// kilobytes could ask for gigabytes of links. Links spelled out in full
// stay far below this budget (each adds at most a short prefix to text the
// manifest holds), so only such a manifest is refused, as if it were not
// valid YAML.
constexpr size_t kLinkBudgetBase = size_t{1} << 20;
constexpr size_t kLinkBudgetPerTextByte = 64;

// The links of one manifest in the order they were built, joined by line
// feeds as they come.
class LinkList {
 public:
  explicit LinkList(size_t text_size)
      : budget_(kLinkBudgetBase + kLinkBudgetPerTextByte * text_size) {
    joined_.reserve(kTypicalLinkBytes);
  }

  // False once the links have outgrown the budget.
  bool add(std::string_view prefix, std::string_view text) {
    if (joined_.size() + prefix.size() + text.size() + 1 > budget_) return false;
    if (count_ > 0) joined_ += '\n';
    joined_.append(prefix).append(text);
    ++count_;
    return true;
  }

  bool empty() const { return count_ == 0; }

  // No line feed before the first link or after the last.
  std::string take_joined() { return std::move(joined_); }

 private:
  std::string joined_;
  size_t count_ = 0;
  size_t budget_;
};

std::string_view single_text_prefix(std::string_view key) {
  for (const ManifestKey& row : single_text_manifest_keys()) {
    if (row.key == key) return row.link_prefix;
  }
  return {};
}

// `github` and `custom` take a list, or a single text as a list of one (the
// code host reads it so, and many manifests write `github: name`). An
// element that is not text (a number, null, a nested list) is passed over
// and the others still count.
bool add_list_links(const YamlNode& value, std::string_view prefix, LinkList& links) {
  if (value.kind != YamlNode::Kind::Sequence) {
    return !value.is_text() || links.add(prefix, value.text);
  }
  for (const YamlNode* element : value.items) {
    if (element->is_text() && !links.add(prefix, element->text)) return false;
  }
  return true;
}

bool add_entry_links(const YamlEntry& entry, LinkList& links) {
  if (!entry.key->is_text()) return true;
  const std::string& key = entry.key->text;
  const YamlNode& value = *entry.value;
  if (key == "github") return add_list_links(value, kGithubSponsorsPrefix, links);
  if (key == "custom") return add_list_links(value, "", links);
  if (!value.is_text()) return true;
  const std::string_view prefix = single_text_prefix(key);
  return prefix.empty() || links.add(prefix, value.text);
}

}  // namespace

std::optional<std::string> manifest_link_text(std::string_view bytes) {
  const std::string text = decode_utf8_lossy(bytes);
  const std::optional<YamlStream> stream = parse_yaml_stream(text);
  if (!stream) return std::nullopt;
  LinkList links(text.size());
  for (const YamlNode* root : stream->documents()) {
    if (root->kind != YamlNode::Kind::Mapping) continue;
    for (const YamlEntry& entry : root->entries) {
      if (!add_entry_links(entry, links)) return std::nullopt;
    }
  }
  if (links.empty()) return std::nullopt;
  return links.take_joined();
}

}  // namespace tipwell
