// Throughput of the README link scan on real README text: the installed
// packages of the benchmark corpus when it has been built, else generated
// Markdown with about as many links per kilobyte as real READMEs have.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "link_pattern.h"
#include "readme_scan.h"

namespace {

std::string corpus_readmes() {
  const char* dir = std::getenv("TIPWELL_BENCH_DIR");
  const std::filesystem::path root =
      std::filesystem::path(dir != nullptr ? dir : "/tmp/tipwell-bench") / "real" / "node_modules";
  std::string text;
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) return text;
  auto it = std::filesystem::recursive_directory_iterator(
      root, std::filesystem::directory_options::skip_permission_denied, error);
  for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::string name = it->path().filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "readme.md" || !it->is_regular_file(error)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    text += bytes.str();
  }
  return text;
}

std::string generated_readmes() {
  const std::string block =
      "## Usage\n\nInstall it with `npm install thing` and call `thing(options)`:\n\n"
      "```js\nconst thing = require('thing'); // see https://example.com/docs\n"
      "thing({ retries: 3, timeout: 1000 });\n```\n\n"
      "| Option | Default | Meaning |\n|---|---|---|\n| retries | 3 | how often: once per failure "
      "|\n\n"
      "[![Build](https://img.shields.io/badge/build-passing-green.svg)](https://ci.example.org)\n"
      "Support the work on [Ko-fi](https://ko-fi.com/someone) or "
      "report faults at [GitHub](https://github.com/someone/thing/issues).\n\n"
      "Licence: MIT. Note: the API is stable since 2.0; ratio 16:9, time 12:30.\n\n"
      "## Details\n\nEach call reads the options once, checks them and keeps a copy, so that a\n"
      "caller may change its own object afterwards without surprises. Errors are returned,\n"
      "never thrown: a failed call gives an object with `code` and `message` set, and the\n"
      "next call starts afresh. Retries wait a little longer each time (100 ms, 200 ms,\n"
      "400 ms, ...) and stop after `retries` attempts; a timeout of 0 waits for ever.\n\n"
      "The module has no dependencies and works in every maintained version of the runtime.\n"
      "It is tested on Linux, macOS and Windows, and its behaviour is the same on all three.\n"
      "Changes are listed in CHANGELOG.md; versions follow semantic versioning, so a minor\n"
      "release never breaks a working program, and a major one says what to change.\n\n"
      "## Contributing\n\nIssues and pull requests are welcome. Please run the tests first\n"
      "(`npm test`) and keep the style of the code around your change: two spaces, no\n"
      "semicolons left out, and a test for every fixed fault.\n\n"
      "## Frequently asked\n\n**Why another one?** The others keep state between calls,\n"
      "which makes them hard to test and easy to misuse from two places at once. This one\n"
      "keeps none, and a call costs about as much as the work it does.\n\n"
      "**Does it run in a browser?** Yes, through any bundler; the package has no native\n"
      "parts and uses nothing of the runtime beyond timers.\n\n"
      "**Can it be cancelled?** Pass an abort signal as `options.signal`; the pending retry\n"
      "is dropped at once and the call ends with an error whose `code` is `ABORTED`.\n\n";
  std::string text;
  while (text.size() < (16u << 20)) text += block;
  return text;
}

const std::string& readme_text() {
  static const std::string* const text = [] {
    std::string t = corpus_readmes();
    return new std::string(t.empty() ? generated_readmes() : std::move(t));
  }();
  return *text;
}

void BM_ReadmeLinks(benchmark::State& state) {
  const std::string& text = readme_text();
  size_t links = 0;
  for (auto _ : state) {
    std::vector<std::string> found;
    tipwell::for_each_readme_link(text, [&](std::string_view link) { found.emplace_back(link); });
    links = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["links"] = static_cast<double>(links);
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ReadmeLinks)->Unit(benchmark::kMillisecond);

// The matcher alone, without the host check.
void BM_FindLink(benchmark::State& state) {
  const std::string& text = readme_text();
  size_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    for (std::optional<tipwell::LinkMatch> m = tipwell::find_link(text, 0); m;
         m = tipwell::find_link(text, m->end)) {
      ++matches;
    }
    benchmark::DoNotOptimize(matches);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["matches"] = static_cast<double>(matches);
}
BENCHMARK(BM_FindLink)->Unit(benchmark::kMillisecond);

}  // namespace
