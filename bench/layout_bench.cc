// Rendering a results-sized table: 3,000 projects, natural and fitted.
#include <string>

#include <benchmark/benchmark.h>

#include "table/layout.h"

namespace tipwell {
namespace {

ConsoleTable big_table() {
  ConsoleTable table;
  table.load_style("││──╞═╪╡┆╌┼├┤┬┴┌┐└┘");
  table.overlay_style("               ╭╮╰╯");
  table.set_width_mode(WidthMode::Fitted);
  table.set_header({TableCell("Projects", {true, 11}), TableCell("Support Links", {true, 11})});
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

}  // namespace
}  // namespace tipwell
