// The table's pieces as one text or as lines, for the tests, fuzz targets
// and benchmarks that compare a rendering whole.
#ifndef TIPWELL_TESTS_TABLE_TEXT_H_
#define TIPWELL_TESTS_TABLE_TEXT_H_

#include <string>
#include <utility>
#include <vector>

#include "io_error.h"
#include "results_table.h"
#include "search.h"
#include "table/layout.h"

namespace tipwell {

// The pieces in one text.
inline std::string joined(std::vector<std::string> pieces) {
  std::string text;
  for (const std::string& piece : pieces) text += piece;
  return text;
}

inline std::string render_table_text(const ConsoleTable& table, const TerminalFacts& facts,
                                     const ParallelFor* parallel = nullptr) {
  return joined(render_table_pieces(table, facts, parallel));
}

// The table's lines, each without a line feed.
inline std::vector<std::string> render_table(const ConsoleTable& table,
                                             const TerminalFacts& facts) {
  // No content line holds a line feed (cells are split at them), so the
  // text's lines are the table's lines.
  const std::string text = render_table_text(table, facts);
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return lines;
}

// The whole results table in one text (see results_table_pieces).
inline Result<std::string> results_table_text(SupportLinkRegister& links,
                                              const TerminalFacts& facts,
                                              const ParallelFor* parallel = nullptr) {
  Result<std::vector<std::string>> pieces = results_table_pieces(links, facts, parallel);
  if (!pieces.ok()) return pieces.error();
  return joined(std::move(pieces.value()));
}

}  // namespace tipwell

#endif  // TIPWELL_TESTS_TABLE_TEXT_H_
