#include "tessary-import/bibtex_reader.h"

#include <btparse.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>

#include "tessary-core/ascii_text.h"
#include "tessary-core/unicode.h"
#include "tessary-import/bibtex_segments.h"

// Not in btparse.h but exported by libbtparse: puts the lexer back at the top level. A file
// that ends inside a string leaves the lexer in its string mode, and the next file's parse
// would begin there.
extern "C" void initialize_lexer_state(void);

namespace tessary::import {
namespace {

// The name btparse puts in front of its messages; ours carry the caller's file name.
constexpr char kInputName[] = "input";

std::mutex& btparse_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

constexpr std::pair<const char*, const char*> kMonths[] = {
    {"jan", "January"},   {"feb", "February"}, {"mar", "March"},    {"apr", "April"},
    {"may", "May"},       {"jun", "June"},     {"jul", "July"},     {"aug", "August"},
    {"sep", "September"}, {"oct", "October"},  {"nov", "November"}, {"dec", "December"}};

void start_file() {
  static std::once_flag once;
  std::call_once(once, [] {
    bt_initialize();
    const btshort opts = BTO_CONVERT | BTO_EXPAND | BTO_PASTE | BTO_COLLAPSE;
    bt_set_stringopts(BTE_REGULAR, opts);
    bt_set_stringopts(BTE_MACRODEF, BTO_CONVERT | BTO_EXPAND | BTO_PASTE);
  });
  initialize_lexer_state();
  // Macros of an earlier file must not leak into this one.
  bt_delete_all_macros();
  for (const auto& [name, text] : kMonths) {
    bt_add_macro_text(const_cast<char*>(name), const_cast<char*>(text), nullptr, 0);
  }
}

// Points the C stream `stderr` at a growing buffer for as long as it lives.
class CapturedStderr {
 public:
  CapturedStderr() : saved_(stderr) {
    buffer_ = open_memstream(&data_, &size_);
    if (buffer_) stderr = buffer_;
  }
  ~CapturedStderr() {
    take();
    std::free(data_);
  }
  // What was written since the last call.
  std::string take() {
    if (!buffer_) return {};
    std::fflush(buffer_);
    std::string out(data_ + taken_, size_ - taken_);
    taken_ = size_;
    return out;
  }
  void restore() {
    if (!buffer_) return;
    stderr = saved_;
    std::fflush(buffer_);
    std::string rest(data_ + taken_, size_ - taken_);
    std::fclose(buffer_);
    buffer_ = nullptr;
    pending_ = std::move(rest);
  }
  std::string pending() { return std::move(pending_); }

 private:
  FILE* saved_;
  FILE* buffer_ = nullptr;
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t taken_ = 0;
  std::string pending_;
};

// In a parsing child: the capture whose unread messages must reach the parent when libbtparse
// calls exit(), and the descriptor they go to.
CapturedStderr* unflushed_messages = nullptr;
int last_words_fd = -1;

void flush_last_words() {
  if (!unflushed_messages || last_words_fd < 0) return;
  std::string tail = unflushed_messages->take();
  if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
  ssize_t ignored = ::write(last_words_fd, tail.data(), tail.size());
  (void)ignored;
  // The parent only needs the status; the exit handlers of the parent's own program (a test
  // runner's, a fuzzer's, a leak checker's) must not run a second time in this copy.
  ::_exit(3);
}

// The line numbers of a btparse message ("line 12", "lines 12-14", "started at line 3"),
// which count from the start of the segment it parsed, moved on by `offset` lines.
std::string shifted(const std::string& text, uint64_t offset) {
  if (offset == 0) return text;
  static const std::regex kNumber(R"((lines? )(\d+)(?:-(\d+))?)");
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), kNumber), end; it != end; ++it) {
    const std::smatch& m = *it;
    out.append(last, m[0].first);
    out += m[1].str() + std::to_string(std::strtoull(m[2].str().c_str(), nullptr, 10) + offset);
    if (m[3].matched) {
      out += "-" + std::to_string(std::strtoull(m[3].str().c_str(), nullptr, 10) + offset);
    }
    last = m[0].second;
  }
  out.append(last, text.cend());
  return out;
}

