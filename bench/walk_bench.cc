// The walk's speed: a node_modules-like tree on pools of several sizes,
// and the name test that runs for every entry.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "thread_count.h"
#include "walk.h"
#include "walk_tree.h"
#include "worker_pool.h"

namespace {

// 2,000 packages of ten entries, a tenth with a manifest and a nested
// dependency: about 24,000 entries, made once under the temp folder.
class BenchTree {
 public:
  BenchTree() {
    char dir[] = "/tmp/tipwell-walk-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return;
    root_ = dir;
    directories_ = 2;  // "." and node_modules
    for (int i = 0; i < 2000; ++i) {
      directories_ += i % 10 == 0 ? 6 : 3;
      const std::string package = root_ + "/node_modules/pkg" + std::to_string(i);
      make(package + "/lib");
      make(package + "/dist");
      touch(package + "/README.md");
      touch(package + "/package.json");
      touch(package + "/LICENSE");
      touch(package + "/lib/index.js");
      touch(package + "/dist/index.min.js");
      if (i % 10 == 0) {
        make(package + "/.github");
        touch(package + "/.github/FUNDING.yml");
        make(package + "/node_modules/dep");
        touch(package + "/node_modules/dep/readme.md");
      }
    }
  }
  ~BenchTree() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }
  int directories() const { return directories_; }

 private:
  static void make(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
  }
  static void touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  std::string root_;
  int directories_ = 0;
};

const BenchTree& bench_tree() {
  static const BenchTree* const tree = new BenchTree();  // removed at exit
  static const struct Remover {
    ~Remover() { delete tree; }
  } remover;
  return *tree;
}

void BM_WalkSelection(benchmark::State& state) {
  const BenchTree& tree = bench_tree();
  const std::string& root = tree.root();
  const tipwell::WorkerPool pool(static_cast<size_t>(state.range(0)));
  const int saved = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root.empty() || ::chdir(root.c_str()) != 0) {
    state.SkipWithError("no bench tree");
    return;
  }
  size_t found = 0;
  for (auto _ : state) {
    // The walk's selection alone: the walker with the run's name filter and
    // no reader.
    tipwell::WalkOptions options;
    options.filter = [](std::string_view name) {
      return static_cast<uint8_t>(tipwell::project_file_kind(name));
    };
    tipwell::TreeWalk walk(pool, options);
    found = 0;
    bool failed = false;
    for (tipwell::WalkItem item = walk.next(); item.kind != tipwell::WalkItem::Kind::End;
         item = walk.next()) {
      if (item.kind == tipwell::WalkItem::Kind::Error) {
        failed = true;
        break;
      }
      ++found;
      benchmark::DoNotOptimize(item);
    }
    if (failed) {
      state.SkipWithError("walk failed");
      break;
    }
  }
  if (::fchdir(saved) != 0) state.SkipWithError("fchdir");
  ::close(saved);
  state.counters["found"] = static_cast<double>(found);
  state.counters["dirs/s"] = benchmark::Counter(
      static_cast<double>(tree.directories()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WalkSelection)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(static_cast<int64_t>(tipwell::available_processors()))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_ProjectFileKind(benchmark::State& state) {
  const std::vector<std::string_view> names = {
      "index.js", "README.md", "package.json", "lib",          "LICENSE",
      "dist",     "readme.md", "FUNDING.yml",  "node_modules", "CHANGELOG.md",
  };
  for (auto _ : state) {
    for (const std::string_view name : names) {
      benchmark::DoNotOptimize(tipwell::project_file_kind(name));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_ProjectFileKind);

}  // namespace
