/*
 * Tests the direct line reader by comparing it with the general parser. One test feeds lines the
 * direct reader must accept and expects the same record from both ways, the next feeds lines it
 * must answer with nothing, and the last damages good lines at random and checks every one it
 * still accepts. The general way is general(), which builds a JSON value and hands it to
 * parse_jsonl_value, and same_item() then judges the two results.
 */
#include "tessary-import/jsonl_direct.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessary::import {
namespace {

// The general way: a JSON value first, then its fields. The oracle of the direct reader.
std::optional<JsonlItem> general(std::string_view line) {
  // The final false turns exceptions off: text that does not parse comes back as a discarded
  // value, which the next line maps to nothing.
  nlohmann::json j = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  // This must stay parse_jsonl_value. parse_jsonl_line tries read_plain_jsonl_line first, so using
  // it here would compare the direct reader with itself.
  auto item = parse_jsonl_value(j);
  if (!item) return std::nullopt;
  return std::move(*item);
}

// Bit-for-bit equality of doubles, so that -0.0 and 0.0 differ and NaN equals itself.
bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Equal indexes mean both variants hold the same alternative, so once get_if succeeds on `a`,
// std::get on `b` cannot throw.
bool same_item(const JsonlItem& a, const JsonlItem& b) {
  if (a.index() != b.index()) return false;
  if (const auto* ia = std::get_if<IdeaLine>(&a)) {
    const auto& ib = std::get<IdeaLine>(b);
    // The three numbers are compared again by their bits because == on doubles takes -0.0 for 0.0,
    // which is just the difference a wrongly read "-0" would make.
    return ia->media_id == ib.media_id && ia->write == ib.write &&
           same_bits(ia->write.t_start, ib.write.t_start) &&
           same_bits(ia->write.t_end, ib.write.t_end) &&
           same_bits(ia->write.confidence, ib.write.confidence);
  }
  if (const auto* ma = std::get_if<core::MediaRecord>(&a)) {
    const auto& mb = std::get<core::MediaRecord>(b);
    // Presence of the duration is compared before its value, so both optionals are known to be
    // filled when they are dereferenced. Segments must be empty on both sides, as a line with
    // segments is not one for the direct reader.
    return ma->id == mb.id && ma->platform == mb.platform && ma->url == mb.url &&
           ma->kind == mb.kind && ma->duration_s.has_value() == mb.duration_s.has_value() &&
           (!ma->duration_s || same_bits(*ma->duration_s, *mb.duration_s)) &&
           ma->title == mb.title && ma->uploader == mb.uploader &&
           ma->upload_date == mb.upload_date && ma->native_language == mb.native_language &&
           ma->license == mb.license && ma->provenance == mb.provenance &&
           ma->extra_text == mb.extra_text && ma->segments.empty() && mb.segments.empty() &&
           ma->extra == mb.extra;
  }
  // Other alternatives compare by index alone. The direct reader returns only ideas and media, so
  // none of these tests relies on more.
  return true;
}

TEST(JsonlDirect, PlainLinesGiveTheRecordsOfTheGeneralParser) {
  // The large numbers sit at the edges of the integer types. 18446744073709551615 still fits
  // uint64_t and is read as an integer before it is rounded to a double, while
  // 99999999999999999999 does not fit and is read as a double at once. The int64_t limit is tried
  // the same way with -9223372036854775808 and the number one below it. 9007199254740993 is 2^53 +
  // 1, which no double holds exactly.
  const std::string lines[] = {
      R"({"type":"media","id":"debian:0ad","platform":"debian","url":"https://x/0ad","kind":"video","title":"0ad","uploader":"Debian Games Team","upload_date":"2026-11-15","native_language":"en","license":"unknown"})",
      R"({"type":"idea","media_id":"debian:0ad","statement":"Real-time strategy","quote":"0 A.D. (pronounced \"zero ey-dee\") is free","speaker":"Team","t_start":2755.76,"entities":["games","0ad"]})",
      R"({"type":"media","id":"a","platform":"p","url":"u","kind":"PDF","duration_s":null,"title":null,"provenance":"x","extra_text":"y"})",
      R"({"type":"media","id":"a","platform":"p","url":"u","duration_s":-0})",
      R"(  { "type" : "idea" , "media_id" : "m" ,	"entities" : [ "a" , "b" ] , "t_start" : 12 }  )",
      R"({"media_id":"m","type":"idea","entities":[],"speaker":null,"visual":"v","entity_context":"c","entity_type":"t"})",
      R"({"type":"idea","media_id":"m","statement":"caf\u00e9 \ud83d\ude00 \/ \\ \b\f\n\r\t \u0000 end"})",
      "{\"type\":\"idea\",\"media_id\":\"caf\xc3\xa9\",\"statement\":"
      "\"\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80\"}",
      R"({"type":"idea","media_id":"m","t_start":-0,"t_end":1e3,"confidence":1E-2})",
      R"({"type":"idea","media_id":"m","t_start":-3.25e+2,"t_end":0.1,"confidence":0})",
      R"({"type":"idea","media_id":"m","t_start":18446744073709551615,"t_end":99999999999999999999})",
      R"({"type":"idea","media_id":"m","t_start":-9223372036854775808,"t_end":9007199254740993})",
      R"({"type":"idea","media_id":"m","t_start":-9223372036854775809,"t_end":4.9e-324})",
      R"({"type":"idea","media_id":"","statement":"","kind":"k","channel":"c","source":"s","quote":""})",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::optional<JsonlItem> direct = read_plain_jsonl_line(line);
    std::optional<JsonlItem> oracle = general(line);
    // ASSERT ends the test here when either result is empty, since the comparison below
    // dereferences both.
    ASSERT_TRUE(direct);
    ASSERT_TRUE(oracle);
    EXPECT_TRUE(same_item(*direct, *oracle));
  }
}

