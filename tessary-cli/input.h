#pragma once
// Input of the commands: a named file, or standard input when the name is "-". Gzip data is
// inflated transparently whatever the name: zlib passes bytes that do not begin with the
// gzip magic through unchanged, so plain and compressed input take one path, and a
// compressed stream on standard input works as well as a ".gz" file.
//
// Not thread-safe; one reader per input.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessary-base/error.h"

namespace tessary::cli {

class InputFile {
 public:
  // Errors: "opening <name>" over the operating system's error; "<name> is a directory, not
  // a file" for a directory.
  static tessary::base::Result<InputFile> open(std::string_view name);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // The longest line read: a longer one is an error rather than a read that takes memory
  // without bound (a file without line feeds, say). Lines of the formats read this way (one
  // record each) are far shorter.
  static constexpr size_t kMaxLineBytes = size_t{16} << 20;

  // The next line without its line feed (and without a carriage return before it), or
  // nothing at the end of the input. A last line without a line feed is still a line.
  // Errors: "reading <name>" over the cause (a truncated or corrupt gzip stream included);
  // "<name>:<line>: the line is longer than 16 MiB, the longest a line may be" (the buffer then
  // holds at most that much).
  tessary::base::Result<std::optional<std::string>> next_line();

  // Everything not read yet, byte for byte.
  tessary::base::Result<std::string> read_all();

  // How the input is named in messages: the name as given, "<stdin>" for "-".
  const std::string& display_name() const { return display_name_; }
  // Bytes of the underlying file consumed so far (compressed bytes for gzip input), and the
  // file's size when it is a regular file; together they give the progress of a read.
  uint64_t consumed() const;
  std::optional<uint64_t> size() const { return size_; }

 private:
  InputFile(void* gz, std::string display_name, std::optional<uint64_t> size);
  // Refills the buffer; false at the end of the input.
  tessary::base::Result<bool> fill();
  tessary::base::Error read_error() const;

  void* gz_ = nullptr;  // gzFile, kept opaque so that users need not include zlib.h
  std::string display_name_;
  std::optional<uint64_t> size_;
  std::string buffer_;
  size_t pos_ = 0;  // first unread byte of buffer_
  bool eof_ = false;
  uint64_t lines_ = 0;  // lines handed out so far
};

}  // namespace tessary::cli
