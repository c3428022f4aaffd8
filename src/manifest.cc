// The funding manifest reader: the links a FUNDING.yml lists, filed under
// its project.
#include "search.h"

#include <string>
#include <utility>
#include <vector>

#include "file_read.h"
#include "platforms.h"
#include "unicode.h"
#include "yaml_tree.h"

namespace tipwell {
namespace {

// Most manifests name a handful of platforms.
constexpr size_t kTypicalLinkCount = 10;

std::string_view single_text_prefix(std::string_view key) {
  for (const ManifestKey& row : single_text_manifest_keys()) {
    if (row.key == key) return row.link_prefix;
  }
  return {};
}

// `github` and `custom` take only a list; an element that is not text (a
// number, null, a nested list) is passed over and the others still count.
void append_list_links(const YamlNode& list, std::string_view prefix,
                       std::vector<std::string>& links) {
  for (const YamlNode* element : list.items) {
    if (element->is_text()) links.push_back(std::string(prefix) + element->text);
  }
}

void append_entry_links(const YamlEntry& entry, std::vector<std::string>& links) {
  if (!entry.key->is_text()) return;
  const std::string& key = entry.key->text;
  const YamlNode& value = *entry.value;
  if (value.kind == YamlNode::Kind::Sequence) {
    if (key == "github") append_list_links(value, kGithubSponsorsPrefix, links);
    if (key == "custom") append_list_links(value, "", links);
    return;
  }
  if (!value.is_text()) return;
  const std::string_view prefix = single_text_prefix(key);
  if (!prefix.empty()) links.push_back(std::string(prefix) + value.text);
}

std::string join_lines(const std::vector<std::string>& links) {
  size_t size = links.size() - 1;
  for (const std::string& link : links) size += link.size();
  std::string joined;
  joined.reserve(size);
  for (size_t i = 0; i < links.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += links[i];
  }
  return joined;
}

}  // namespace

std::optional<std::string> manifest_link_text(std::string_view bytes) {
  const std::optional<YamlStream> stream = parse_yaml_stream(decode_utf8_lossy(bytes));
  if (!stream) return std::nullopt;
  std::vector<std::string> links;
  links.reserve(kTypicalLinkCount);
  for (const YamlNode* root : stream->documents()) {
    if (root->kind != YamlNode::Kind::Mapping) continue;
    for (const YamlEntry& entry : root->entries) append_entry_links(entry, links);
  }
  if (links.empty()) return std::nullopt;
  return join_lines(links);
}

Result<void> read_funding_manifests(std::vector<std::string> funding_paths,
                                    SupportLinkRegister& links) {
  for (const std::string& path : funding_paths) {
    Result<std::optional<std::string>> bytes = read_regular_file(path);
    if (!bytes.ok()) return bytes.error();
    if (!bytes.value()) continue;  // not a regular file: nothing to read
    std::optional<std::string> link_text = manifest_link_text(*bytes.value());
    if (link_text) links.record(path, std::move(*link_text), RecordMode::Manifest);
  }
  return {};
}

Result<void> read_funding_manifests(std::vector<std::string> funding_paths) {
  return read_funding_manifests(std::move(funding_paths), support_link_register());
}

}  // namespace tipwell