// Lines that are bad, or that need more than the direct reader knows, go the general way,
// which keeps every message.
TEST(JsonlDirect, LeavesTheRestToTheGeneralParser) {
  const std::string lines[] = {
      R"({"type":"idea","media_id":"m","media_id":"n"})",
      R"({"type":"idea","media_id":"m","colour":"red"})",
      R"({"type":"idea","media_id":"m","statement":3})",
      R"({"type":"idea","media_id":"m","statement":null})",
      R"({"type":"idea","media_id":"m","t_start":null})",
      R"({"type":"idea","media_id":"m","t_start":"1"})",
      R"({"type":"idea","media_id":"m","entities":["a",1]})",
      R"({"type":"idea","media_id":"m","entities":"a"})",
      R"({"type":"idea","statement":"s"})",
      R"({"type":"media","id":"a","platform":"p","url":"u","segments":[{"text":"x"}]})",
      R"({"type":"media","id":"a","platform":"p","url":"u","extra":{"k":1}})",
      R"({"type":"media","id":"a","platform":"p","url":"u","extra":null})",
      R"({"type":"idea","media_id":"m","statement":"\ud800"})",
      R"({"type":"idea","media_id":"m","statement":"\udc00\ud800"})",
      R"({"type":"idea","media_id":"m","statement":"\ud800\u0041"})",
      R"({"type":"idea","media_id":"m","statement":"\x"})",
      R"({"type":"idea","media_id":"m","statement":"\u12"})",
      "{\"type\":\"idea\",\"media_id\":\"m\",\"statement\":\"\xff\"}",
      "{\"type\":\"idea\",\"media_id\":\"m\",\"statement\":\"\xc3\"}",
      "{\"type\":\"idea\",\"media_id\":\"m\",\"statement\":\"a\tb\"}",
      R"({"type":"idea","media_id":"m","t_start":1e400})",
      R"({"type":"idea","media_id":"m","t_start":01})",
      R"({"type":"idea","media_id":"m","t_start":1.})",
      R"({"type":"idea","media_id":"m","t_start":.5})",
      R"({"type":"idea","media_id":"m","t_start":+1})",
      R"({"type":"idea","media_id":"m",})",
      R"({"type":"idea","media_id":"m"} x)",
      R"({"type":"idea","media_id":"m")",
      R"({"type":"work","id":"w"})",
      R"({"type":3})",
      R"({"id":"x"})",
      R"([1,2])",
      "\xef\xbb\xbf{\"type\":\"idea\",\"media_id\":\"m\"}",
      R"({"type":"idea","media_id":"m","speaker":true})",
      R"({"type":"idea","media_id":"m","entities":[["a"]]})",
      R"({"typ\u0065":"idea","media_id":"m"})",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(read_plain_jsonl_line(line));
  }
}

// Damaged copies of good lines: whenever the direct reader takes one, the general parser
// must take it too and give the same record.
TEST(JsonlDirect, DamagedLinesNeverReadDifferently) {
  const std::string seeds[] = {
      R"({"type":"idea","media_id":"m:1","statement":"A \"b\" \u00e9","quote":"q","speaker":null,"t_start":12.5,"t_end":-0,"entities":["x","y"]})",
      R"({"type":"media","id":"m:1","platform":"p","url":"https://x/1","kind":"video","duration_s":10,"title":"t","license":null})",
  };
  // Besides JSON punctuation and number characters there are bytes that test the string checks:
  // \x01 is a control character, \xc3 followed by \xa9 is a valid pair but either alone is not,
  // and \xff never occurs in UTF-8.
  const char alphabet[] = {'"', '\\', ',',    '{',    '}',    '[',    ']',   ':',
                           '0', '9',  'e',    '-',    '.',    ' ',    'u',   'n',
                           'a', 'd',  '\x01', '\xc3', '\xa9', '\x80', '\xff'};
  // The fixed seed gives the same damaged lines on each run, so a failure can be repeated.
  std::mt19937 rng(20261220);
  size_t taken = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string line = seeds[round % 2];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // The line cannot become empty, which would make this a remainder by zero: both seeds are
      // far longer than the three characters that can be erased at most.
      const size_t at = rng() % line.size();
      const char c = alphabet[rng() % sizeof alphabet];
      switch (rng() % 3) {
        case 0:
          line[at] = c;
          break;
        case 1:
          line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), c);
          break;
        default:
          line.erase(at, 1);
          break;
      }
    }
    std::optional<JsonlItem> direct = read_plain_jsonl_line(line);
    // Giving nothing is always a permitted answer, as the caller then parses the general way. Only
    // accepted lines can be wrong.
    if (!direct) continue;
    ++taken;
    SCOPED_TRACE(line);
    std::optional<JsonlItem> oracle = general(line);
    ASSERT_TRUE(oracle);
    EXPECT_TRUE(same_item(*direct, *oracle));
  }
  // Without this bound a reader that refused every line would pass the test without a single
  // comparison.
  EXPECT_GT(taken, 100u);  // the damage leaves many lines good
}

}  // namespace
}  // namespace tessary::import
