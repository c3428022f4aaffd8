// The table command: the register as a table on standard output, its text
// built apart from the output so that it can be checked for any terminal.
#ifndef TIPWELL_RESULTS_TABLE_H_
#define TIPWELL_RESULTS_TABLE_H_

#include <string>
#include <string_view>

#include "byte_sink.h"
#include "io_error.h"
#include "search.h"
#include "table/layout.h"

namespace tipwell {

// Text for a terminal: every control character but the line feed (C0, DEL,
// C1), every bidirectional formatting character (U+202A-U+202E,
// U+2066-U+2069) and every invalid UTF-8 sequence becomes U+FFFD, so that
// a name or a link cannot move the cursor, rewrite the screen or reorder
// what it shows.
std::string terminal_safe_text(std::string_view text);

// Writes the table to `sink` as it is rendered, every line ended by a line
// feed: one row per register entry, in the register's order. Cell texts
// are made terminal-safe when the output is styled (it goes to a
// terminal). With `parallel`, a big table's rows are built and rendered in
// parts at once; the text is the same. A failed write is the error, and
// nothing is written after it.
Result<void> write_results_table(SupportLinkRegister& links, const TerminalFacts& facts,
                                 ByteSink& sink, const ParallelFor* parallel = nullptr);

// Prints one row per project of the register. Fails only when standard
// output cannot be written.
Result<void> print_results_table(SupportLinkRegister& links);

}  // namespace tipwell

#endif  // TIPWELL_RESULTS_TABLE_H_
