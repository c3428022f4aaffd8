// The CSV writer over a scripted sink: quoting, chunking, and what reaches
// the sink when its writes fail.
#include "csv_writer.h"

#include <errno.h>

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tipwell {
namespace {

// One scripted answer of the fake sink.
struct Answer {
  enum Kind { TakeAll, TakeSome, Fail, Zero } kind = TakeAll;
  size_t count = 0;  // TakeSome: bytes taken
  int error = 0;     // Fail: errno
};

Answer take_some(size_t n) { return {Answer::TakeSome, n, 0}; }
Answer fail_with(int error) { return {Answer::Fail, 0, error}; }
Answer zero() { return {Answer::Zero, 0, 0}; }

// Records every call; answers from its script, then `after` for the rest.
class FakeSink : public ByteSink {
 public:
  explicit FakeSink(std::vector<Answer> script = {}, Answer after = {})
      : script_(script.begin(), script.end()), after_(after) {}

  ssize_t write(const char* data, size_t size) override {
    offered.emplace_back(data, size);
    Answer a = after_;
    if (!script_.empty()) {
      a = script_.front();
      script_.pop_front();
    }
    switch (a.kind) {
      case Answer::TakeAll:
        received.append(data, size);
        return static_cast<ssize_t>(size);
      case Answer::TakeSome: {
        const size_t n = std::min(a.count, size);
        received.append(data, n);
        return static_cast<ssize_t>(n);
      }
      case Answer::Fail:
        errno = a.error;
        return -1;
      case Answer::Zero:
        return 0;
    }
    return -1;
  }

  std::vector<std::string> offered;  // each call's bytes
  std::string received;              // what the sink took, in order

 private:
  std::deque<Answer> script_;
  Answer after_;
};

// What the file must hold, written without any buffering.
std::string encode_field(std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(field);
  }
  std::string out = "\"";
  for (char c : field) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

using Record = std::pair<std::string, std::string>;

std::string encode(const std::vector<Record>& records) {
  std::string out;
  for (const Record& r : records) {
    out += encode_field(r.first);
    out += ',';
    out += encode_field(r.second);
    out += '\n';
  }
  return out;
}

// Records of about 60 bytes each, some quoted, some with doubled quotes,
// some spanning two lines.
std::vector<Record> many_records(size_t count) {
  std::vector<Record> records;
  for (size_t i = 0; i < count; ++i) {
    std::string name = "project-" + std::to_string(i);
    if (i % 7 == 3) name += ",x";
    if (i % 11 == 5) name = "say \"" + std::move(name) + "\"";
    std::string links = "https://ko-fi.com/" + std::to_string(i * 31);
    if (i % 5 == 1) links += "\nhttps://liberapay.com/u" + std::to_string(i);
    records.emplace_back(std::move(name), std::move(links));
  }
  return records;
}

// Writes the records; the first failure is returned and writing stops.
Result<void> write_records(CsvWriter& writer, const std::vector<Record>& records) {
  for (const Record& r : records) {
    if (Result<void> res = writer.write_record(r.first, r.second); !res.ok()) {
      return res;
    }
  }
  return {};
}

const char kDiskFull[] = "Os { code: 28, kind: StorageFull, message: \"No space left on device\" }";
const char kWriteZero[] = "Error { kind: WriteZero, message: \"failed to write whole buffer\" }";

std::string as_record_error(const std::string& io) {
  return "Custom { kind: Other, error: Error(Io(" + io + ")) }";
}

struct QuotingCase {
  const char* name;
  std::string first;
  std::string second;
  std::string expected;
};

TEST(CsvWriter, QuotesOnlyCommaQuoteCarriageReturnAndLineFeed) {
  const QuotingCase cases[] = {
      {"header", "Projects", "Support Links", "Projects,Support Links\n"},
      {"comma", "a,b", "x", "\"a,b\",x\n"},
      {"double quote", "say \"hi\"", "x", "\"say \"\"hi\"\"\",x\n"},
      {"lone quote", "\"", "x", "\"\"\"\",x\n"},
      {"carriage return", "a\rb", "x", "\"a\rb\",x\n"},
      {"line feed", "a\nb", "x", "\"a\nb\",x\n"},
      {"leading and trailing space", " lib ", "x", " lib ,x\n"},
      {"semicolon", "a;b", "x", "a;b,x\n"},
      {"tab and single quote", "a\tb'", "x", "a\tb',x\n"},
      {"non-ASCII", "caf\xc3\xa9", "x", "caf\xc3\xa9,x\n"},
      {"empty fields", "", "", ",\n"},
      {"empty first field", "", "x", ",x\n"},
      {"two links", "lib", "https://ko-fi.com/a\nhttps://patreon.com/b",
       "lib,\"https://ko-fi.com/a\nhttps://patreon.com/b\"\n"},
      {"trailing line feed", "lib", "x\n", "lib,\"x\n\"\n"},
  };
  for (const QuotingCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSink sink;
    {
      CsvWriter writer(sink);
      ASSERT_TRUE(writer.write_record(c.first, c.second).ok());
      ASSERT_TRUE(writer.flush().ok());
    }
    EXPECT_EQ(sink.received, c.expected);
    EXPECT_EQ(sink.offered.size(), 1u);
  }
}

TEST(CsvWriter, WritesAnyNumberOfFields) {
  FakeSink sink;
  {
    CsvWriter writer(sink);
    const std::string_view three[] = {"a", "b,c", ""};
    const std::string_view one[] = {"solo"};
    ASSERT_TRUE(writer.write_record(three).ok());
    ASSERT_TRUE(writer.write_record(one).ok());
    ASSERT_TRUE(writer.flush().ok());
  }
  EXPECT_EQ(sink.received, "a,\"b,c\",\nsolo\n");
}

TEST(CsvWriter, SmallOutputReachesTheSinkOnlyAtFlush) {
  FakeSink sink;
  CsvWriter writer(sink);
  // 8190 + "," + "\n": exactly one full buffer, which still waits.
  ASSERT_TRUE(writer.write_record(std::string(8190, 'a'), "").ok());
  EXPECT_TRUE(sink.offered.empty());
  ASSERT_TRUE(writer.flush().ok());
  ASSERT_EQ(sink.offered.size(), 1u);
  EXPECT_EQ(sink.offered[0].size(), kCsvBufferSize);
  // Flushing an empty buffer writes nothing.
  ASSERT_TRUE(writer.flush().ok());
  EXPECT_EQ(sink.offered.size(), 1u);
}

TEST(CsvWriter, ManyChunksEqualOneWrite) {
  const std::vector<Record> records = many_records(2000);
  const std::string expected = encode(records);
  ASSERT_GT(expected.size(), 10 * kCsvBufferSize);
  FakeSink sink;
  {
    CsvWriter writer(sink);
    ASSERT_TRUE(write_records(writer, records).ok());
    // Everything written so far went out in full buffers.
    for (const std::string& chunk : sink.offered) {
      EXPECT_LE(chunk.size(), kCsvBufferSize);
      EXPECT_GE(chunk.size(), kCsvBufferSize - 1);
    }
    ASSERT_TRUE(writer.flush().ok());
  }
  EXPECT_EQ(sink.received, expected);
  EXPECT_LE(sink.offered.size(), expected.size() / (kCsvBufferSize - 1) + 1);
  for (const std::string& chunk : sink.offered) {
    EXPECT_LE(chunk.size(), kCsvBufferSize);
  }
}

TEST(CsvWriter, LongFieldsAreCutToFullBuffers) {
  // A bare field and a quoted one with quotes, both longer than a buffer.
  std::string quoted(20000, 'q');
  quoted[5000] = '"';
  quoted[12000] = ',';
  const std::vector<Record> records = {{std::string(20000, 'b'), quoted}};
  FakeSink sink;
  {
    CsvWriter writer(sink);
    ASSERT_TRUE(write_records(writer, records).ok());
    ASSERT_TRUE(writer.flush().ok());
  }
  EXPECT_EQ(sink.received, encode(records));
  ASSERT_EQ(sink.offered.size(), 5u);
  for (size_t i = 0; i + 1 < sink.offered.size(); ++i) {
    EXPECT_EQ(sink.offered[i].size(), kCsvBufferSize) << "chunk " << i;
  }
}

struct BoundaryCase {
  const char* name;
  std::string first;
  std::vector<size_t> chunk_sizes;
  std::string second_chunk_starts_with;
};

// What is written as one piece (separator, quote, doubled quote, line feed)
// never straddles two chunks; field bytes fill the buffer to the brim.
TEST(CsvWriter, PiecesAreNeverSplitAcrossChunks) {
  const BoundaryCase cases[] = {
      // Opening quote + 8190 bytes leave room for one byte: the doubled
      // quote moves whole into the next chunk.
      {"doubled quote", std::string(8190, 'a') + "\"b", {8191, 7}, "\"\"b\","},
      // Opening quote + 8189 bytes leave room for exactly the doubled
      // quote; the closing quote opens the next chunk.
      {"doubled quote filling the buffer", std::string(8189, 'a') + "\"", {8192, 4}, "\",x\n"},
      // The field fills the buffer exactly; the comma opens the next chunk.
      {"separator", std::string(8192, 'a'), {8192, 3}, ",x\n"},
      // Opening quote + 8191 bytes fill it; the closing quote goes next.
      {"closing quote", std::string(8190, 'a') + "\n", {8192, 4}, "\",x\n"},
      // Field bytes are cut where the buffer is full.
      {"bare field cut", std::string(8200, 'a'), {8192, 11}, "aaaaaaaa,x\n"},
  };
  for (const BoundaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSink sink;
    {
      CsvWriter writer(sink);
      ASSERT_TRUE(writer.write_record(c.first, "x").ok());
      ASSERT_TRUE(writer.flush().ok());
    }
    EXPECT_EQ(sink.received, encode({{c.first, "x"}}));
    std::vector<size_t> sizes;
    for (const std::string& chunk : sink.offered) sizes.push_back(chunk.size());
    EXPECT_EQ(sizes, c.chunk_sizes);
    ASSERT_EQ(sink.offered.size(), 2u);
    EXPECT_EQ(sink.offered[1].substr(0, c.second_chunk_starts_with.size()),
              c.second_chunk_starts_with);
  }
}

TEST(CsvWriter, QuotedFieldOpensInTheLastFreeByte) {
  // 8190 + "," leave one byte: the opening quote takes it.
  FakeSink sink;
  {
    CsvWriter writer(sink);
    ASSERT_TRUE(writer.write_record(std::string(8190, 'a'), "a,b").ok());
    ASSERT_TRUE(writer.flush().ok());
  }
  ASSERT_EQ(sink.offered.size(), 2u);
  EXPECT_EQ(sink.offered[0].size(), kCsvBufferSize);
  EXPECT_EQ(sink.offered[0].back(), '"');
  EXPECT_EQ(sink.offered[1], "a,b\"\n");
}

// The records of the failure cases: four full chunks and a partial one.
class FailingSink : public ::testing::Test {
 protected:
  void SetUp() override {
    records_ = many_records(860);
    expected_ = encode(records_);
    ASSERT_GT(expected_.size(), 4 * kCsvBufferSize);
    ASSERT_LT(expected_.size(), 5 * kCsvBufferSize);
  }
  std::vector<Record> records_;
  std::string expected_;
};

TEST_F(FailingSink, RecordWriteFailureIsWrappedAndKeepsEarlierChunks) {
  struct Case {
    const char* name;
    size_t failing_call;  // 0-based; disk stays full from then on
  };
  const Case cases[] = {{"first chunk", 0}, {"second chunk", 1}, {"fourth chunk", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Answer> script(c.failing_call);
    FakeSink sink(script, fail_with(ENOSPC));
    {
      CsvWriter writer(sink);
      const Result<void> r = write_records(writer, records_);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().render(), as_record_error(kDiskFull));
      EXPECT_EQ(r.error().kind(), IoErrorKind::Other);
      EXPECT_EQ(sink.offered.size(), c.failing_call + 1);
    }
    // The destructor tried once more with the same full buffer.
    ASSERT_EQ(sink.offered.size(), c.failing_call + 2);
    EXPECT_EQ(sink.offered.back(), sink.offered[c.failing_call]);
    EXPECT_EQ(sink.received, expected_.substr(0, sink.received.size()));
    EXPECT_GE(sink.received.size(), c.failing_call * (kCsvBufferSize - 1));
    EXPECT_LE(sink.received.size(), c.failing_call * kCsvBufferSize);
  }
}

TEST_F(FailingSink, FinalFlushFailureIsThePlainError) {
  FakeSink sink(std::vector<Answer>(4), fail_with(ENOSPC));
  {
    CsvWriter writer(sink);
    ASSERT_TRUE(write_records(writer, records_).ok());
    const Result<void> r = writer.flush();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().render(), kDiskFull);
    EXPECT_EQ(r.error().form(), IoError::Form::Os);
  }
  EXPECT_EQ(sink.offered.size(), 6u);  // four chunks, the flush, one retry
  EXPECT_EQ(sink.received.size(), sink.offered[0].size() + sink.offered[1].size() +
                                      sink.offered[2].size() + sink.offered[3].size());
  EXPECT_EQ(sink.received, expected_.substr(0, sink.received.size()));
}

TEST_F(FailingSink, DestructorRetryDeliversTheRest) {
  // The second chunk fails once; the writer gives up, and its destructor
  // hands on the buffer it still holds.
  FakeSink sink({Answer{}, fail_with(EIO)});
  {
    CsvWriter writer(sink);
    const Result<void> r = write_records(writer, records_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().render(), as_record_error("Os { code: 5, kind: Uncategorized, message: "
                                                  "\"Input/output error\" }"));
  }
  ASSERT_EQ(sink.offered.size(), 3u);
  EXPECT_EQ(sink.received, sink.offered[0] + sink.offered[1]);
  EXPECT_EQ(sink.received, expected_.substr(0, sink.received.size()));
}

TEST_F(FailingSink, BytesTakenBeforeAFailureAreNotOfferedAgain) {
  // The first chunk: 100 bytes taken, then the disk is full.
  FakeSink sink({take_some(100), fail_with(ENOSPC), Answer{}});
  {
    CsvWriter writer(sink);
    ASSERT_FALSE(write_records(writer, records_).ok());
  }
  ASSERT_EQ(sink.offered.size(), 3u);
  EXPECT_EQ(sink.offered[2].size(), sink.offered[0].size() - 100);
  EXPECT_EQ(sink.received, sink.offered[0]);
  EXPECT_EQ(sink.received, expected_.substr(0, sink.received.size()));
}

TEST(CsvWriter, SinkTakingNothingIsWriteZero) {
  {
    FakeSink sink({}, zero());
    CsvWriter writer(sink);
    const Result<void> r = writer.write_record(std::string(9000, 'a'), "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().render(), as_record_error(kWriteZero));
  }
  {
    FakeSink sink({}, zero());
    CsvWriter writer(sink);
    ASSERT_TRUE(writer.write_record("lib", "x").ok());
    const Result<void> r = writer.flush();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().render(), kWriteZero);
  }
}

TEST(CsvWriter, InterruptedAndShortWritesAreContinued) {
  const std::vector<Record> records = many_records(600);
  const std::string expected = encode(records);
  ASSERT_GT(expected.size(), 2 * kCsvBufferSize);
  FakeSink sink({fail_with(EINTR), take_some(1), take_some(4000), fail_with(EINTR),
                 fail_with(EINTR), take_some(7), Answer{}, take_some(8191), fail_with(EINTR)});
  {
    CsvWriter writer(sink);
    ASSERT_TRUE(write_records(writer, records).ok());
    ASSERT_TRUE(writer.flush().ok());
  }
  EXPECT_EQ(sink.received, expected);
  // Each retry offers exactly what is still missing of its chunk.
  EXPECT_EQ(sink.offered[1], sink.offered[0]);
  EXPECT_EQ(sink.offered[2], sink.offered[0].substr(1));
  EXPECT_EQ(sink.offered[3], sink.offered[0].substr(4001));
}

TEST(CsvWriteError, RendersAsErrorOfIo) {
  EXPECT_EQ(CsvWriteError(IoError::os(ENOSPC)).render(),
            std::string("Error(Io(") + kDiskFull + "))");
  EXPECT_EQ(CsvWriteError(IoError::of_kind(IoErrorKind::WriteZero)).render(),
            "Error(Io(Kind(WriteZero)))");
}

}  // namespace
}  // namespace tipwell
