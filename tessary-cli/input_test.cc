/*
 * Checks the input reader against real files in a temporary directory that each test creates and
 * removes. Most tests write the same bytes once plain and once through zlib and expect equal
 * results, so the two paths cannot drift apart. The others cover failures (a cut stream, a missing
 * file, a directory, an overlong line) by comparing the outermost error message, and the byte
 * counts used for progress.
 */
#include "tessary-cli/input.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessary::cli {
namespace {

namespace fs = std::filesystem;

class InputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp() replaces the X characters in place with the name it made.
    char pattern[] = "/tmp/tessary-input-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write_plain(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path write_gzip(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    gzFile gz = gzopen(p.c_str(), "wb");
    EXPECT_NE(gz, nullptr);
    EXPECT_EQ(gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size())),
              static_cast<int>(bytes.size()));
    // Closing writes out the rest of the compressed data and the gzip trailer, so it has to come
    // before the file is read or cut.
    gzclose(gz);
    return p;
  }
  void truncate_to(const fs::path& p, uintmax_t size) { fs::resize_file(p, size); }

  static std::vector<std::string> lines_of(const fs::path& p) {
    auto input = InputFile::open(p.string());
    EXPECT_TRUE(input.has_value()) << input.error().debug_string();
    std::vector<std::string> lines;
    for (;;) {
      auto line = input->next_line();
      EXPECT_TRUE(line.has_value()) << line.error().debug_string();
      // Stops on a read error and at the end of the input; a blank line is a present but empty
      // string, so it does not end the loop.
      if (!line || !*line) break;
      lines.push_back(**line);
    }
    return lines;
  }

  fs::path dir_;
};

TEST_F(InputFileTest, SplitsLinesOfPlainAndGzipInputAlike) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},  // a last line without a line feed
      {"a\r\nb\r\n", {"a", "b"}},
      {"\n\n", {"", ""}},
      {"a\rb\n", {"a\rb"}},  // a carriage return inside a line stays
  };
  // Numbers the files so that each case gets names of its own.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    ++n;
    EXPECT_EQ(lines_of(write_plain("p" + std::to_string(n), c.bytes)), c.lines);
    // The name does not decide: gzip is recognised by its content.
    EXPECT_EQ(lines_of(write_gzip("g" + std::to_string(n), c.bytes)), c.lines);
  }
}

TEST_F(InputFileTest, LinesLongerThanTheReadBuffer) {
  // Nearly twelve read chunks of 262144 bytes, so one line needs many refills. The short line
  // before it makes the long one start at offset 6, which checks that the search resumes correctly
  // once the unread bytes move to the front.
  const std::string long_line(3'000'000, 'x');
  const std::string text = "short\n" + long_line + "\n" + long_line + "y";
  const std::vector<std::string> expected = {"short", long_line, long_line + "y"};
  EXPECT_EQ(lines_of(write_plain("long.jsonl", text)), expected);
  EXPECT_EQ(lines_of(write_gzip("long.jsonl.gz", text)), expected);
}

TEST_F(InputFileTest, ReadAllKeepsEveryByte) {
  std::string bytes;
  // Covers NUL, line feed and carriage return too, which line reading would split on or strip.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  bytes += "\r\n\r\n";
  for (const fs::path& p : {write_plain("raw", bytes), write_gzip("raw.gz", bytes)}) {
    auto input = InputFile::open(p.string());
    ASSERT_TRUE(input.has_value());
    auto all = input->read_all();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, bytes);
  }
}

TEST_F(InputFileTest, TruncatedGzipIsAnError) {
  std::string text;
  // The multiplication scatters the numbers (0, 7919, 5831, 3743, ...), so the text compresses
  // less well than a plain count would.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + "\n";
  const fs::path p = write_gzip("cut.gz", text);
  // The gzip header survives in the first half, so opening succeeds and the fault shows only while
  // reading.
  truncate_to(p, fs::file_size(p) / 2);
  auto input = InputFile::open(p.string());
  ASSERT_TRUE(input.has_value());
  auto all = input->read_all();
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().message(), "reading " + p.string());
}

TEST_F(InputFileTest, OpenErrorsNameTheFile) {
  const fs::path missing = dir_ / "missing.jsonl";
  auto input = InputFile::open(missing.string());
  ASSERT_FALSE(input.has_value());
  EXPECT_EQ(input.error().message(), "opening " + missing.string());
  ASSERT_EQ(input.error().causes().size(), 1u);

  auto dir = InputFile::open(dir_.string());
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().message(), dir_.string() + " is a directory, not a file");
}

TEST_F(InputFileTest, ReportsSizeAndConsumedBytesForProgress) {
  const fs::path p = write_plain("sized", "one\ntwo\n");
  auto input = InputFile::open(p.string());
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(input->size(), 8u);
  EXPECT_EQ(input->display_name(), p.string());
  // The loop condition ends on an error, the break on the end of the input.
  while (auto line = input->next_line()) {
    if (!*line) break;
  }
  EXPECT_EQ(input->consumed(), 8u);
}

// A line longer than the limit is an error naming its line, read with a bounded buffer; the
// lines before it are read as usual, and one just at the limit is still a line.
TEST_F(InputFileTest, LineLongerThanTheLimitIsAnErrorNamingItsLine) {
  const std::string at_limit(InputFile::kMaxLineBytes, 'a');
  const std::string first = "{\"type\":\"media\"}\n";
  for (const bool with_line_feed : {true, false}) {
    SCOPED_TRACE(with_line_feed ? "line feed after it" : "no line feed at all");
    // The third line is 16777217 bytes, one over the limit. That is not enough for the check made
    // between refills, so the two runs reach the check after a line feed and the one at the end of
    // the input.
    std::string bytes = first + at_limit + "\n" + at_limit + "b";
    if (with_line_feed) bytes += "\n";
    const fs::path p = write_plain("long.jsonl", bytes);
    auto input = InputFile::open(p.string());
    ASSERT_TRUE(input);
    EXPECT_EQ(**input->next_line(), first.substr(0, first.size() - 1));
    EXPECT_EQ((*input->next_line())->size(), at_limit.size());
    auto too_long = input->next_line();
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message(),
              p.string() + ":3: the line is longer than 16 MiB, the longest a line may be");
  }
}

}  // namespace
}  // namespace tessary::cli
