#include "tessary-import/jsonl_direct.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "ostrune/record_codec.h"
#include "tessary-import/jsonl_record_fields.h"

namespace tessary::import {
namespace {

// One member's value as found in the line; texts are decoded only when a field takes them.
struct Token {
  enum class Kind : uint8_t { String, Number, Null, True, False, StringArray };
  Kind kind = Kind::Null;
  std::string_view raw;  // a string's bytes between the quotes; an array's between brackets
  bool escaped = false;  // a string holding backslash escapes
  double number = 0.0;
};

struct Member {
  std::string_view key;
  Token value;
};

// More members than any record has fields: such a line is left to the general parser.
constexpr size_t kMaxMembers = 24;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // The members of the one object the text holds, or false for anything this reader leaves
  // to the general parser.
  bool object(Member* members, size_t& count) {
    count = 0;
    skip_space();
    if (!eat('{')) return false;
    skip_space();
    if (eat('}')) return at_end();
    for (;;) {
      if (count == kMaxMembers) return false;
      Member& m = members[count++];
      Token key;
      if (!eat('"') || !string(key) || key.escaped) return false;
      m.key = key.raw;
      skip_space();
      if (!eat(':')) return false;
      skip_space();
      if (!value(m.value)) return false;
      skip_space();
      if (eat(',')) {
        skip_space();
        continue;
      }
      if (eat('}')) return at_end();
      return false;
    }
  }

  // The strings of an array scanned before: calls `f` with each element's token.
  template <typename F>
  static bool each_string(std::string_view raw, F&& f) {
    Scanner s(raw);
    s.skip_space();
    if (s.p_ == s.end_) return true;
    for (;;) {
      Token t;
      if (!s.eat('"') || !s.string(t)) return false;
      f(t);
      s.skip_space();
      if (s.p_ == s.end_) return true;
      if (!s.eat(',')) return false;
      s.skip_space();
    }
  }

 private:
  void skip_space() {
    while (p_ < end_ && is_space(*p_)) ++p_;
  }
  bool eat(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool at_end() {
    skip_space();
    return p_ == end_;
  }
  bool word(const char* w) {
    const size_t n = std::strlen(w);
    if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
    p_ += n;
    return true;
  }

  // After the opening quote: the bytes up to the closing one. Escapes are checked here for
  // their form only; control characters and bytes that are not UTF-8 are refused.
  bool string(Token& t) {
    t.kind = Token::Kind::String;
    const char* start = p_;
    bool ascii = true;
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        t.raw = std::string_view(start, static_cast<size_t>(p_ - start));
        ++p_;
        return ascii || tessary::base::is_valid_utf8(t.raw);
      }
      if (c < 0x20) return false;
      if (c >= 0x80) ascii = false;
      if (c == '\\') {
        t.escaped = true;
        if (++p_ == end_) return false;
        if (*p_ == 'u') {
          if (end_ - p_ < 5) return false;
          for (int i = 1; i <= 4; ++i) {
            if (hex_digit(p_[i]) < 0) return false;
          }
          p_ += 4;
        } else if (std::strchr("\"\\/bfnrt", *p_) == nullptr || *p_ == '\0') {
          return false;
        }
      }
      ++p_;
    }
    return false;
  }

  // A JSON number in its strict grammar; integers are read as integers first, as the general
  // parser does, so that "-0" is zero and a long integer rounds the same way.
  bool number(Token& t) {
    t.kind = Token::Kind::Number;
    const char* start = p_;
    bool integral = true;
    eat('-');
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return false;
    }
    if (eat('.')) {
      integral = false;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (!eat('+')) eat('-');
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (integral) {
      if (*start == '-') {
        int64_t i = 0;
        if (std::from_chars(start, p_, i).ec == std::errc()) {
          t.number = static_cast<double>(i);
          return true;
        }
      } else {
        uint64_t u = 0;
        if (std::from_chars(start, p_, u).ec == std::errc()) {
          t.number = static_cast<double>(u);
          return true;
        }
      }
    }
    return std::from_chars(start, p_, t.number).ec == std::errc();
  }

  bool value(Token& t) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        ++p_;
        return string(t);
      case 'n':
        t.kind = Token::Kind::Null;
        return word("null");
      case 't':
        t.kind = Token::Kind::True;
        return word("true");
      case 'f':
        t.kind = Token::Kind::False;
        return word("false");
      case '[': {
        ++p_;
        t.kind = Token::Kind::StringArray;
        const char* start = p_;
        skip_space();
        if (eat(']')) {
          t.raw = std::string_view(start, 0);
          return true;
        }
        for (;;) {
          Token element;
          if (!eat('"') || !string(element)) return false;
          skip_space();
          if (eat(',')) {
            skip_space();
            continue;
          }
          if (p_ < end_ && *p_ == ']') {
            t.raw = std::string_view(start, static_cast<size_t>(p_ - start));
            ++p_;
            return true;
          }
          return false;
        }
      }
      default:
        return number(t);
    }
  }

  const char* p_;
  const char* end_;
};

