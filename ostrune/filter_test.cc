/*
 * Runs filters over small property maps and compares each answer with an expected boolean. The
 * main table pairs leaf and combining filters with maps that hold one key, "k", in different kinds
 * of value, or nothing at all. Two further tests cover a Not without an inner filter, the one case
 * also run on packed properties, and copies of a nested filter.
 */
#include "ostrune/filter.h"

#include <gtest/gtest.h>

#include <limits>

namespace ostrune {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Filter, CaseTable) {
  const Props ints = Props().insert("k", 1);
  const Props floats = Props().insert("k", 1.0);
  // This is 2^53 + 1, which a double cannot hold. Number comparisons round it to 2^53, so Lte with
  // 2^53 holds although the stored Int is larger.
  const Props big = Props().insert("k", int64_t{9007199254740993});
  const Props nan = Props().insert("k", kNaN);
  const Props text = Props().insert("k", "hello world");
  // A stored Null still counts as present, unlike a missing key: Exists is true here and false on
  // the empty map.
  const Props null = Props().insert("k", Value());
  const Props empty;
  const Props vec = Props().insert("k", Value::vector({0.0f, 1.0f}));
  const Props list = Props().insert("k", Value::list({1, "a"}));

  struct Case {
    const char* what;
    Filter filter;
    // A reference, so the maps above must outlive the table.
    const Props& props;
    bool expected;
  };
  // Eq tells Int 1 from Float 1.0, while Gte turns both into the double 1.0 and accepts them. A
  // negated comparison is not the opposite comparison: Lt against NaN is false, so its Not is
  // true, yet Gte against NaN would be false too.
  const Case cases[] = {
      {"Eq Int vs Float differ", Eq{"k", 1}, floats, false},
      {"Eq Int vs Int", Eq{"k", 1}, ints, true},
      {"Eq on absent key", Eq{"k", 1}, empty, false},
      {"Not Eq on absent key", negate(Eq{"k", 1}), empty, true},
      {"Gte 1.0 on Int 1", Gte{"k", 1.0}, ints, true},
      {"Gte 1.0 on Float 1.0", Gte{"k", 1.0}, floats, true},
      {"Gt 1.0 on Int 1", Gt{"k", 1.0}, ints, false},
      {"Lte 1.0 on Int 1", Lte{"k", 1.0}, ints, true},
      {"Lt 1.5 on Float 1.0", Lt{"k", 1.5}, floats, true},
      {"Gt with huge Int rounds to nearest double", Gt{"k", 0.5}, big, true},
      {"Lte 2^53 with 2^53+1 (rounds to 2^53)", Lte{"k", 9007199254740992.0}, big, true},
      {"Eq NaN never matches", Eq{"k", kNaN}, nan, false},
      {"Lt NaN threshold", Lt{"k", kNaN}, ints, false},
      {"Not Lt NaN threshold", negate(Lt{"k", kNaN}), ints, true},
      {"Gte on stored NaN", Gte{"k", -kInf}, nan, false},
      {"Gt on text", Gt{"k", 0.0}, text, false},
      {"Not Gt on text", negate(Gt{"k", 0.0}), text, true},
      {"Gt on absent", Gt{"k", 0.0}, empty, false},
      {"Gt -inf on Int", Gt{"k", -kInf}, ints, true},
      {"Contains empty needle on text", Contains{"k", ""}, text, true},
      {"Contains empty needle on Null", Contains{"k", ""}, null, false},
      {"Contains empty needle on Int", Contains{"k", ""}, ints, false},
      {"Contains empty needle absent", Contains{"k", ""}, empty, false},
      {"Contains substring", Contains{"k", "o w"}, text, true},
      {"Contains is case-sensitive", Contains{"k", "World"}, text, false},
      {"Exists on Null", Exists{"k"}, null, true},
      {"Exists absent", Exists{"k"}, empty, false},
      {"In empty list", In{"k", {}}, ints, false},
      {"Not In empty list", negate(In{"k", {}}), ints, true},
      {"Not In empty list, absent key", negate(In{"k", {}}), empty, true},
      {"In second value", In{"k", {"x", 1}}, ints, true},
      {"In with Float only", In{"k", {1.0}}, ints, false},
      {"In on absent", In{"k", {1}}, empty, false},
      {"And empty", And{}, empty, true},
      {"Or empty", Or{}, empty, false},
      {"Not Not Eq", negate(negate(Eq{"k", 1})), ints, true},
      {"Not Not Not Eq", negate(negate(negate(Eq{"k", 1}))), ints, false},
      {"And all true", And{{Exists{"k"}, Eq{"k", 1}}}, ints, true},
      {"And one false", And{{Exists{"k"}, Eq{"k", 2}}}, ints, false},
      {"Or one true", Or{{Eq{"k", 2}, Eq{"k", 1}}}, ints, true},
      {"And with negated element", And{{negate(Eq{"j", 1}), Eq{"k", 1}}}, ints, true},
      {"Eq vector signed zero", Eq{"k", Value::vector({-0.0f, 1.0f})}, vec, true},
      {"Eq list", Eq{"k", Value::list({1, "a"})}, list, true},
      {"Gt on list", Gt{"k", 0.0}, list, false},
  };
  for (const auto& c : cases) {
    // Names the failing row, as the loop goes on after a mismatch.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.filter.matches(c.props), c.expected);
  }
}

TEST(Filter, NotWithoutAnInnerFilterMatchesNothing) {
  const Props maps[] = {Props(), Props().insert("k", 1)};
  Filter lone = Not{};
  // Two Nots flip the result twice: the outer sets negate to true, the inner sets it back to
  // false, and the missing filter then returns !negate, which is true.
  Filter twice = negate(Not{});
  for (const Props& p : maps) {
    EXPECT_FALSE(lone.matches(p));
    EXPECT_TRUE(twice.matches(p));
    EXPECT_FALSE(lone.matches(PackedProps::pack(p)));
    // On the map with "k", Exists passes and the bare Not decides; on the empty map, Exists
    // already fails.
    EXPECT_FALSE(Filter(And{{Exists{"k"}, Not{}}}).matches(p));
  }
}

TEST(Filter, FiltersAreCopyableValues) {
  Filter a = And{{negate(Eq{"k", 1}), Or{{Exists{"j"}}}}};
  // The copy gets its own And and Or vectors but shares the Eq held inside the Not.
  Filter b = a;
  // Without "k" the negated Eq is true, and "j" satisfies Exists whatever its value, so both parts
  // of the And hold.
  Props p = Props().insert("j", 0);
  EXPECT_TRUE(a.matches(p));
  EXPECT_TRUE(b.matches(p));
}

}  // namespace
}  // namespace ostrune