// btparse messages: "input, line 12, syntax error: ..." or "input, line 12, warning: ...",
// their lines counted from a segment that starts after `offset` lines of the file.
void collect(std::string_view messages, uint64_t offset, std::vector<BibProblem>& errors,
             std::vector<BibProblem>& warnings, bool entry_failed) {
  static const std::regex kLine(R"(^[^,]*, lines? (\d+)(?:-\d+)?, (.*)$)");
  size_t start = 0;
  bool reported_error = false;
  while (start < messages.size()) {
    size_t end = messages.find('\n', start);
    if (end == std::string_view::npos) end = messages.size();
    const std::string line(messages.substr(start, end - start));
    start = end + 1;
    std::smatch m;
    BibProblem p;
    std::string text = line;
    if (std::regex_match(line, m, kLine)) {
      p.line = std::strtoull(m[1].str().c_str(), nullptr, 10) + offset;
      text = m[2].str();
    }
    if (text.empty()) continue;
    const bool warning = text.starts_with("warning: ");
    if (warning) text.erase(0, 9);
    // Text between entries is how BibTeX files carry comments.
    if (text.find("junk seen at toplevel") != std::string::npos) continue;
    p.message = shifted(text, offset);
    if (warning && !entry_failed) {
      warnings.push_back(std::move(p));
    } else if (!reported_error) {
      // One failure makes btparse say several things; the first names the cause.
      errors.push_back(std::move(p));
      reported_error = true;
    }
  }
}

std::optional<BibProblem> check_text(std::string_view text) {
  uint64_t line = 1;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (piece.find('\0') != std::string_view::npos) {
      return BibProblem{line, "holds a NUL byte (not a text file)"};
    }
    if (!core::is_valid_utf8(piece)) {
      return BibProblem{line,
                        "not UTF-8 text (convert the file first, for example with "
                        "iconv -f latin1 -t utf-8)"};
    }
    start = end + 1;
    ++line;
  }
  return std::nullopt;
}

std::string lowered(const char* s) {
  return core::ascii_lower(s ? s : "");
}

std::string joined_part(const bt_name* name, bt_namepart part) {
  std::string out;
  for (int i = 0; i < name->part_len[part]; ++i) {
    if (!out.empty()) out += ' ';
    out += name->parts[part][i];
  }
  return out;
}

// libbtparse reads outside its buffers on a name with an empty part between commas
// ("Last, , First", "Last,,First") or a leading comma (", First"). Such a part is empty
// anyway, so the extra commas go; commas inside braces are left alone.
std::string tidy_commas(std::string_view name) {
  std::string out;
  int depth = 0;
  bool part_empty = true;  // nothing but white space since the start or the last comma
  for (char c : name) {
    if (c == '{') ++depth;
    if (c == '}' && depth > 0) --depth;
    if (depth == 0 && c == ',') {
      if (part_empty) continue;
      part_empty = true;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      part_empty = false;
    }
    out += c;
  }
  while (!out.empty() && (out.back() == ',' || out.back() == ' ')) out.pop_back();
  size_t start = 0;
  while (start < out.size() && out[start] == ' ') ++start;
  return out.substr(start);
}

std::vector<BibName> split_names(const std::string& list, uint64_t line) {
  std::vector<BibName> names;
  std::string copy = list;
  bt_stringlist* items =
      bt_split_list(copy.data(), const_cast<char*>("and"), const_cast<char*>(kInputName),
                    static_cast<int>(line), const_cast<char*>("name"));
  if (!items) return names;
  for (int i = 0; i < items->num_items; ++i) {
    if (!items->items[i]) continue;
    std::string item = tidy_commas(items->items[i]);
    if (item.empty() || item == "others") continue;
    bt_name* name =
        bt_split_name(item.data(), const_cast<char*>(kInputName), static_cast<int>(line), i);
    if (!name) continue;
    BibName n{joined_part(name, BTN_FIRST), joined_part(name, BTN_VON), joined_part(name, BTN_LAST),
              joined_part(name, BTN_JR)};
    bt_free_name(name);
    if (!n.first.empty() || !n.von.empty() || !n.last.empty() || !n.jr.empty()) {
      names.push_back(std::move(n));
    }
  }
  bt_free_list(items);
  return names;
}

}  // namespace

