// The table's pieces as one text or as lines, for the tests, fuzz targets
// and benchmarks that compare a rendering whole.
#ifndef TIPWELL_TESTS_TABLE_TEXT_H_
#define TIPWELL_TESTS_TABLE_TEXT_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_sink.h"
#include "io_error.h"
#include "results_table.h"
#include "search.h"
#include "table/layout.h"

namespace tipwell {

// The pieces of for_each_table_piece in one text.
inline std::string render_table_text(const ConsoleTable& table, const TerminalFacts& facts,
                                     const ParallelFor* parallel = nullptr) {
  std::string text;
  for_each_table_piece(
      table, facts,
      [&](std::string_view piece) {
        text += piece;
        return true;
      },
      parallel);
  return text;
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

// A sink that keeps every byte it is given.
class StringSink : public ByteSink {
 public:
  ssize_t write(const char* data, size_t size) override {
    text.append(data, size);
    return static_cast<ssize_t>(size);
  }
  std::string text;
};

// The whole results table in one text (see write_results_table).
inline Result<std::string> results_table_text(SupportLinkRegister& links,
                                              const TerminalFacts& facts,
                                              const ParallelFor* parallel = nullptr) {
  StringSink sink;
  if (Result<void> written = write_results_table(links, facts, sink, parallel); !written.ok()) {
    return written.error();
  }
  return std::move(sink.text);
}

}  // namespace tipwell

#endif  // TIPWELL_TESTS_TABLE_TEXT_H_