// The text of a string token, escapes decoded; false for a lone or reversed surrogate.
bool decode(const Token& t, std::string& out) {
  if (!t.escaped) {
    out.assign(t.raw);
    return true;
  }
  out.clear();
  out.reserve(t.raw.size());
  const char* p = t.raw.data();
  const char* end = p + t.raw.size();
  auto hex4 = [](const char* h) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v * 16 + static_cast<uint32_t>(hex_digit(h[i]));
    return v;
  };
  while (p < end) {
    if (*p != '\\') {
      const char* run = p;
      while (p < end && *p != '\\') ++p;
      out.append(run, static_cast<size_t>(p - run));
      continue;
    }
    ++p;  // the scanner saw a complete escape here
    switch (*p) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        uint32_t cp = hex4(p + 1);
        p += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end - p < 7 || p[1] != '\\' || p[2] != 'u') return false;
          const uint32_t low = hex4(p + 3);
          if (low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          p += 6;
        }
        append_utf8(out, cp);
        break;
      }
      default:  // '"', '\\', '/'
        out += *p;
        break;
    }
    ++p;
  }
  return true;
}

// Takes the members of one object into a record's fields, each at most once; false on
// anything the general parser would refuse or treat otherwise.
class Taker {
 public:
  Taker(const Member* members, size_t count) : members_(members), count_(count) {}

  // The member named `key`, marked as taken; nullptr when absent (or taken twice).
  const Token* find(std::string_view key) {
    const Token* found = nullptr;
    for (size_t i = 0; i < count_; ++i) {
      if (members_[i].key != key) continue;
      if (found != nullptr) return duplicate();
      found = &members_[i].value;
      taken_ |= uint32_t{1} << i;
    }
    return found;
  }

  bool string(std::string_view key, std::string& out, bool required = false) {
    const Token* t = find(key);
    if (t == nullptr) return !required && ok_;
    return t->kind == Token::Kind::String && decode(*t, out);
  }
  bool string_or_null(std::string_view key, std::optional<std::string>& out) {
    const Token* t = find(key);
    if (t == nullptr || t->kind == Token::Kind::Null) return ok_;
    if (t->kind != Token::Kind::String) return false;
    return decode(*t, out.emplace());
  }
  bool number(std::string_view key, double& out) {
    const Token* t = find(key);
    if (t == nullptr) return ok_;
    if (t->kind != Token::Kind::Number) return false;
    out = t->number;
    return true;
  }
  bool number_or_null(std::string_view key, std::optional<double>& out) {
    const Token* t = find(key);
    if (t == nullptr || t->kind == Token::Kind::Null) return ok_;
    if (t->kind != Token::Kind::Number) return false;
    out = t->number;
    return true;
  }
  bool strings(std::string_view key, std::vector<std::string>& out) {
    const Token* t = find(key);
    if (t == nullptr) return ok_;
    if (t->kind != Token::Kind::StringArray) return false;
    bool decoded = true;
    const bool scanned = Scanner::each_string(t->raw, [&](const Token& element) {
      decoded = decoded && decode(element, out.emplace_back());
    });
    return scanned && decoded;
  }
  // Whether every member was taken by exactly one field.
  bool all_taken() const {
    return ok_ && taken_ == (count_ == 32 ? ~uint32_t{0} : (uint32_t{1} << count_) - 1);
  }

 private:
  const Token* duplicate() {
    ok_ = false;
    return nullptr;
  }

  const Member* members_;
  size_t count_;
  uint32_t taken_ = 0;
  bool ok_ = true;
};

std::optional<JsonlItem> take_media(Taker& f) {
  core::MediaRecord r;
  std::string kind;
  const bool ok = read_media_fields(f, r, kind) && f.all_taken();
  if (!ok) return std::nullopt;
  r.kind = core::media_kind_from_str_or_av(kind);
  return JsonlItem(std::move(r));
}

std::optional<JsonlItem> take_idea(Taker& f) {
  IdeaLine line;
  const bool ok = read_idea_fields(f, line) && f.all_taken();
  if (!ok) return std::nullopt;
  return JsonlItem(std::move(line));
}

}  // namespace

std::optional<JsonlItem> read_plain_jsonl_line(std::string_view line) {
  Member members[kMaxMembers];
  size_t count = 0;
  if (!Scanner(line).object(members, count)) return std::nullopt;
  Taker f(members, count);
  std::string type;
  if (!f.string("type", type, true)) return std::nullopt;
  if (type == "idea") return take_idea(f);
  if (type == "media") return take_media(f);
  return std::nullopt;
}

}  // namespace tessary::import
