// Rendering a results-sized table: 3,000 projects, natural and fitted; and
// a table of one link that is a single long word, whose time per byte must
// not grow with the word.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "table/layout.h"
#include "table_text.h"

namespace tipwell {
namespace {

// The results table's configuration, without rows.
ConsoleTable results_table() {
  ConsoleTable table;
  table.load_style("││──╞═╪╡┆╌┼├┤┬┴┌┐└┘");
  table.overlay_style("               ╭╮╰╯");
  table.set_width_mode(WidthMode::Fitted);
  table.set_header({TableCell("Projects", {true, 11}), TableCell("Support Links", {true, 11})});
  return table;
}

ConsoleTable big_table() {
  ConsoleTable table = results_table();
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    std::string links = "https://github.com/sponsors/maintainer-" + n;
    // Every third project has several links, one of them long.
    if (i % 3 == 0) {
      links += "\nhttps://opencollective.com/project-" + n + "\nhttps://www.patreon.com/" +
               std::string(static_cast<size_t>(40 + i % 90), 'p');
    }
    table.add_row({TableCell("package-name-" + n, {true, 15}), TableCell(links, {false, 14})});
  }
  return table;
}

void BM_RenderNatural(benchmark::State& state) {
  const ConsoleTable table = big_table();
  for (auto _ : state) {
    benchmark::DoNotOptimize(render_table(table, TerminalFacts{false, std::nullopt}));
  }
}
BENCHMARK(BM_RenderNatural)->Unit(benchmark::kMillisecond);

void BM_RenderFitted120Styled(benchmark::State& state) {
  const ConsoleTable table = big_table();
  for (auto _ : state) {
    benchmark::DoNotOptimize(render_table(table, TerminalFacts{true, 120}));
  }
}
BENCHMARK(BM_RenderFitted120Styled)->Unit(benchmark::kMillisecond);

void BM_BuildTable(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(big_table());
}
BENCHMARK(BM_BuildTable)->Unit(benchmark::kMillisecond);

// One project whose link is a word of state.range(0) bytes, no space in
// it: cut into pieces of the column's width on a terminal, and into pieces
// of the widest line a column keeps (65535) in a file or a pipe. Bytes
// are the word's; text_rate counts the table's text, which in a file
// holds a frame 65537 columns wide whatever the word's length.
void render_long_word(benchmark::State& state, const TerminalFacts& facts) {
  const auto bytes = static_cast<size_t>(state.range(0));
  const std::string prefix = "https://ko-fi.com/";
  ConsoleTable table = results_table();
  table.add_row({TableCell("lib", {true, 15}),
                 TableCell(prefix + std::string(bytes - prefix.size(), 'a'), {false, 14})});
  size_t text = 0;
  for (auto _ : state) {
    const std::string rendered = render_table_text(table, facts);
    text = rendered.size();
    benchmark::DoNotOptimize(rendered.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.counters["text_rate"] =
      benchmark::Counter(static_cast<double>(text), benchmark::Counter::kIsIterationInvariantRate,
                         benchmark::Counter::kIs1024);
}

void BM_LongWordFitted80(benchmark::State& state) {
  render_long_word(state, TerminalFacts{true, 80});
}
BENCHMARK(BM_LongWordFitted80)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 16 << 20)
    ->Unit(benchmark::kMillisecond);

void BM_LongWordNatural(benchmark::State& state) {
  render_long_word(state, TerminalFacts{false, std::nullopt});
}
BENCHMARK(BM_LongWordNatural)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 16 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tipwell
