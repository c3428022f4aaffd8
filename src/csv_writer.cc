// The CSV writer: pieces into an 8192-byte buffer, the buffer into the sink.
#include "csv_writer.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace tipwell {

namespace {

// A plain loop: find_first_of looks each byte up in the set with a call of
// its own, which made this most of the export's own time on many-readmes.
bool needs_quotes(std::string_view field) {
  return std::any_of(field.begin(), field.end(),
                     [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
}

IoError as_csv_write_error(const IoError& io) {
  return IoError::wrapped(IoErrorKind::Other, std::make_shared<const CsvWriteError>(io));
}

}  // namespace

std::string CsvWriteError::render() const { return "Error(Io(" + io_.render() + "))"; }

CsvWriter::~CsvWriter() {
  // Ignoring any failure: the export has already decided how it ends.
  const Result<void> ignored = drain();
  (void)ignored;
}

Result<void> CsvWriter::write_record(std::span<const std::string_view> fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) {
      if (Result<void> r = put_piece(","); !r.ok()) return r;
    }
    if (Result<void> r = put_field(fields[i]); !r.ok()) return r;
  }
  return put_piece("\n");
}

Result<void> CsvWriter::write_record(std::string_view first, std::string_view second) {
  const std::string_view fields[] = {first, second};
  return write_record(fields);
}

Result<void> CsvWriter::flush() { return drain(); }

Result<void> CsvWriter::drain() {
  size_t taken = 0;
  Result<void> r =
      write_all(sink_, std::string_view(buffer_.data() + start_, end_ - start_), &taken);
  if (!r.ok()) {
    // What the sink took is gone; only the rest may be offered again.
    start_ += taken;
    return r;
  }
  start_ = 0;
  end_ = 0;
  return {};
}

Result<void> CsvWriter::put_piece(std::string_view piece) {
  if (kCsvBufferSize - end_ < piece.size()) {
    if (Result<void> r = drain(); !r.ok()) return as_csv_write_error(r.error());
  }
  std::memcpy(buffer_.data() + end_, piece.data(), piece.size());
  end_ += piece.size();
  return {};
}

Result<void> CsvWriter::put_run(std::string_view run) {
  while (!run.empty()) {
    if (end_ == kCsvBufferSize) {
      if (Result<void> r = drain(); !r.ok()) {
        return as_csv_write_error(r.error());
      }
    }
    const size_t n = std::min(run.size(), kCsvBufferSize - end_);
    std::memcpy(buffer_.data() + end_, run.data(), n);
    end_ += n;
    run.remove_prefix(n);
  }
  return {};
}

Result<void> CsvWriter::put_field(std::string_view field) {
  if (!needs_quotes(field)) return put_run(field);
  if (Result<void> r = put_piece("\""); !r.ok()) return r;
  for (;;) {
    const size_t quote = field.find('"');
    if (Result<void> r = put_run(field.substr(0, quote)); !r.ok()) return r;
    if (quote == std::string_view::npos) break;
    if (Result<void> r = put_piece("\"\""); !r.ok()) return r;
    field.remove_prefix(quote + 1);
  }
  return put_piece("\"");
}

}  // namespace tipwell
