/*
 * Runs JsonFields over parsed JSON. A table gives every case its own reader over one shared object
 * and checks the problem it keeps; the read targets are compared afterwards, since later failing
 * reads must leave earlier results alone. The second test covers what a reader does after a
 * problem and how it tracks unread members.
 */
#include "tessary-core/json_fields.h"

#include <gtest/gtest.h>

#include <functional>

namespace tessary::core {
namespace {

using Json = nlohmann::json;
using Kind = FieldProblem::Kind;

// Every read against members of every JSON type: what it takes, and what problem it names.
TEST(JsonFields, ReadsEachTypeAndNamesTheFirstProblem) {
  // The parser stores 300 as unsigned and -3 as signed, so u and i take different branches of
  // integer_or_null, and 2.5 takes neither.
  const Json object = Json::parse(R"({"s":"text","n":2.5,"i":-3,"u":300,"b":true,"z":null,
      "list":["a","b"],"mixed":["a",1],"map":{"k":"v"},"badmap":{"k":1}})");
  struct Case {
    const char* label;
    std::function<void(JsonFields&)> read;
    std::optional<Kind> problem;
    std::string_view expected;
  };
  std::string s;
  std::optional<std::string> os;
  double d = 0;
  std::optional<double> od;
  bool b = false;
  // The old entry must be gone after the read, which shows that strings clears its target before
  // filling it.
  std::vector<std::string> list{"old"};
  std::map<std::string, std::string> map;
  // Reading mixed pushes "a" before it meets 1, so sharing list would spoil the result checked at
  // the end.
  std::vector<std::string> other_list;  // the failing reads' targets
  std::map<std::string, std::string> other_map;
  // Eight bits put both range ends within reach: 300 exceeds 255, and -3 lies below 0.
  std::optional<uint8_t> small;
  std::optional<int64_t> wide;
  const Case cases[] = {
      {"string", [&](JsonFields& f) { f.string("s", s, Presence::Required); }, {}, ""},
      {"absent optional string", [&](JsonFields& f) { f.string("x", s); }, {}, ""},
      {"absent required string", [&](JsonFields& f) { f.string("x", s, Presence::Required); },
       Kind::Missing, ""},
      {"number as string", [&](JsonFields& f) { f.string("n", s); }, Kind::WrongType, "a string"},
      {"null as string", [&](JsonFields& f) { f.string("z", s); }, Kind::WrongType, "a string"},
      {"null as string or null", [&](JsonFields& f) { f.string_or_null("z", os); }, {}, ""},
      {"bool as string or null", [&](JsonFields& f) { f.string_or_null("b", os); }, Kind::WrongType,
       "a string or null"},
      {"number", [&](JsonFields& f) { f.number("i", d); }, {}, ""},
      {"string as number", [&](JsonFields& f) { f.number("s", d); }, Kind::WrongType, "a number"},
      {"null as number or null", [&](JsonFields& f) { f.number_or_null("z", od); }, {}, ""},
      {"flag", [&](JsonFields& f) { f.flag("b", b); }, {}, ""},
      {"number as flag", [&](JsonFields& f) { f.flag("n", b); }, Kind::WrongType, "a boolean"},
      {"strings", [&](JsonFields& f) { f.strings("list", list); }, {}, ""},
      {"mixed strings", [&](JsonFields& f) { f.strings("mixed", other_list); }, Kind::WrongType,
       "an array of strings"},
      {"map", [&](JsonFields& f) { f.string_map("map", map); }, {}, ""},
      {"map of numbers", [&](JsonFields& f) { f.string_map("badmap", other_map); }, Kind::WrongType,
       "an object of strings"},
      {"integer", [&](JsonFields& f) { f.integer_or_null("i", wide); }, {}, ""},
      {"integer too large", [&](JsonFields& f) { f.integer_or_null("u", small); }, Kind::OutOfRange,
       ""},
      {"negative into unsigned", [&](JsonFields& f) { f.integer_or_null("i", small); },
       Kind::OutOfRange, ""},
      {"fraction as integer", [&](JsonFields& f) { f.integer_or_null("n", wide); }, Kind::WrongType,
       "an integer or null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A reader ignores reads after its first problem, so one shared by the cases would let a
    // failure mask the next.
    JsonFields f(object);
    c.read(f);
    // Fatal on a mismatch, because the checks below dereference problem().
    ASSERT_EQ(f.problem().has_value(), c.problem.has_value());
    if (!c.problem) continue;
    EXPECT_EQ(f.problem()->kind, *c.problem);
    EXPECT_EQ(f.problem()->expected, c.expected);
  }
  EXPECT_EQ(s, "text");
  EXPECT_EQ(d, -3.0);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(map.at("k"), "v");
  EXPECT_EQ(wide, -3);
}

// After the first problem nothing more is read, and the members never asked for are found in
// the object's order.
TEST(JsonFields, StopsAtTheFirstProblemAndFindsUnreadMembers) {
  const Json object = Json::parse(R"({"a":1,"b":"x","c":"y","d":"z"})");
  JsonFields f(object);
  std::string b, c;
  f.string("a", b);
  f.string("b", b);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.problem()->key, "a");
  // Compares addresses: found points into object itself, so object has to outlive any use of the
  // problem.
  EXPECT_EQ(f.problem()->found, &object["a"]);
  EXPECT_TRUE(b.empty());
  EXPECT_FALSE(f.has("c"));

  JsonFields g(object);
  g.string("b", b);
  g.string("d", c);
  // Reading b and d leaves a and c; the object keeps its keys sorted, so a comes first.
  EXPECT_EQ(g.unread(), "a");
  g.find("a");
  EXPECT_EQ(g.unread(), "c");
  // The temporary array lives until the full expression ends, so the reader's reference stays
  // valid during the call.
  EXPECT_FALSE(JsonFields(Json::array()).unread());
  EXPECT_EQ(JsonFields(Json::array()).find("a"), nullptr);
}

}  // namespace
}  // namespace tessary::core
