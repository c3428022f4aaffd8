// The time to turn one typical manifest into its link text.
#include <optional>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "manifest.h"

namespace {

// A .github/FUNDING.yml as projects write it: a few platforms, the rest of
// the template left empty with its comments.
constexpr std::string_view kTypicalManifest =
    "# These are supported funding model platforms\n"
    "\n"
    "github: [acme-dev, jdoe]\n"
    "patreon: acmeparser\n"
    "open_collective: acme-parser\n"
    "ko_fi: # Replace with a single Ko-fi username\n"
    "tidelift: npm/acme-parser\n"
    "liberapay: # Replace with a single Liberapay username\n"
    "custom: ['https://acme.example/donate', 'https://paypal.me/acme']\n";

void BM_ManifestLinkText(benchmark::State& state) {
  for (auto _ : state) {
    std::optional<std::string> links = tipwell::manifest_link_text(kTypicalManifest);
    benchmark::DoNotOptimize(links);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kTypicalManifest.size()));
}
BENCHMARK(BM_ManifestLinkText);

// The same manifest with a tag on every value: each tag is read a second
// time from the scanner's tokens, to learn its handle as written.
constexpr std::string_view kTaggedManifest =
    "# These are supported funding model platforms\n"
    "\n"
    "github: !!seq [!!str acme-dev, !!str jdoe]\n"
    "patreon: !!str acmeparser\n"
    "open_collective: !!str acme-parser\n"
    "ko_fi: # Replace with a single Ko-fi username\n"
    "tidelift: !!str npm/acme-parser\n"
    "liberapay: # Replace with a single Liberapay username\n"
    "custom: !!seq [!!str 'https://acme.example/donate', !!str 'https://paypal.me/acme']\n";

void BM_TaggedManifestLinkText(benchmark::State& state) {
  for (auto _ : state) {
    std::optional<std::string> links = tipwell::manifest_link_text(kTaggedManifest);
    benchmark::DoNotOptimize(links);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kTaggedManifest.size()));
}
BENCHMARK(BM_TaggedManifestLinkText);

}  // namespace
