// The error value: its kinds, the OS error messages, and how it renders.
#include "io_error.h"

#include <string.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "icu_library.h"
#include "unicode.h"

// The XSI strerror_r; glibc names it __xpg_strerror_r when _GNU_SOURCE
// gives strerror_r its GNU meaning.
// NOLINTNEXTLINE(bugprone-reserved-identifier,readability-identifier-naming): glibc's name
extern "C" int __xpg_strerror_r(int errnum, char* buf, size_t buflen);

namespace tipwell {
namespace {

// Indexed by the enumerator's value in kind_name, so the names must stand in the order of
// IoErrorKind; a swapped pair would still compile and print the wrong kind.
constexpr std::array<std::string_view, 41> kKindNames = {
    "NotFound",
    "PermissionDenied",
    "ConnectionRefused",
    "ConnectionReset",
    "HostUnreachable",
    "NetworkUnreachable",
    "ConnectionAborted",
    "NotConnected",
    "AddrInUse",
    "AddrNotAvailable",
    "NetworkDown",
    "BrokenPipe",
    "AlreadyExists",
    "WouldBlock",
    "NotADirectory",
    "IsADirectory",
    "DirectoryNotEmpty",
    "ReadOnlyFilesystem",
    "FilesystemLoop",
    "StaleNetworkFileHandle",
    "InvalidInput",
    "InvalidData",
    "TimedOut",
    "WriteZero",
    "StorageFull",
    "NotSeekable",
    "FilesystemQuotaExceeded",
    "FileTooLarge",
    "ResourceBusy",
    "ExecutableFileBusy",
    "Deadlock",
    "CrossesDevices",
    "TooManyLinks",
    "FilenameTooLong",
    "ArgumentListTooLong",
    "Interrupted",
    "Unsupported",
    "UnexpectedEof",
    "OutOfMemory",
    "Other",
    "Uncategorized",
};
// Catches an enumerator added or dropped without its name, as long as Uncategorized stays last. It
// checks the count, not the order.
static_assert(static_cast<size_t>(IoErrorKind::Uncategorized) + 1 == kKindNames.size());

// Characters that would not show, or would change the line, if written
// as they are.
bool needs_unicode_escape(char32_t c) {
  // ASCII holds no mark and no space but the space itself, so only its
  // controls are escaped; an ASCII line never needs ICU's tables.
  if (c < 0x80) return c < 0x20 || c == 0x7F;
  // A combining mark would join the character before it, perhaps the opening quote. The categories
  // below do not list marks, so they are caught here.
  if (has_binary_property(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (general_category(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    // The plain space has this category too but has already returned false above; others, such as
    // U+00A0, are escaped.
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

void append_escaped(std::string& out, char32_t c, bool escape_single_quote) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\'':
      out += escape_single_quote ? "\\'" : "'";
      return;
    default:
      break;
  }
  if (needs_unicode_escape(c)) {
    char digits[8];
    const auto written =
        std::to_chars(digits, digits + sizeof digits, static_cast<uint32_t>(c), 16);
    out += "\\u{";
    out.append(digits, written.ptr);
    out += '}';
  } else {
    append_utf8(out, c);
  }
}

// Each byte of an invalid sequence is shown as \xHH when `bytes_as_hex`;
// otherwise the sequence counts as one U+FFFD.
std::string render_quoted(std::string_view text, bool is_path) {
  std::string out = "\"";
  for (size_t pos = 0; pos < text.size();) {
    size_t length;
    const char32_t c = decode_utf8_at(text, pos, &length);
    const bool invalid = is_invalid_sequence(text, pos, c);
    if (invalid && is_path) {
      for (size_t i = 0; i < length; ++i) {
        // Taken as unsigned, since a negative char would shift to a negative index. Byte 0xE9
        // gives E from its high half and 9 from its low half, shown as \xE9.
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        out += "\\x";
        out += "0123456789ABCDEF"[byte >> 4];
        out += "0123456789ABCDEF"[byte & 0xF];
      }
    } else {
      append_escaped(out, c, is_path);
    }
    // Steps over the whole sequence, valid or not. The loop ends only because the decoder's length
    // is at least one, for invalid bytes too.
    pos += length;
  }
  out += '"';
  return out;
}

}  // namespace

// There is no bounds test, so the kind must be a declared enumerator.
std::string_view kind_name(IoErrorKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

IoErrorKind kind_of_os_error(int32_t code) {
  using K = IoErrorKind;
  switch (code) {
    case EPERM:
    case EACCES:
      return K::PermissionDenied;
    case ENOENT:
      return K::NotFound;
    case EINTR:
      return K::Interrupted;
    case E2BIG:
      return K::ArgumentListTooLong;
    // EWOULDBLOCK is the same number on Linux, so a case of its own would be a duplicate label.
    case EAGAIN:
      return K::WouldBlock;
    case ENOMEM:
      return K::OutOfMemory;
    case EBUSY:
      return K::ResourceBusy;
    case EEXIST:
      return K::AlreadyExists;
    case EXDEV:
      return K::CrossesDevices;
    case ENOTDIR:
      return K::NotADirectory;
    case EISDIR:
      return K::IsADirectory;
    case EINVAL:
      return K::InvalidInput;
    case ETXTBSY:
      return K::ExecutableFileBusy;
    case EFBIG:
      return K::FileTooLarge;
    case ENOSPC:
      return K::StorageFull;
    case ESPIPE:
      return K::NotSeekable;
    case EROFS:
      return K::ReadOnlyFilesystem;
    case EMLINK:
      return K::TooManyLinks;
    case EPIPE:
      return K::BrokenPipe;
    case EDEADLK:
      return K::Deadlock;
    case ENAMETOOLONG:
      return K::FilenameTooLong;
    case ENOSYS:
      return K::Unsupported;
    case ENOTEMPTY:
      return K::DirectoryNotEmpty;
    case ELOOP:
      return K::FilesystemLoop;
    case EADDRINUSE:
      return K::AddrInUse;
    case EADDRNOTAVAIL:
      return K::AddrNotAvailable;
    case ENETDOWN:
      return K::NetworkDown;
    case ENETUNREACH:
      return K::NetworkUnreachable;
    case ECONNABORTED:
      return K::ConnectionAborted;
    case ECONNRESET:
      return K::ConnectionReset;
    case ENOTCONN:
      return K::NotConnected;
    case ETIMEDOUT:
      return K::TimedOut;
    case ECONNREFUSED:
      return K::ConnectionRefused;
    case EHOSTUNREACH:
      return K::HostUnreachable;
    case ESTALE:
      return K::StaleNetworkFileHandle;
    case EDQUOT:
      return K::FilesystemQuotaExceeded;
    // Codes without a case, such as EIO, end here. An Os error still renders its number and
    // message, so the cause stays visible.
    default:
      return K::Uncategorized;
  }
}

std::string os_error_message(int32_t code) {
  std::vector<char> buf(256);
  for (;;) {
    const int rc = __xpg_strerror_r(code, buf.data(), buf.size());
    // Only ERANGE, a message too long for the buffer, is tried again. The size doubles from 256; a
    // failure at 65536 still gets one last try at 131072, which bounds the loop.
    if (rc != ERANGE || buf.size() > 65536) break;
    buf.resize(buf.size() * 2);
  }
  // The buffer starts zeroed and its last byte is cleared here, so the string ends inside it
  // whatever the call left behind.
  buf.back() = '\0';
  return std::string(buf.data());
}

// The code is kept beside the kind because several codes can share one kind, and render needs the
// exact number for the message.
IoError IoError::os(int32_t code) {
  IoError e(Form::Os, kind_of_os_error(code));
  e.code_ = code;
  return e;
}

IoError IoError::of_kind(IoErrorKind kind) { return IoError(Form::Kind, kind); }

IoError IoError::with_message(IoErrorKind kind, std::string message) {
  IoError e(Form::Message, kind);
  e.message_ = std::move(message);
  return e;
}

IoError IoError::wrapped(IoErrorKind kind, std::shared_ptr<const ErrorDetail> detail) {
  IoError e(Form::Wrapped, kind);
  e.detail_ = std::move(detail);
  return e;
}

IoErrorKind IoError::kind() const { return kind_; }

// Messages pass through render_text, so a line feed in one cannot break the error line. ENOENT
// gives Os { code: 2, kind: NotFound, message: "No such file or directory" } in the C locale.
std::string IoError::render() const {
  switch (form_) {
    case Form::Os:
      return "Os { code: " + std::to_string(code_) + ", kind: " + std::string(kind_name(kind_)) +
             ", message: " + render_text(os_error_message(code_)) + " }";
    case Form::Kind:
      return "Kind(" + std::string(kind_name(kind_)) + ")";
    case Form::Message:
      return "Error { kind: " + std::string(kind_name(kind_)) +
             ", message: " + render_text(message_) + " }";
    case Form::Wrapped:
      // The detail's own text goes in unquoted, so a nested error keeps its structure: a failed
      // CSV write reads error: Error(Io(Os { … })). A null detail leaves that place empty.
      return "Custom { kind: " + std::string(kind_name(kind_)) +
             ", error: " + (detail_ ? detail_->render() : std::string()) + " }";
  }
  return {};
}

// Single quotes stay as they are, and invalid bytes lose their values.
std::string render_text(std::string_view text) { return render_quoted(text, /*is_path=*/false); }

// Keeps the value of each invalid byte, so two file names that differ only in such bytes still
// render differently. Single quotes are escaped here.
std::string render_path(std::string_view path_bytes) {
  return render_quoted(path_bytes, /*is_path=*/true);
}

}  // namespace tipwell
