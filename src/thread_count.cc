// The worker pool's size: environment settings, affinity mask, CPU quota.
#include "thread_count.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <vector>

#include "ascii.h"
#include "environment.h"
#include "unicode.h"
#include "unique_fd.h"

namespace tipwell {
namespace {

// Decimal digits only, no sign, no overflow.
std::optional<uint64_t> parse_digits(std::string_view digits) {
  // Refused here because the loop would let an empty text through as 0, and thread_count_for
  // treats 0 differently from no number.
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With value at
    // 1844674407370955161 a digit of 5 still fits and gives 2^64 - 1; a 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The files read here end with a newline, which parse_digits would refuse as a non-digit.
std::string_view trim_line_end(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  return text;
}

// Rounds up by looking at the remainder, so no sum can overflow: 150000 over 100000 is 1 with
// 50000 left, hence 2. A zero on either side counts as no limit, which also keeps the division
// defined.
std::optional<uint64_t> quota_in_processors(uint64_t quota, uint64_t period) {
  if (quota == 0 || period == 0) return std::nullopt;
  return quota / period + (quota % period != 0 ? 1 : 0);
}

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string unescape_octal(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // A first digit of at most 3 keeps the value within one byte: \040 is 0 * 64 + 4 * 8 + 0 = 32,
    // a space. A backslash without three such digits after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// Compares whole items, so "cpuset" or "cpuacct" in the list does not pass for "cpu".
bool has_token(std::string_view list, std::string_view token) {
  for (const std::string_view item : split(list, ',')) {
    if (item == token) return true;
  }
  return false;
}

// The directory of `group` (a path from /proc/self/cgroup) below a mount
// whose root is `root`; nullopt when the group lies outside that root.
std::optional<std::string> group_dir(const std::string& mount_point, const std::string& root,
                                     std::string_view group) {
  // The root "/" needs its own case: cutting it off "/a" would leave "a", which the slash test
  // below refuses. The group "/" adds nothing, so the result has no trailing slash.
  if (root == "/") return mount_point + (group == "/" ? "" : std::string(group));
  if (group.substr(0, root.size()) != root) return std::nullopt;
  const std::string_view rest = group.substr(root.size());
  // The prefix must end at a path component. With root "/a", the group "/a/b" gives the mount
  // point plus "/b" and "/a" gives the mount point itself, but "/ab" leaves "b" and lies outside.
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  return mount_point + std::string(rest);
}

// A small file of /proc or /sys, whose size its status does not tell.
std::optional<std::string> read_system_file(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[4096];
  // The size is checked before each read, so a text that reaches 1 MiB is returned cut off there,
  // at most one buffer longer, and not as a failure.
  while (text.size() < (1u << 20)) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

uint64_t affinity_count() {
  // The mask grows with the processors the kernel supports; EINVAL says
  // the buffer is too small for it.
  for (size_t words = 16; words <= (1u << 14); words *= 2) {
    // Starts at 16 words and doubles up to 16384; a fresh zeroed mask each time means that only
    // bits from the successful call are counted.
    std::vector<unsigned long> mask(words, 0);
    if (::sched_getaffinity(0, words * sizeof(unsigned long),
                            reinterpret_cast<cpu_set_t*>(mask.data())) == 0) {
      uint64_t count = 0;
      for (const unsigned long word : mask) {
        count += static_cast<uint64_t>(std::popcount(word));
      }
      return count;
    }
    // Another error would not go away with a larger buffer; the 0 returned then makes
    // available_processors fall back to the online count.
    if (errno != EINVAL) break;
  }
  return 0;
}

// Finds the group directories first, then reads the quota files in them. Whatever cannot be read
// or parsed sets no limit, so a failure here never lowers the thread count.
std::optional<uint64_t> quota_limit() {
  const std::optional<std::string> cgroup = read_system_file("/proc/self/cgroup");
  const std::optional<std::string> mountinfo = read_system_file("/proc/self/mountinfo");
  if (!cgroup || !mountinfo) return std::nullopt;
  const CgroupDirs dirs = find_cgroup_dirs(*cgroup, *mountinfo);
  std::optional<uint64_t> limit;
  // Keeps the smaller limit when both hierarchies give one; a nullopt leaves the limit found so
  // far untouched.
  const auto lower = [&limit](std::optional<uint64_t> found) {
    if (found && (!limit || *found < *limit)) limit = found;
  };
  if (dirs.unified) {
    if (const auto text = read_system_file(*dirs.unified + "/cpu.max")) {
      lower(cpu_max_limit(*text));
    }
  }
  if (dirs.cpu_v1) {
    const auto quota = read_system_file(*dirs.cpu_v1 + "/cpu.cfs_quota_us");
    const auto period = read_system_file(*dirs.cpu_v1 + "/cpu.cfs_period_us");
    if (quota && period) lower(cfs_quota_limit(*quota, *period));
  }
  return limit;
}

}  // namespace

std::optional<uint64_t> parse_thread_setting(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_digits(text);
}

uint64_t thread_count_for(std::optional<std::string_view> primary,
                          std::optional<std::string_view> older, uint64_t available) {
  const auto setting = [](std::optional<std::string_view> value) {
    return value && is_valid_utf8(*value) ? parse_thread_setting(*value) : std::nullopt;
  };
  // A primary of 0 settles the matter with `available`, without a look at the older setting. Only
  // an unset or malformed primary lets the older one count.
  if (const std::optional<uint64_t> count = setting(primary)) {
    return *count > 0 ? *count : available;
  }
  if (const std::optional<uint64_t> count = setting(older); count && *count > 0) {
    return *count;
  }
  return available;
}

std::optional<uint64_t> cpu_max_limit(std::string_view cpu_max) {
  const std::vector<std::string_view> fields = split(trim_line_end(cpu_max), ' ');
  // "max" has to be told apart before parsing only as the unlimited case; "150000 100000" goes on
  // to give 2 processors.
  if (fields.size() != 2 || fields[0] == "max") return std::nullopt;
  const std::optional<uint64_t> quota = parse_digits(fields[0]);
  const std::optional<uint64_t> period = parse_digits(fields[1]);
  if (!quota || !period) return std::nullopt;
  return quota_in_processors(*quota, *period);
}

std::optional<uint64_t> cfs_quota_limit(std::string_view quota_us, std::string_view period_us) {
  // An unlimited group writes -1, which parse_digits refuses.
  const std::optional<uint64_t> quota = parse_digits(trim_line_end(quota_us));
  const std::optional<uint64_t> period = parse_digits(trim_line_end(period_us));
  if (!quota || !period) return std::nullopt;
  return quota_in_processors(*quota, *period);
}

CgroupDirs find_cgroup_dirs(std::string_view proc_self_cgroup, std::string_view mountinfo) {
  // Lines of /proc/self/cgroup: "hierarchy:controllers:path"; the v2
  // hierarchy is "0::path".
  std::optional<std::string_view> unified_group;
  std::optional<std::string_view> cpu_group;
  for (const std::string_view line : split(proc_self_cgroup, '\n')) {
    const size_t first = line.find(':');
    // A missing first colon is passed on as npos, so one test covers both. Only the first two
    // colons separate fields; later ones belong to the path, as in "4:cpu,cpuacct:/a:b".
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view group = line.substr(second + 1);
    if (id == "0" && controllers.empty()) {
      unified_group = group;
    } else if (has_token(controllers, "cpu")) {
      cpu_group = group;
    }
  }

  // Lines of mountinfo: "id parent dev root mount-point options
  // [optional...] - fstype source super-options".
  CgroupDirs dirs;
  for (const std::string_view line : split(mountinfo, '\n')) {
    const std::vector<std::string_view> fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    // Optional fields vary in number, so the part after them is found from the dash. These bounds
    // are what make fields[3], fields[4] and dash[1] to dash[3] valid below.
    if (dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 4) {
      continue;
    }
    const std::string_view fstype = dash[1];
    const std::string_view super_options = dash[3];
    // Unescaped before group_dir compares it with the group path, and the mount point before it is
    // used to open files.
    const std::string root = unescape_octal(fields[3]);
    const std::string mount_point = unescape_octal(fields[4]);
    // The first mount that shows the group wins. When group_dir returns nullopt the directory
    // stays unset, so a later mount of the same hierarchy still gets its turn.
    if (fstype == "cgroup2" && unified_group && !dirs.unified) {
      dirs.unified = group_dir(mount_point, root, *unified_group);
    } else if (fstype == "cgroup" && cpu_group && !dirs.cpu_v1 && has_token(super_options, "cpu")) {
      dirs.cpu_v1 = group_dir(mount_point, root, *cpu_group);
    }
  }
  return dirs;
}

uint64_t available_processors(uint64_t affinity_count, long online_count,
                              std::optional<uint64_t> quota_limit) {
  uint64_t count = affinity_count > 0 ? affinity_count
                   : online_count > 0 ? static_cast<uint64_t>(online_count)
                                      : 1;
  // The quota can only lower the count: 8 processors in the mask with a quota of 2 give 2, with a
  // quota of 12 still 8. The final max covers a quota of 0 passed in by a caller.
  if (quota_limit && *quota_limit < count) count = *quota_limit;
  return std::max<uint64_t>(count, 1);
}

uint64_t available_processors() {
  return available_processors(affinity_count(), ::sysconf(_SC_NPROCESSORS_ONLN), quota_limit());
}

uint64_t thread_count_from_environment(uint64_t processors) {
  return thread_count_for(environment_value("TIPWELL_THREADS"),
                          environment_value("TIPWELL_NUM_CPUS"), processors);
}

uint64_t threads_within_descriptor_limit(uint64_t soft_limit) {
  constexpr uint64_t kKeptByMainThread = 16;
  constexpr uint64_t kPerWorker = 3;
  // The comparison keeps the unsigned subtraction from wrapping at small limits. A limit of 1024
  // gives (1024 - 16) / 3 = 336 workers, 19 gives 1, and 18 gives 0.
  return soft_limit > kKeptByMainThread ? (soft_limit - kKeptByMainThread) / kPerWorker : 0;
}

uint64_t threads_within_descriptor_limit() {
  struct rlimit limit;
  // RLIM_INFINITY is a marker and not a count, so it must not reach the arithmetic.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return UINT64_MAX;
  }
  return threads_within_descriptor_limit(static_cast<uint64_t>(limit.rlim_cur));
}

}  // namespace tipwell