const std::string* BibEntry::field(std::string_view name) const {
  for (const BibField& f : fields) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

namespace {

// How messages name the entry of a segment: by its cite key, else by its "@" and type.
std::string entry_name(const BibSegment& segment, const std::string& key) {
  return key.empty() ? "entry @" + segment.type : "entry \"" + key + "\"";
}

// A regular entry that parsed, its lines counted from a segment `offset` lines into the file.
BibEntry entry_of(AST* entry, uint64_t offset) {
  BibEntry e;
  e.type = lowered(bt_entry_type(entry));
  const char* key = bt_entry_key(entry);
  e.key = key ? key : "";
  e.line = static_cast<uint64_t>(entry->line) + offset;
  char* name = nullptr;
  AST* field = nullptr;
  while ((field = bt_next_field(entry, field, &name)) != nullptr) {
    // The entry was post-processed with pasting, so its value is one string node whose
    // text the tree owns (bt_get_text would hand out a copy to free, or not).
    std::string value;
    bt_nodetype type;
    char* text = nullptr;
    for (AST* v = bt_next_value(field, nullptr, &type, &text); v != nullptr;
         v = bt_next_value(field, v, &type, &text)) {
      if (text) value += text;
    }
    e.fields.push_back(BibField{lowered(name), std::move(value)});
  }
  // Names keep the lines btparse counts, so its messages about them stay in the segment's.
  if (const std::string* a = e.field("author")) e.authors = split_names(*a, entry->line);
  if (const std::string* a = e.field("editor")) e.editors = split_names(*a, entry->line);
  return e;
}

// Parses the one entry of `segment` (its own stream, so that whatever state a broken entry
// leaves ends with it). An entry that does not parse becomes one error naming its key and
// line, with the parser's first complaint as the cause.
void parse_segment(std::string_view text, const BibSegment& segment, CapturedStderr& captured,
                   BibFile& file) {
  // fmemopen needs a buffer it may read to its end; a copy keeps the caller's text const.
  std::string buffer(text.substr(segment.begin, segment.end - segment.begin));
  const uint64_t offset = segment.line - 1;
  FILE* in = fmemopen(buffer.data(), buffer.size(), "r");
  if (!in) {
    file.errors.push_back(
        BibProblem{segment.line, std::string("cannot be read: ") + std::strerror(errno)});
    return;
  }
  initialize_lexer_state();
  std::vector<BibProblem> errors;
  std::string key = segment.key;
  for (;;) {
    boolean ok = 0;
    AST* entry = bt_parse_entry(in, const_cast<char*>(kInputName), 0, &ok);
    const std::string messages = captured.take();
    if (!entry) {
      collect(messages, offset, errors, file.warnings, !ok);
      // Only the end of the input returns nothing with success, and only that call resets
      // btparse's state; after a nothing that failed (very bad input) parsing goes on to it.
      if (ok) break;
      continue;
    }
    bool failed = !ok;
    if (const char* k = bt_entry_key(entry); k && *k) key = k;
    if (ok && bt_entry_metatype(entry) == BTE_REGULAR) {
      BibEntry e = entry_of(entry, offset);
      if (e.key.empty()) {
        errors.push_back(BibProblem{e.line, "@" + e.type + " entry without a cite key"});
        failed = true;
      } else {
        file.entries.push_back(std::move(e));
      }
    }
    if (!ok && messages.empty()) {
      errors.push_back(
          BibProblem{static_cast<uint64_t>(entry->line) + offset, "entry does not parse"});
    }
    collect(messages, offset, errors, file.warnings, failed && !ok);
    bt_free_ast(entry);
    // Name splitting warns about odd names (too many commas) on its own.
    collect(captured.take(), offset, errors, file.warnings, false);
  }
  std::fclose(in);
  if (errors.empty()) return;
  const BibProblem& cause = errors.front();
  std::string message = entry_name(segment, key) + " skipped: " + cause.message;
  if (cause.line != 0 && cause.line != segment.line) {
    message += " (line " + std::to_string(cause.line) + ")";
  }
  if (!segment.closed && segment.end < text.size()) {
    const auto lines = std::count(buffer.begin(), buffer.end(), '\n');
    message += "; its braces never close, so reading goes on at line " +
               std::to_string(segment.line + static_cast<uint64_t>(lines));
  }
  file.errors.push_back(BibProblem{segment.line, std::move(message)});
}

// The parse itself, with libbtparse in this process: the segments from `first` on, each
// result handed to `done(index, part)`. The @string segments before `first` are parsed
// again quietly (but not those in `killers`, which end the parser), so that their macros are
// defined as they would be in one pass over the file.
template <typename Done>
void parse_range(std::string_view text, const std::vector<BibSegment>& segments, size_t first,
                 const std::vector<size_t>& killers, Done&& done) {
  start_file();
  CapturedStderr captured;
  unflushed_messages = &captured;
  for (size_t i = 0; i < first; ++i) {
    if (segments[i].type != "string" ||
        std::find(killers.begin(), killers.end(), i) != killers.end()) {
      continue;
    }
    BibFile ignored;
    parse_segment(text, segments[i], captured, ignored);
  }
  for (size_t i = first; i < segments.size(); ++i) {
    BibFile part;
    parse_segment(text, segments[i], captured, part);
    done(i, std::move(part));
  }
  unflushed_messages = nullptr;
  captured.restore();
}

void append(BibFile& file, BibFile&& part) {
  for (BibEntry& e : part.entries) file.entries.push_back(std::move(e));
  for (BibProblem& p : part.errors) file.errors.push_back(std::move(p));
  for (BibProblem& p : part.warnings) file.warnings.push_back(std::move(p));
}

// BibFile through a pipe: counts and texts, each text as its length and its bytes.
class Packer {
 public:
  void number(uint64_t n) { out_.append(reinterpret_cast<const char*>(&n), sizeof n); }
  void text(std::string_view t) {
    number(t.size());
    out_.append(t);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

class Unpacker {
 public:
  explicit Unpacker(std::string_view in) : in_(in) {}
  bool number(uint64_t& n) {
    if (in_.size() < sizeof n) return false;
    std::memcpy(&n, in_.data(), sizeof n);
    in_.remove_prefix(sizeof n);
    return true;
  }
  bool text(std::string& t) {
    uint64_t n = 0;
    if (!number(n) || n > in_.size()) return false;
    t.assign(in_.substr(0, n));
    in_.remove_prefix(n);
    return true;
  }
  bool done() const { return in_.empty(); }

 private:
  std::string_view in_;
};

void pack_names(Packer& p, const std::vector<BibName>& names) {
  p.number(names.size());
  for (const BibName& n : names) {
    p.text(n.first);
    p.text(n.von);
    p.text(n.last);
    p.text(n.jr);
  }
}

bool unpack_names(Unpacker& u, std::vector<BibName>& names) {
  uint64_t count = 0;
  if (!u.number(count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    BibName n;
    if (!u.text(n.first) || !u.text(n.von) || !u.text(n.last) || !u.text(n.jr)) return false;
    names.push_back(std::move(n));
  }
  return true;
}

void pack_problems(Packer& p, const std::vector<BibProblem>& problems) {
  p.number(problems.size());
  for (const BibProblem& problem : problems) {
    p.number(problem.line);
    p.text(problem.message);
  }
}

bool unpack_problems(Unpacker& u, std::vector<BibProblem>& problems) {
  uint64_t count = 0;
  if (!u.number(count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    BibProblem problem;
    if (!u.number(problem.line) || !u.text(problem.message)) return false;
    problems.push_back(std::move(problem));
  }
  return true;
}

std::string encode(const BibFile& file) {
  Packer p;
  p.number(file.entries.size());
  for (const BibEntry& e : file.entries) {
    p.text(e.type);
    p.text(e.key);
    p.number(e.line);
    p.number(e.fields.size());
    for (const BibField& f : e.fields) {
      p.text(f.name);
      p.text(f.value);
    }
    pack_names(p, e.authors);
    pack_names(p, e.editors);
  }
  pack_problems(p, file.errors);
  pack_problems(p, file.warnings);
  return p.take();
}

std::optional<BibFile> decode(std::string_view bytes) {
  Unpacker u(bytes);
  BibFile file;
  uint64_t entries = 0;
  if (!u.number(entries)) return std::nullopt;
  for (uint64_t i = 0; i < entries; ++i) {
    BibEntry e;
    uint64_t fields = 0;
    if (!u.text(e.type) || !u.text(e.key) || !u.number(e.line) || !u.number(fields)) {
      return std::nullopt;
    }
    for (uint64_t f = 0; f < fields; ++f) {
      BibField field;
      if (!u.text(field.name) || !u.text(field.value)) return std::nullopt;
      e.fields.push_back(std::move(field));
    }
    if (!unpack_names(u, e.authors) || !unpack_names(u, e.editors)) return std::nullopt;
    file.entries.push_back(std::move(e));
  }
  if (!unpack_problems(u, file.errors) || !unpack_problems(u, file.warnings) || !u.done()) {
    return std::nullopt;
  }
  return file;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// The entry during which btparse stopped the process, from the last line it printed
// ("... fatal error: ..."), whose line numbers count from the segment's start.
BibProblem fatal_problem(const BibSegment& segment, const std::string& messages) {
  std::string message = entry_name(segment, segment.key) + " skipped: libbtparse gave up on it";
  std::string_view text = messages;
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const size_t last = text.rfind('\n');
  const std::string_view tail = last == std::string_view::npos ? text : text.substr(last + 1);
  if (!tail.empty()) message += " (" + shifted(std::string(tail), segment.line - 1) + ")";
  return BibProblem{segment.line, std::move(message)};
}

// What one parsing child sent back: the parts of the segments it finished, and whether it
// ended before the last one (then the next segment is the one that stopped it).
struct ChildRun {
  std::vector<BibFile> parts;
  bool stopped = false;
  std::string last_words;
};

// Parses the segments from `first` on in a forked child; nothing when no child can be
// started.
std::optional<ChildRun> parse_in_child(std::string_view text,
                                       const std::vector<BibSegment>& segments, size_t first,
                                       const std::vector<size_t>& killers) {
  // libbtparse ends the process (exit 1) on some malformed input it cannot recover from, so
  // it runs in a child that hands each segment's result back through a pipe as it is done;
  // its last words come through a second one.
  int data[2], words[2];
  if (::pipe(data) != 0) return std::nullopt;
  if (::pipe(words) != 0) {
    ::close(data[0]);
    ::close(data[1]);
    return std::nullopt;
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    for (int fd : {data[0], data[1], words[0], words[1]}) ::close(fd);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(data[0]);
    ::close(words[0]);
    last_words_fd = words[1];
    std::atexit(flush_last_words);
    bool sent = true;
    parse_range(text, segments, first, killers, [&](size_t, BibFile&& part) {
      const std::string encoded = encode(part);
      Packer frame;
      frame.text(encoded);
      sent = sent && write_all(data[1], frame.take());
    });
    ::_exit(sent ? 0 : 2);
  }
  ::close(data[1]);
  ::close(words[1]);
  const std::string frames = read_all(data[0]);
  ChildRun run;
  run.last_words = read_all(words[0]);
  ::close(data[0]);
  ::close(words[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  Unpacker u(frames);
  std::string encoded;
  while (!u.done() && u.text(encoded)) {
    std::optional<BibFile> part = decode(encoded);
    if (!part) break;
    run.parts.push_back(std::move(*part));
  }
  run.stopped = !(WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                first + run.parts.size() < segments.size();
  return run;
}

}  // namespace

BibFile read_bibtex(std::string_view text) {
  BibFile file;
  file.unreadable = check_text(text);
  if (file.unreadable || text.empty()) return file;

  const std::vector<BibSegment> segments = bibtex_segments(text);
  std::lock_guard lock(btparse_mutex());
  // Segments that stopped a child: each is skipped, and the next child starts after it.
  std::vector<size_t> killers;
  size_t next = 0;
  while (next < segments.size()) {
    std::optional<ChildRun> run = parse_in_child(text, segments, next, killers);
    if (!run) {
      parse_range(text, segments, next, killers,
                  [&](size_t, BibFile&& part) { append(file, std::move(part)); });
      break;
    }
    next += run->parts.size();
    for (BibFile& part : run->parts) append(file, std::move(part));
    if (run->stopped && next < segments.size()) {
      file.errors.push_back(fatal_problem(segments[next], run->last_words));
      killers.push_back(next);
      ++next;
    }
  }
  return file;
}

}  // namespace tessary::import
