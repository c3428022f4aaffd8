// The pattern of a web link in README text, matched by specialised code.
#ifndef TIPWELL_LINK_PATTERN_H_
#define TIPWELL_LINK_PATTERN_H_

#include <cstddef>
#include <optional>
#include <string_view>

namespace tipwell {

// What the matcher finds, written as a regular expression. The word
// boundary is the Unicode one: a word character is Alphabetic, a mark, a
// decimal digit, connector punctuation or a join control.
inline constexpr std::string_view kLinkPattern =
    R"(https?://(www\.)?[-a-zA-Z0-9@:%._\+~#=]{1,256}\.[a-zA-Z0-9()]{1,6}\b([-a-zA-Z0-9()@:%_\+.~#?&//=]*))";

// A match as byte offsets [begin, end) into the text.
struct LinkMatch {
  size_t begin;
  size_t end;
};

// The leftmost match of kLinkPattern that begins at or after `from`, as a
// backtracking engine finds it (leftmost-first, greedy). `text` is raw
// bytes; an invalid UTF-8 sequence counts as U+FFFD, which is no word
// character and in no class of the pattern. Successive matches are found
// by passing the previous match's end as `from`.
std::optional<LinkMatch> find_link(std::string_view text, size_t from);

}  // namespace tipwell

#endif  // TIPWELL_LINK_PATTERN_H_
