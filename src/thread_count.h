// How many threads the walk's worker pool gets: two settings in the
// environment, else the processors that this process may run on.
#ifndef TIPWELL_THREAD_COUNT_H_
#define TIPWELL_THREAD_COUNT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tipwell {

// A thread-count setting: decimal digits with an optional leading "+" and
// nothing else (no sign "-", no spaces), at most 2^64 - 1. nullopt for
// anything else, the empty text and a lone "+" included.
std::optional<uint64_t> parse_thread_setting(std::string_view text);

// The pool size for the primary and the older setting as found in the
// environment (nullopt: unset; a value that is not valid UTF-8 counts as
// unset) when `available` processors can be used. The primary wins with a
// number above 0 and means one thread per processor with 0; otherwise the
// older one counts when it holds a number above 0.
uint64_t thread_count_for(std::optional<std::string_view> primary,
                          std::optional<std::string_view> older, uint64_t available);

// Whole processors granted by a CPU quota, rounded up: the cgroup v2 file
// cpu.max ("max 100000" or "150000 100000") and the cgroup v1 pair
// cpu.cfs_quota_us / cpu.cfs_period_us (quota -1: none). nullopt when no
// quota is set or the text is not what the kernel writes.
std::optional<uint64_t> cpu_max_limit(std::string_view cpu_max);
std::optional<uint64_t> cfs_quota_limit(std::string_view quota_us, std::string_view period_us);

// Where this process's control groups are mounted, from the texts of
// /proc/self/cgroup and /proc/self/mountinfo: the cgroup v2 directory and
// the directory of the v1 hierarchy that holds the "cpu" controller.
struct CgroupDirs {
  std::optional<std::string> unified;
  std::optional<std::string> cpu_v1;
};
CgroupDirs find_cgroup_dirs(std::string_view proc_self_cgroup, std::string_view mountinfo);

// The processors in the affinity mask (0: the mask could not be read),
// else those online (<= 0: unknown), at least 1, lowered to the quota.
uint64_t available_processors(uint64_t affinity_count, long online_count,
                              std::optional<uint64_t> quota_limit);

// The same, asked of this system.
uint64_t available_processors();

// The pool size from TIPWELL_THREADS (primary) and TIPWELL_NUM_CPUS
// (older), else the available processors (`processors`, counted by the
// caller).
uint64_t thread_count_from_environment(uint64_t processors);

// The most workers that a soft limit on open descriptors leaves room for:
// each holds at most two at once (the folder it lists and a file it reads
// there, or the next folder) and keeps one more open, the folder it last
// opened again to read files that a listing left; the main thread keeps a
// few of its own
// (the standard streams, the CSV file, a pipe from tput, the file it
// reads). 0 when the limit leaves none: whoever waits then does the work
// itself.
uint64_t threads_within_descriptor_limit(uint64_t soft_limit);

// The same for this process's limit (RLIMIT_NOFILE); no bound when it
// cannot be read.
uint64_t threads_within_descriptor_limit();

}  // namespace tipwell

#endif  // TIPWELL_THREAD_COUNT_H_
