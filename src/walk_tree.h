// The ordered parallel walk of ".": directories are listed on a worker
// pool, and what they hold reaches the caller in pre-order.
#ifndef TIPWELL_WALK_TREE_H_
#define TIPWELL_WALK_TREE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io_error.h"
#include "walk_options.h"
#include "worker_pool.h"

namespace tipwell {

// The walker's error record: where the walk stopped and what failed.
// Renders as Error { depth: 2, inner: Io { path: Some("./lib/docs"),
// err: Os { … } } }.
class WalkError : public ErrorDetail {
 public:
  WalkError(uint64_t depth, std::optional<std::string> path, IoError err)
      : depth_(depth), path_(std::move(path)), err_(std::move(err)) {}
  std::string render() const override;

  uint64_t depth() const { return depth_; }
  const std::optional<std::string>& path() const { return path_; }
  const IoError& err() const { return err_; }

 private:
  uint64_t depth_;
  std::optional<std::string> path_;
  IoError err_;
};

// One step of the walk.
struct WalkItem {
  enum class Kind { Entry, Error, End };
  Kind kind = Kind::End;
  uint64_t depth = 0;  // an entry's depth: 0 for the root
  uint8_t tag = 0;     // what the filter said of the entry
  std::string path;    // the entry's path: ".", "./a", "./a/b"
  std::optional<WalkError> error;
  // The reader's, for an entry: the walk's, and good until the next call
  // of next(). It is freed with its listing, on the pool where the pool has
  // threads (see RetiredSlots): the worker made it.
  EntryPayload* payload = nullptr;
};

struct WalkShared;
struct WalkSlot;
class RetiredSlots;

// Lets go of one hold on a walk's shared state; the last one frees it.
struct LetGoOfShared {
  void operator()(WalkShared* shared) const;
};

// A walk of "." that hands back, one at a time and in pre-order, the
// entries that the filter keeps: the root first (depth 0, path "."), then
// each directory's entries in listing order, a directory's contents right
// after it. The order is the same for every number of threads. Hidden
// entries are listed like others; links are never followed. A directory
// that cannot be opened (access denied, gone, or a path of PATH_MAX bytes
// or more) is passed through as empty. The first failure is an Error item
// and ends the walk: the root's status ("." at depth 0); a listing that
// fails part-way (the depth of the directory's entries, no path); an
// entry whose type has to be asked and cannot be (its depth and path); a
// directory that cannot be opened for want of descriptors or memory (its
// own depth and path).
// After the End or an Error, next() returns End.
class TreeWalk {
 public:
  TreeWalk(const WorkerPool& pool, const WalkOptions& options);
  // Stops the walk: work under way on the pool is abandoned, not awaited.
  ~TreeWalk();
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;

  WalkItem next();

 private:
  struct Frame;  // one directory being delivered

  std::optional<WalkItem> start();
  void wait_for(WalkSlot* slot);
  // Until the slot's state is no longer `state`: a few yields, then sleeps.
  void wait_while(const WalkSlot& slot, uint32_t state);
  // Reads the files of a listing that its worker left to be read, unless
  // a worker is at it already: then waits for that.
  void read_left_files(WalkSlot& slot);
  // Takes a listing the caller has come to off the backlog.
  void reached(const WalkSlot& slot);
  void stop();

  std::unique_ptr<WalkShared, LetGoOfShared> shared_;  // the caller's hold
  size_t threads_;
  std::unique_ptr<RetiredSlots> retired_;  // what the frames let go of
  std::vector<Frame> frames_;              // the directories being delivered, outermost first
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace tipwell

#endif  // TIPWELL_WALK_TREE_H_
