// tipwell's error value, the result type every stage returns, and the
// renderings of texts and paths that every error shares.
#ifndef TIPWELL_IO_ERROR_H_
#define TIPWELL_IO_ERROR_H_

#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tipwell {

// Rendered by its enumerator's name.
enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  FilesystemQuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  FilenameTooLong,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
  Uncategorized,
};

std::string_view kind_name(IoErrorKind kind);

// The kind of an OS error number (Linux numbering); unknown numbers,
// negative ones included, are Uncategorized.
IoErrorKind kind_of_os_error(int32_t code);

// The C library's description of an OS error number (XSI strerror_r).
std::string os_error_message(int32_t code);

// A value carried inside the wrapped form of IoError; it renders itself.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
  virtual std::string render() const = 0;
};

// The error value of every failing stage. Four forms: an OS error number;
// a kind alone; a kind with a fixed message; a kind wrapping another value.
class IoError {
 public:
  enum class Form { Os, Kind, Message, Wrapped };

  // Call right after the failing system call, before errno can change.
  static IoError os(int32_t code);
  static IoError of_kind(IoErrorKind kind);
  static IoError with_message(IoErrorKind kind, std::string message);
  static IoError wrapped(IoErrorKind kind, std::shared_ptr<const ErrorDetail> detail);

  Form form() const { return form_; }
  // For the OS form, derived from the code.
  IoErrorKind kind() const;
  // Meaningful for the OS form only.
  int32_t code() const { return code_; }
  const std::string& message() const { return message_; }
  const ErrorDetail* detail() const { return detail_.get(); }

  // Os { code: 2, kind: NotFound, message: "No such file or directory" },
  // Kind(WriteZero), Error { kind: …, message: "…" }, Custom { kind: …,
  // error: … }.
  std::string render() const;

 private:
  IoError(Form form, IoErrorKind kind) : form_(form), kind_(kind) {}
  Form form_;
  IoErrorKind kind_;
  int32_t code_ = 0;
  std::string message_;
  std::shared_ptr<const ErrorDetail> detail_;
};

// A value or an IoError. Result<void> holds only the error; success is
// `return {};`.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(IoError error) : state_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return state_.index() == 0; }
  T& value() {
    assert(ok());
    return *std::get_if<0>(&state_);
  }
  const T& value() const {
    assert(ok());
    return *std::get_if<0>(&state_);
  }
  const IoError& error() const {
    assert(!ok());
    return *std::get_if<1>(&state_);
  }

 private:
  std::variant<T, IoError> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(IoError error) : error_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return error_.index() == 0; }
  const IoError& error() const {
    assert(!ok());
    return *std::get_if<1>(&error_);
  }

 private:
  std::variant<std::monostate, IoError> error_;
};

// Renderings shared by every value nested inside an error.
// A text between double quotes, with \" \\ \t \r \n and \u{hex} escapes for
// characters that would not show (Grapheme_Extend, Cc, Cf, Cs, Co, Cn, Zl,
// Zp and Zs but the space). The input is UTF-8.
std::string render_text(std::string_view text);
// A path: like a text, but a single quote is escaped too and each byte that
// is not part of valid UTF-8 becomes \xHH.
std::string render_path(std::string_view path_bytes);

}  // namespace tipwell

#endif  // TIPWELL_IO_ERROR_H_
