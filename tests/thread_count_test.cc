// The pool size: the two settings, the processor count and the CPU quota.
#include "thread_count.h"

#include <sched.h>
#include <stdlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace tipwell {
namespace {

struct SettingCase {
  std::string text;
  std::optional<uint64_t> value;
};

TEST(ThreadCountSetting, AcceptsDigitsWithAnOptionalPlus) {
  const SettingCase cases[] = {
      {"0", 0},
      {"1", 1},
      {"16", 16},
      {"+8", 8},
      {"+0", 0},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // one past the largest
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {" 4", std::nullopt},
      {"4 ", std::nullopt},
      {"4\n", std::nullopt},
      {"4.0", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"\xd9\xa1", std::nullopt},  // ARABIC-INDIC DIGIT ONE
      {std::string("4\0", 2), std::nullopt},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_thread_setting(c.text), c.value);
  }
}

struct ChoiceCase {
  const char* name;
  std::optional<std::string> primary;
  std::optional<std::string> older;
  uint64_t threads;  // with 6 processors available
};

TEST(ThreadCountSetting, PrimaryThenOlderThenProcessors) {
  const ChoiceCase cases[] = {
      {"neither set", std::nullopt, std::nullopt, 6},
      {"primary", "4", std::nullopt, 4},
      {"primary wins", "1", "9", 1},
      {"primary with plus", "+12", "3", 12},
      {"primary above the processors", "64", std::nullopt, 64},
      {"primary 0: per processor, older unread", "0", "3", 6},
      {"primary not a number", "x", "3", 3},
      {"primary negative", "-2", "3", 3},
      {"primary empty", "", "5", 5},
      {"primary overflows", "18446744073709551616", "2", 2},
      {"primary not UTF-8", "\xff", "3", 3},
      {"older alone", std::nullopt, "+2", 2},
      {"older 0", std::nullopt, "0", 6},
      {"older not a number", std::nullopt, "junk", 6},
      {"older not UTF-8", std::nullopt,
       "\xff"
       "1",
       6},
      {"both unusable", "x", "-1", 6},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto view = [](const std::optional<std::string>& s) {
      return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    EXPECT_EQ(thread_count_for(view(c.primary), view(c.older), 6), c.threads);
  }
}

// Sets or clears an environment variable for one scope; the tests that use
// it run before any thread of theirs reads the environment.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;  // NOLINT(concurrency-mt-unsafe)
    if (value != nullptr) {
      ::setenv(name, value, 1);  // NOLINT(concurrency-mt-unsafe)
    } else {
      ::unsetenv(name);  // NOLINT(concurrency-mt-unsafe)
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    } else {
      ::unsetenv(name_);  // NOLINT(concurrency-mt-unsafe)
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ThreadCountSetting, ReadsTheTwoVariables) {
  struct EnvCase {
    const char* primary;
    const char* older;
    uint64_t threads;  // 0: the available processors
  };
  const EnvCase cases[] = {
      {nullptr, nullptr, 0}, {"7", nullptr, 7}, {"0", "5", 0},
      {"x", "5", 5},         {nullptr, "3", 3}, {"+2", "9", 2},
  };
  for (const EnvCase& c : cases) {
    SCOPED_TRACE(std::string(c.primary ? c.primary : "-") + " " + (c.older ? c.older : "-"));
    const ScopedEnv primary("TIPWELL_THREADS", c.primary);
    const ScopedEnv older("TIPWELL_NUM_CPUS", c.older);
    EXPECT_EQ(thread_count_from_environment(available_processors()),
              c.threads != 0 ? c.threads : available_processors());
  }
}

TEST(ThreadCountQuota, CgroupTwoCpuMax) {
  struct QuotaCase {
    const char* text;
    std::optional<uint64_t> processors;
  };
  const QuotaCase cases[] = {
      {"max 100000\n", std::nullopt},
      {"100000 100000\n", 1},
      {"150000 100000\n", 2},  // rounded up
      {"50000 100000\n", 1},
      {"1 100000\n", 1},
      {"400000 100000\n", 4},
      {"400001 100000\n", 5},
      {"0 100000\n", std::nullopt},
      {"100000 0\n", std::nullopt},
      {"-1 100000\n", std::nullopt},
      {"max\n", std::nullopt},
      {"200000 100000 7\n", std::nullopt},
      {"", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const QuotaCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cpu_max_limit(c.text), c.processors);
  }
}

TEST(ThreadCountQuota, CgroupOneQuotaAndPeriod) {
  struct QuotaCase {
    const char* quota;
    const char* period;
    std::optional<uint64_t> processors;
  };
  const QuotaCase cases[] = {
      {"-1\n", "100000\n", std::nullopt},  // no limit
      {"50000\n", "100000\n", 1},         {"200000\n", "100000\n", 2},
      {"250000\n", "100000\n", 3},        {"100000\n", "0\n", std::nullopt},
      {"x\n", "100000\n", std::nullopt},  {"", "", std::nullopt},
  };
  for (const QuotaCase& c : cases) {
    SCOPED_TRACE(std::string(c.quota) + "/" + c.period);
    EXPECT_EQ(cfs_quota_limit(c.quota, c.period), c.processors);
  }
}

TEST(ThreadCountQuota, FindsTheGroupDirectories) {
  struct DirCase {
    const char* name;
    const char* cgroup;
    const char* mountinfo;
    std::optional<std::string> unified;
    std::optional<std::string> cpu_v1;
  };
  const DirCase cases[] = {
      {"cgroup v2 only", "0::/user.slice/app.scope\n",
       "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
       "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n",
       "/sys/fs/cgroup/user.slice/app.scope", std::nullopt},
      {"container namespace: the group is the mount's root", "0::/\n",
       "30 23 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", "/sys/fs/cgroup", std::nullopt},
      {"mount of a subtree", "0::/docker/abc/inner\n",
       "30 23 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", "/sys/fs/cgroup/inner",
       std::nullopt},
      {"group outside the mounted subtree", "0::/other\n",
       "30 23 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", std::nullopt,
       std::nullopt},
      {"prefix that is not a whole component", "0::/docker/abcdef\n",
       "30 23 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", std::nullopt,
       std::nullopt},
      {"hybrid: cpu on v1, v2 beside it", "4:memory:/job\n1:cpu:/\n0::/\n",
       "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
       "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
       "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
       "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n",
       "/sys/fs/cgroup/unified", "/sys/fs/cgroup/cpu"},
      {"v1 cpu shares a hierarchy with cpuacct", "3:cpuset:/\n2:cpu,cpuacct:/grp\n",
       "35 32 0:32 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n"
       "34 32 0:31 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n",
       std::nullopt, "/sys/fs/cgroup/cpu,cpuacct/grp"},
      {"cpuset is not cpu", "3:cpuset:/grp\n",
       "35 32 0:32 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n", std::nullopt,
       std::nullopt},
      {"escaped space in the mount point", "0::/g\n",
       "30 23 0:26 / /mnt/my\\040cgroups rw - cgroup2 none rw\n", "/mnt/my cgroups/g",
       std::nullopt},
      {"no cgroup mounted", "0::/g\n", "22 1 8:1 / / rw - ext4 /dev/vda rw\n", std::nullopt,
       std::nullopt},
      {"malformed lines are passed over", "garbage\n0::/g\n",
       "short line\n30 23 0:26 / /cg rw - cgroup2\n"
       "31 23 0:26 / /cg2 rw - cgroup2 none rw\n",
       "/cg2/g", std::nullopt},
  };
  for (const DirCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CgroupDirs dirs = find_cgroup_dirs(c.cgroup, c.mountinfo);
    EXPECT_EQ(dirs.unified, c.unified);
    EXPECT_EQ(dirs.cpu_v1, c.cpu_v1);
  }
}

TEST(ThreadCountProcessors, AffinityThenOnlineThenQuota) {
  struct CountCase {
    uint64_t affinity;
    long online;
    std::optional<uint64_t> quota;
    uint64_t processors;
  };
  const CountCase cases[] = {
      {8, 16, std::nullopt, 8},
      {0, 16, std::nullopt, 16},
      {0, -1, std::nullopt, 1},
      {0, 0, std::nullopt, 1},
      {8, 16, 2, 2},
      {8, 16, 12, 8},
      {0, 4, 1, 1},
      {1, 1, 1, 1},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.affinity) + " " + std::to_string(c.online));
    EXPECT_EQ(available_processors(c.affinity, c.online, c.quota), c.processors);
  }
}

TEST(ThreadCountProcessors, ThisSystemWithinItsAffinityMask) {
  cpu_set_t set;
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  const uint64_t processors = available_processors();
  EXPECT_GE(processors, 1u);
  EXPECT_LE(processors, static_cast<uint64_t>(CPU_COUNT(&set)));
}

// Two descriptors per worker after the main thread's sixteen; a limit
// that leaves no room gives no worker, never an underflow.
TEST(ThreadCountDescriptors, ThreePerWorkerAfterTheMainThreadsOwn) {
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, 0}, {16, 0}, {18, 0}, {19, 1}, {64, 16}, {1024, 336}, {UINT64_MAX, (UINT64_MAX - 16) / 3},
  };
  for (const auto& [limit, threads] : cases) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(threads_within_descriptor_limit(limit), threads);
  }
}

}  // namespace
}  // namespace tipwell
