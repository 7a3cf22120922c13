#pragma once
// Filter: a tree-shaped predicate over one property map, the argument of node queries.
// Leaves look one key up (Eq, In compare Values by Value equality; Gt, Lt, Gte, Lte compare
// numbers, an Int taken as the nearest double; Contains looks for a byte substring in a
// String; Exists asks for the key). Not negates after the lookup, so Not(Eq{k, v}) holds for
// a map without k. And and Or evaluate in order and stop early; an empty And is true and an
// empty Or false. Filters are plain values, never persisted; matches() never fails.
//
//   Filter f = And{{Eq{"label", "x"}, negate(Gt{"year", 2000})}};
//   bool hit = f.matches(props);

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ostrune/packed_props.h"
#include "ostrune/value.h"

namespace ostrune {

struct Filter;

struct Eq {
  std::string key;
  Value value;
};
struct Gt {
  std::string key;
  double threshold = 0;
};
struct Lt {
  std::string key;
  double threshold = 0;
};
struct Gte {
  std::string key;
  double threshold = 0;
};
struct Lte {
  std::string key;
  double threshold = 0;
};
struct Contains {
  std::string key;
  std::string needle;
};
struct Exists {
  std::string key;
};
struct In {
  std::string key;
  std::vector<Value> values;
};
// Built with negate(f). The inner filter is immutable once wrapped, so copies share it. A Not
// without one (Not{}) stands for the negation of a filter true for every map: it matches
// nothing.
struct Not {
  std::shared_ptr<const Filter> inner;
};
struct And {
  std::vector<Filter> filters;
};
struct Or {
  std::vector<Filter> filters;
};

struct Filter {
  using Node = std::variant<Eq, Gt, Lt, Gte, Lte, Contains, Exists, In, Not, And, Or>;

  Filter(Eq f) : node(std::move(f)) {}
  Filter(Gt f) : node(std::move(f)) {}
  Filter(Lt f) : node(std::move(f)) {}
  Filter(Gte f) : node(std::move(f)) {}
  Filter(Lte f) : node(std::move(f)) {}
  Filter(Contains f) : node(std::move(f)) {}
  Filter(Exists f) : node(std::move(f)) {}
  Filter(In f) : node(std::move(f)) {}
  Filter(Not f) : node(std::move(f)) {}
  Filter(And f) : node(std::move(f)) {}
  Filter(Or f) : node(std::move(f)) {}

  // True when the map satisfies the filter; see the header comment.
  bool matches(const Props& props) const;
  bool matches(const PackedProps& props) const;

  Node node;
};

// Not around `f`. (A function rather than a constructor, so that negating a Not can never be
// mistaken for copying it.)
inline Filter negate(Filter f) {
  return Not{std::make_shared<const Filter>(std::move(f))};
}

}  // namespace ostrune
