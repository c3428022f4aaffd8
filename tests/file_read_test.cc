// Reading one README or manifest: the regular-file test, links, FIFOs and
// the reused buffer.
#include "file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace tipwell {
namespace {

using testing::TempTree;

struct ReadCase {
  const char* name;
  bool listed_regular;
  std::optional<std::string> bytes;  // nullopt: not a regular file
};

TEST(FileRead, RegularFilesOnly) {
  TempTree tree({{"file", "hello\n"}, {"empty", ""}});
  tree.mkdir("dir");
  ASSERT_EQ(::mkfifo(tree.at("fifo").c_str(), 0644), 0);
  tree.symlink("file", "link-to-file");
  tree.symlink("fifo", "link-to-fifo");
  tree.symlink("missing", "dangling");
  tree.symlink("/dev/null", "link-to-device");
  const ReadCase cases[] = {
      {"file", true, "hello\n"},
      {"file", false, "hello\n"},
      {"empty", true, ""},
      {"link-to-file", false, "hello\n"},
      // Listed as a regular file but a link by now: the full test decides.
      {"link-to-file", true, "hello\n"},
      {"dir", false, std::nullopt},
      // A FIFO never blocks the read, also when it was swapped in after
      // the listing said "regular file".
      {"fifo", false, std::nullopt},
      {"fifo", true, std::nullopt},
      {"link-to-fifo", false, std::nullopt},
      {"dangling", false, std::nullopt},
      {"dangling", true, std::nullopt},
      {"link-to-device", false, std::nullopt},
      {"gone", true, std::nullopt},
  };
  const int dir_fd = ::open(tree.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  std::string buffer;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.listed_regular ? " (listed regular)" : ""));
    Result<std::optional<std::string_view>> read =
        read_regular_file_into(dir_fd, c.name, buffer, c.listed_regular);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value() ? std::optional<std::string>(std::string(*read.value())) : std::nullopt,
              c.bytes);
  }
  ::close(dir_fd);
}

// /proc says its files are empty and hands them out a piece per read: a
// short read there is no end, and the whole text must come through.
TEST(FileRead, FilesThatMisstateTheirSizeAreReadToTheEnd) {
  std::string expected;
  {
    const int fd = ::open("/proc/crypto", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char chunk[512];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
      expected.append(chunk, static_cast<size_t>(n));
    ::close(fd);
  }
  struct stat status;
  ASSERT_EQ(::stat("/proc/crypto", &status), 0);
  ASSERT_EQ(status.st_size, 0);
  ASSERT_GT(expected.size(), 4096u);  // more than the first read's room
  std::string buffer;
  Result<std::optional<std::string_view>> read =
      read_regular_file_into(AT_FDCWD, "/proc/crypto", buffer);
  ASSERT_TRUE(read.ok());
  ASSERT_TRUE(read.value().has_value());
  EXPECT_EQ(*read.value(), expected);
}

TEST(FileRead, TheBufferIsReusedWithoutOldBytes) {
  TempTree tree({{"long", std::string(100000, 'x')}, {"short", "ab"}});
  std::string buffer;
  Result<std::optional<std::string_view>> first =
      read_regular_file_into(AT_FDCWD, tree.at("long").c_str(), buffer);
  ASSERT_TRUE(first.ok() && first.value());
  EXPECT_EQ(first.value()->size(), 100000u);
  Result<std::optional<std::string_view>> second =
      read_regular_file_into(AT_FDCWD, tree.at("short").c_str(), buffer);
  ASSERT_TRUE(second.ok() && second.value());
  EXPECT_EQ(*second.value(), "ab");
}

// /proc/self/mem opens and then fails at the first read, for root too.
TEST(FileRead, AFailedReadIsTheOsError) {
  TempTree tree;
  tree.symlink("/proc/self/mem", "README.md");
  std::string buffer;
  Result<std::optional<std::string_view>> read =
      read_regular_file_into(AT_FDCWD, tree.at("README.md").c_str(), buffer);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().render(), IoError::os(EIO).render());
}

}  // namespace
}  // namespace tipwell
