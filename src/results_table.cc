// The default command: the table of projects and their support links on
// standard output.
#include "results_table.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "byte_sink.h"
#include "unicode.h"
#include "worker_pool.h"

namespace tipwell {
namespace {

constexpr std::string_view kFullStyle = "││──╞═╪╡┆╌┼├┤┬┴┌┐└┘";
constexpr std::string_view kRoundCorners = "               ╭╮╰╯";

constexpr CellStyle kHeaderStyle{true, 11};
constexpr CellStyle kNameStyle{true, 15};
constexpr CellStyle kLinkStyle{false, 14};

bool is_unsafe_control(char32_t c) { return (c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F); }

// The embeddings and overrides (U+202A-U+202E) and the isolates
// (U+2066-U+2069) reorder what the terminal shows after them: a name can
// make a link read as another.
bool is_bidi_control(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// A stray byte is replaced too: a lone 0x9B is a control sequence
// introducer to a terminal that does not read UTF-8.
bool is_unsafe(char32_t c) {
  return is_unsafe_control(c) || is_bidi_control(c) || c == kReplacementCharacter;
}

bool is_terminal_safe(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    size_t length;
    if (is_unsafe(decode_utf8_at(text, pos, &length))) return false;
    pos += length;
  }
  return true;
}

// A register text's cell: a view of it, unless the terminal must be given
// a safe copy.
TableCell entry_cell(std::string_view text, bool styled, CellStyle style) {
  if (styled && !is_terminal_safe(text)) return TableCell(terminal_safe_text(text), style);
  return TableCell::viewing(text, style);
}

}  // namespace

std::string terminal_safe_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    size_t length;
    const char32_t c = decode_utf8_at(text, pos, &length);
    if (is_unsafe(c)) {
      append_utf8(out, kReplacementCharacter);
    } else {
      out.append(text.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

Result<void> write_results_table(SupportLinkRegister& links, const TerminalFacts& facts,
                                 ByteSink& sink, const ParallelFor* parallel) {
  ConsoleTable table;
  table.load_style(kFullStyle);
  table.overlay_style(kRoundCorners);
  table.set_width_mode(WidthMode::Fitted);
  table.set_header({TableCell("Projects", kHeaderStyle), TableCell("Support Links", kHeaderStyle)});
  // The register does not change while the table reads it.
  SupportLinkRegister::SortedEntries entries = links.sorted_entries(parallel);

  // Rows built in place: a braced list would copy every cell. In name
  // order the entries and their texts lie anywhere in memory, so each is
  // fetched a few rows ahead: the entry, then the text it points at.
  const auto add_rows = [&](ConsoleTable& into, size_t begin, size_t end) {
    constexpr size_t kAhead = 4;
    for (size_t i = begin; i < end; ++i) {
      if (i + 2 * kAhead < end) entries.prefetch(i + 2 * kAhead);
      if (i + kAhead < end) __builtin_prefetch(entries[i + kAhead].second.data());
      const auto [project_name, link_text] = entries[i];
      TableRow row;
      row.reserve(2);
      row.push_back(entry_cell(project_name, facts.styled, kNameStyle));
      row.push_back(entry_cell(link_text, facts.styled, kLinkStyle));
      into.add_row(std::move(row));
    }
  };
  const size_t parts = row_parts(entries.size(), parallel);
  if (parts > 1) {
    std::vector<ConsoleTable> built(parts);
    (*parallel)(parts, [&](size_t part) {
      const auto [begin, end] = part_rows(part, entries.size());
      add_rows(built[part], begin, end);
    });
    // Room for all at once: the rows' list is mapped memory, and growing
    // it by half at a time mapped and faulted in each size in turn.
    table.reserve_rows(entries.size());
    for (ConsoleTable& part : built) table.append_rows(std::move(part));
  } else {
    add_rows(table, 0, entries.size());
  }
  // The rows hold all the table needs of the entries, whose list goes
  // before the text is rendered (16 bytes a project).
  entries.clear();

  Result<void> written;
  for_each_table_piece(
      table, facts,
      [&](std::string_view piece) {
        size_t taken;
        written = write_all(sink, piece, &taken);
        return written.ok();
      },
      parallel);
  if (parts > 1) {
    // Rows made on many threads are freed on many too.
    std::vector<TableRow> rows = table.take_rows();
    (*parallel)(parts, [&](size_t part) {
      const auto [begin, end] = part_rows(part, rows.size());
      for (size_t i = begin; i < end; ++i) TableRow().swap(rows[i]);
    });
  }
  return written;
}

Result<void> print_results_table(SupportLinkRegister& links) {
  FdSink out(STDOUT_FILENO);
  return write_results_table(links, current_terminal_facts(WidthMode::Fitted), out,
                             &on_process_pool());
}

}  // namespace tipwell
