// A buffered CSV writer over a byte sink: minimal quoting, line-feed
// terminators, output handed on in chunks of at most kCsvBufferSize bytes.
#ifndef TIPWELL_CSV_WRITER_H_
#define TIPWELL_CSV_WRITER_H_

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "byte_sink.h"
#include "io_error.h"

namespace tipwell {

constexpr size_t kCsvBufferSize = 8192;

// The error of a failed record write: renders as Error(Io(<the IoError>)).
class CsvWriteError : public ErrorDetail {
 public:
  explicit CsvWriteError(IoError io) : io_(std::move(io)) {}
  std::string render() const override;

 private:
  IoError io_;
};

class CsvWriter {
 public:
  explicit CsvWriter(ByteSink& sink) : sink_(sink) {}
  // Tries once more to hand on what the buffer still holds; a failure of
  // that last attempt is ignored, since nobody is left to hear of it.
  ~CsvWriter();
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  // Appends one record: the fields joined by commas, then a line feed. A
  // field is quoted only when it holds a comma, a double quote, a carriage
  // return or a line feed; its double quotes are then doubled. Whenever the
  // next piece does not fit, the buffer goes to the sink first. A failed
  // sink write is returned as a CsvWriteError wrapped with kind Other; the
  // record may then be partly buffered.
  Result<void> write_record(std::span<const std::string_view> fields);
  Result<void> write_record(std::string_view first, std::string_view second);

  // Hands the buffer to the sink. A failure is the plain IoError of the
  // sink write; the bytes the sink did not take stay buffered.
  Result<void> flush();

 private:
  // Appends a piece that must not be split across chunks (at most two
  // bytes: a separator, a quote, a doubled quote or a line feed).
  Result<void> put_piece(std::string_view piece);
  // Appends field bytes, filling the buffer up and starting it anew as
  // often as needed.
  Result<void> put_run(std::string_view run);
  Result<void> put_field(std::string_view field);
  Result<void> drain();

  ByteSink& sink_;
  std::array<char, kCsvBufferSize> buffer_;
  size_t start_ = 0;  // bytes before it were taken by a failed drain
  size_t end_ = 0;
};

}  // namespace tipwell

#endif  // TIPWELL_CSV_WRITER_H_
