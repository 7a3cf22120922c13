/*
 * Turns the text a user typed into a ParsedQuery in one pass from left to right. A cursor, at_,
 * moves over the text: each round skips white space, and the next character decides whether a
 * phrase, an exclusion or a term is read. The helper that reads the piece leaves the cursor just
 * behind what it took, which is what moves the loop on. Results gather in one ParsedQuery that is
 * moved out at the end, so a Parser serves a single parse. The first filter that cannot be read
 * ends the parse with a message, and the pieces read before it are dropped.
 */
#include "tessary-search/query_syntax.h"

#include <cctype>

namespace tessary::search {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Shown in the message for an unknown filter; keep it in step with the names that term() compares.
constexpr std::string_view kFilterList = "speaker: kind: source: work: tag: lang: from: to:";

// YYYY, YYYY-MM or YYYY-MM-DD, a day that exists.
bool is_date(std::string_view d) {
  auto digits = [&](size_t at, size_t n) {
    for (size_t i = at; i < at + n; ++i) {
      if (i >= d.size() || !std::isdigit(static_cast<unsigned char>(d[i]))) return false;
    }
    return true;
  };
  // std::stoi throws on text without digits, so digits() must have accepted the same range first.
  auto number = [&](size_t at, size_t n) { return std::stoi(std::string(d.substr(at, n))); };
  if (d.size() != 4 && d.size() != 7 && d.size() != 10) return false;
  if (!digits(0, 4)) return false;
  if (d.size() == 4) return true;
  if (d[4] != '-' || !digits(5, 2)) return false;
  const int month = number(5, 2);
  if (month < 1 || month > 12) return false;
  if (d.size() == 7) return true;
  if (d[7] != '-' || !digits(8, 2)) return false;
  const int year = number(0, 4), day = number(8, 2);
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // For 2023-02-29 the year is no leap year, so last is 28 and the day is refused; for 2024-02-29
  // the table's 29 stands.
  const int last = month == 2 && !leap ? 28 : kDays[month - 1];
  return day >= 1 && day <= last;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  tessary::base::Result<ParsedQuery> parse() {
    while (true) {
      while (at_ < text_.size() && is_space(text_[at_])) ++at_;
      if (at_ == text_.size()) return std::move(out_);
      const char c = text_[at_];
      if (c == '"') {
        // A quote opens a phrase only where a piece begins: ab"c d" gives the words ab"c and d".
        out_.phrases.push_back(quoted());
      } else if (c == '-' && at_ + 1 < text_.size() && !is_space(text_[at_ + 1])) {
        // What follows the dash is not read as a filter, so -kind:pdf excludes the text kind:pdf.
        // A dash before white space or at the end goes to term() and becomes a word.
        ++at_;
        out_.excluded.push_back(text_[at_] == '"' ? quoted() : word());
      } else {
        TRY(term());
      }
    }
  }

 private:
  // The text up to the closing quote (or the end), the quotes dropped.
  std::string quoted() {
    ++at_;  // the opening quote
    const size_t end = text_.find('"', at_);
    // Without a closing quote the count is npos, for which substr takes the rest of the text.
    std::string inner(text_.substr(at_, end == std::string_view::npos ? end : end - at_));
    at_ = end == std::string_view::npos ? text_.size() : end + 1;
    return inner;
  }
  std::string word() {
    const size_t begin = at_;
    while (at_ < text_.size() && !is_space(text_[at_])) ++at_;
    return std::string(text_.substr(begin, at_ - begin));
  }

  // A free word or a filter.
  tessary::base::Status term() {
    // The name is scanned with a cursor of its own, so at_ still stands at the start when the
    // piece turns out to be a word.
    size_t name_end = at_;
    while (name_end < text_.size() && std::isalpha(static_cast<unsigned char>(text_[name_end])))
      ++name_end;
    // At least one letter must stand right before the colon: 10:30 has none and stays a word.
    const bool named = name_end > at_ && name_end < text_.size() && text_[name_end] == ':';
    // "https://..." and other addresses stay words.
    if (!named || text_.substr(name_end + 1, 2) == "//") {
      out_.words.push_back(word());
      return {};
    }
    const std::string name = lower_ascii(text_.substr(at_, name_end - at_));
    // The value starts right after the colon. In "speaker: ada" word() stops at once on the space,
    // so the value is empty and is refused below.
    at_ = name_end + 1;
    std::string value;
    if (at_ < text_.size() && text_[at_] == '"') {
      value = quoted();
    } else {
      value = word();
    }
    if (name != "speaker" && name != "kind" && name != "source" && name != "work" &&
        name != "tag" && name != "lang" && name != "from" && name != "to") {
      return tessary::base::fail("unknown filter \"" + name + ":\"; the filters are " +
                                 std::string(kFilterList));
    }
    // This also refuses a quoted value of nothing but white space.
    if (value.find_first_not_of(" \t\n\r\f\v") == std::string::npos) {
      return tessary::base::fail(name + ": needs a value, as in " + name + ":" + example(name));
    }
    if (name == "speaker") {
      out_.speakers.push_back(std::move(value));
    } else if (name == "kind") {
      // The kind names and their aliases ("pdf", "mp4", "3d", ...); anything else is a typo.
      if (lower_ascii(value) == "work") {
        out_.kind_work = true;
        return {};
      }
      const core::MediaKind kind = core::media_kind_from_str_or_av(value);
      // Av is also what comes back for a name that is not known, so it counts as a kind only when
      // the user typed av itself.
      if (kind != core::MediaKind::Av || lower_ascii(value) == "av") {
        out_.kinds.push_back(kind);
        return {};
      }
      std::string names;
      for (const core::MediaKind k : core::kAllMediaKinds) {
        names += names.empty() ? "" : ", ";
        names += core::media_kind_name(k);
      }
      return tessary::base::fail("kind: wants one of " + names + ", work, not \"" + value + "\"");
    } else if (name == "source") {
      out_.sources.push_back(std::move(value));
    } else if (name == "work") {
      out_.works.push_back(std::move(value));
    } else if (name == "tag") {
      out_.tags.push_back(std::move(value));
    } else if (name == "lang") {
      out_.languages.push_back(lower_ascii(value));
    } else {
      // A second from: or to: replaces the first, while the list filters above add up.
      if (!is_date(value)) {
        return tessary::base::fail(name + ": wants a date as YYYY, YYYY-MM or YYYY-MM-DD, not \"" +
                                   value + "\"");
      }
      (name == "from" ? out_.from : out_.to) = std::move(value);
    }
    return {};
  }

  static std::string example(std::string_view name) {
    if (name == "kind") return "document";
    if (name == "from" || name == "to") return "2024-05";
    if (name == "lang") return "en";
    if (name == "speaker") return "\"Ada Smith\"";
    return "word";
  }

  // A view of the caller's text, which must outlive the parser; the strings in out_ are copies.
  std::string_view text_;
  size_t at_ = 0;
  ParsedQuery out_;
};

}  // namespace

tessary::base::Result<ParsedQuery> parse_query(std::string_view text) {
  return Parser(text).parse();
}

ParsedQuery plain_words(std::string_view text) {
  ParsedQuery q;
  q.words.emplace_back(text);
  q.plain_words = true;
  return q;
}

}  // namespace tessary::search
