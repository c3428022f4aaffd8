// The error value's forms, its one-line rendering and the errno table.
#include "io_error.h"

#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "out_of_memory.h"

namespace tipwell {
namespace {

// Checks how errors and raw text turn into one printable line, and how system error numbers map to
// kinds. An IoError is built from a number, a bare kind, a kind with a message or a kind with a
// wrapped detail, and its rendering is compared in full. FixedDetail serves the last form: it
// gives back the text it was built with, so the whole expected line is known. The larger tests
// walk tables of input and expected output and trace the row, so a failure names its case.
class FixedDetail : public ErrorDetail {
 public:
  explicit FixedDetail(std::string text) : text_(std::move(text)) {}
  std::string render() const override { return text_; }

 private:
  std::string text_;
};

// Each input is rendered twice because the two renderings differ: of the rows below, only the
// single quote changes, bare in a text and with a backslash in a path.
struct TextCase {
  const char* name;
  std::string input;
  std::string text;  // rendered as a text
  std::string path;  // rendered as a path
};

TEST(Render, TextsAndPaths) {
  // Expected strings include the quotes that the rendering adds. Escaped code points are lowercase
  // hex without leading zeros: the bytes f0 90 80 8c decode to U+1000C and give 1000c in the
  // braces. The nul row passes a length of 3, since a std::string built from the bare literal
  // would end at the nul.
  const TextCase cases[] = {
      {"plain", "abc", "\"abc\"", "\"abc\""},
      {"space kept", "a b", "\"a b\"", "\"a b\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
      {"tab cr lf", "\t\r\n", "\"\\t\\r\\n\"", "\"\\t\\r\\n\""},
      {"nul", std::string("a\0b", 3), "\"a\\u{0}b\"", "\"a\\u{0}b\""},
      {"escape char", "\x1b[1m", "\"\\u{1b}[1m\"", "\"\\u{1b}[1m\""},
      {"del and c1", "\x7f\xc2\x85", "\"\\u{7f}\\u{85}\"", "\"\\u{7f}\\u{85}\""},
      {"single quote", "it's", "\"it's\"", "\"it\\'s\""},
      {"combining mark alone", "e\xcc\x81", "\"e\\u{301}\"", "\"e\\u{301}\""},
      {"unassigned", "\xf0\x90\x80\x8c", "\"\\u{1000c}\"", "\"\\u{1000c}\""},
      {"line separator", "\xe2\x80\xa8", "\"\\u{2028}\"", "\"\\u{2028}\""},
      {"no-break space", "\xc2\xa0", "\"\\u{a0}\"", "\"\\u{a0}\""},
      {"zero width joiner", "\xe2\x80\x8d", "\"\\u{200d}\"", "\"\\u{200d}\""},
      {"private use", "\xee\x80\x80", "\"\\u{e000}\"", "\"\\u{e000}\""},
      {"letters beyond ascii", "caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\"",
       "\"caf\xc3\xa9 \xe6\x97\xa5\""},
      {"replacement char itself", "\xef\xbf\xbd", "\"\xef\xbf\xbd\"", "\"\xef\xbf\xbd\""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_text(c.input), c.text);
    EXPECT_EQ(render_path(c.input), c.path);
  }
}

// Bytes that do not decode come out one by one as two uppercase hex digits, which sets them apart
// from the braced form of decoded characters.
TEST(Render, PathBytesThatAreNotUtf8) {
  EXPECT_EQ(render_path("./a\xff/b"), "\"./a\\xFF/b\"");
  // A truncated sequence is one invalid subsequence of two bytes.
  EXPECT_EQ(render_path("./\xe2\x82"), "\"./\\xE2\\x82\"");
  // An overlong encoding of the slash does not count as a slash: both bytes are escaped.
  EXPECT_EQ(render_path("./\xc0\xaf"), "\"./\\xC0\\xAF\"");
  // These bytes would encode the surrogate U+D800, which UTF-8 forbids; the x after them is kept.
  EXPECT_EQ(render_path("./\xed\xa0\x80x"), "\"./\\xED\\xA0\\x80x\"");
}

TEST(Render, EveryForm) {
  EXPECT_EQ(IoError::os(2).render(),
            "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  EXPECT_EQ(IoError::os(13).render(),
            "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }");
  // A negative number still renders, and its sign is kept in both the code and the message.
  EXPECT_EQ(IoError::os(-5).render(),
            "Os { code: -5, kind: Uncategorized, message: \"Unknown error -5\" }");
  EXPECT_EQ(IoError::of_kind(IoErrorKind::WriteZero).render(), "Kind(WriteZero)");
  EXPECT_EQ(IoError::with_message(IoErrorKind::WriteZero, "failed to write whole buffer").render(),
            "Error { kind: WriteZero, message: \"failed to write whole buffer\" }");
  // The detail's text goes in without quotes, while the message of the form above is quoted.
  EXPECT_EQ(
      IoError::wrapped(IoErrorKind::Other, std::make_shared<FixedDetail>("Error(Io(Kind(Other)))"))
          .render(),
      "Custom { kind: Other, error: Error(Io(Kind(Other))) }");
}

// The line written when memory runs out cannot be rendered then: it is
// written as it stands, and must be the error line of that kind.
TEST(Render, OutOfMemoryLineIsTheKindsErrorLine) {
  // The constant includes the prefix and the line feed, so a change to the rendering of a bare
  // kind must be made in the constant as well.
  EXPECT_EQ(kOutOfMemoryLine,
            "Error: " + IoError::of_kind(IoErrorKind::OutOfMemory).render() + "\n");
}

TEST(Render, KindsOfForms) {
  EXPECT_EQ(IoError::os(ENOSPC).kind(), IoErrorKind::StorageFull);
  EXPECT_EQ(IoError::of_kind(IoErrorKind::Deadlock).kind(), IoErrorKind::Deadlock);
  // Asking for the kind must not need the detail, so a null one is passed.
  EXPECT_EQ(IoError::wrapped(IoErrorKind::NotFound, nullptr).kind(), IoErrorKind::NotFound);
}

TEST(ErrnoKinds, LinuxTable) {
  using K = IoErrorKind;
  // The numbers are written out instead of using the errno macros, which pins the Linux values
  // themselves. Several numbers may share a kind, as 1 and 13 do. InvalidData, WriteZero,
  // UnexpectedEof and Other have no row here.
  const std::pair<int, K> table[] = {
      {1, K::PermissionDenied},
      {13, K::PermissionDenied},
      {2, K::NotFound},
      {4, K::Interrupted},
      {7, K::ArgumentListTooLong},
      {11, K::WouldBlock},
      {12, K::OutOfMemory},
      {16, K::ResourceBusy},
      {17, K::AlreadyExists},
      {18, K::CrossesDevices},
      {20, K::NotADirectory},
      {21, K::IsADirectory},
      {22, K::InvalidInput},
      {26, K::ExecutableFileBusy},
      {27, K::FileTooLarge},
      {28, K::StorageFull},
      {29, K::NotSeekable},
      {30, K::ReadOnlyFilesystem},
      {31, K::TooManyLinks},
      {32, K::BrokenPipe},
      {35, K::Deadlock},
      {36, K::FilenameTooLong},
      {38, K::Unsupported},
      {39, K::DirectoryNotEmpty},
      {40, K::FilesystemLoop},
      {98, K::AddrInUse},
      {99, K::AddrNotAvailable},
      {100, K::NetworkDown},
      {101, K::NetworkUnreachable},
      {103, K::ConnectionAborted},
      {104, K::ConnectionReset},
      {107, K::NotConnected},
      {110, K::TimedOut},
      {111, K::ConnectionRefused},
      {113, K::HostUnreachable},
      {116, K::StaleNetworkFileHandle},
      {122, K::FilesystemQuotaExceeded},
      // Numbers the table does not name.
      {0, K::Uncategorized},
      {3, K::Uncategorized},
      {5, K::Uncategorized},
      {-1, K::Uncategorized},
      {9999, K::Uncategorized},
  };
  for (const auto& [code, kind] : table) {
    SCOPED_TRACE(code);
    EXPECT_EQ(kind_of_os_error(code), kind);
  }
}

// kind_name looks the name up by the enumerator's value, so one name
// missing or out of place shifts or swaps others: every one is checked.
TEST(ErrnoKinds, NamesAreTheEnumerators) {
  using K = IoErrorKind;
  // A new enumerator needs a row added by hand, as the loop cannot notice one that is absent.
  const std::pair<K, std::string_view> table[] = {
      {K::NotFound, "NotFound"},
      {K::PermissionDenied, "PermissionDenied"},
      {K::ConnectionRefused, "ConnectionRefused"},
      {K::ConnectionReset, "ConnectionReset"},
      {K::HostUnreachable, "HostUnreachable"},
      {K::NetworkUnreachable, "NetworkUnreachable"},
      {K::ConnectionAborted, "ConnectionAborted"},
      {K::NotConnected, "NotConnected"},
      {K::AddrInUse, "AddrInUse"},
      {K::AddrNotAvailable, "AddrNotAvailable"},
      {K::NetworkDown, "NetworkDown"},
      {K::BrokenPipe, "BrokenPipe"},
      {K::AlreadyExists, "AlreadyExists"},
      {K::WouldBlock, "WouldBlock"},
      {K::NotADirectory, "NotADirectory"},
      {K::IsADirectory, "IsADirectory"},
      {K::DirectoryNotEmpty, "DirectoryNotEmpty"},
      {K::ReadOnlyFilesystem, "ReadOnlyFilesystem"},
      {K::FilesystemLoop, "FilesystemLoop"},
      {K::StaleNetworkFileHandle, "StaleNetworkFileHandle"},
      {K::InvalidInput, "InvalidInput"},
      {K::InvalidData, "InvalidData"},
      {K::TimedOut, "TimedOut"},
      {K::WriteZero, "WriteZero"},
      {K::StorageFull, "StorageFull"},
      {K::NotSeekable, "NotSeekable"},
      {K::FilesystemQuotaExceeded, "FilesystemQuotaExceeded"},
      {K::FileTooLarge, "FileTooLarge"},
      {K::ResourceBusy, "ResourceBusy"},
      {K::ExecutableFileBusy, "ExecutableFileBusy"},
      {K::Deadlock, "Deadlock"},
      {K::CrossesDevices, "CrossesDevices"},
      {K::TooManyLinks, "TooManyLinks"},
      {K::FilenameTooLong, "FilenameTooLong"},
      {K::ArgumentListTooLong, "ArgumentListTooLong"},
      {K::Interrupted, "Interrupted"},
      {K::Unsupported, "Unsupported"},
      {K::UnexpectedEof, "UnexpectedEof"},
      {K::OutOfMemory, "OutOfMemory"},
      {K::Other, "Other"},
      {K::Uncategorized, "Uncategorized"},
  };
  for (const auto& [kind, name] : table) {
    SCOPED_TRACE(name);
    EXPECT_EQ(kind_name(kind), name);
  }
}

}  // namespace
}  // namespace tipwell
