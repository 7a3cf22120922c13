#include "ostrune/filter.h"

#include <optional>
#include <string_view>

namespace ostrune {

namespace {

// Where the filter reads values: a Props hands out pointers into itself, packed properties
// decode the one value asked for. Either result is empty for an absent key.
struct PropsSource {
  const Props& props;
  const Value* get(std::string_view key) const { return props.get(key); }
};
struct PackedSource {
  const PackedProps& props;
  std::optional<Value> get(std::string_view key) const { return props.find(key); }
};

// A stored Int or Float as a double; nothing for other kinds or an absent key.
template <class Source>
std::optional<double> number_at(const Source& props, const std::string& key) {
  auto v = props.get(key);
  if (!v) return std::nullopt;
  if (const int64_t* i = v->as_int()) return static_cast<double>(*i);
  if (const double* d = v->as_float()) return *d;
  return std::nullopt;
}

template <class Source>
bool matches_in(const Filter& filter, const Source& props);

template <class Source>
struct Raw {
  const Source& props;

  bool operator()(const Eq& f) const {
    auto v = props.get(f.key);
    return v && *v == f.value;
  }
  // IEEE ordered comparisons: anything involving NaN is false.
  bool operator()(const Gt& f) const {
    auto x = number_at(props, f.key);
    return x && *x > f.threshold;
  }
  bool operator()(const Lt& f) const {
    auto x = number_at(props, f.key);
    return x && *x < f.threshold;
  }
  bool operator()(const Gte& f) const {
    auto x = number_at(props, f.key);
    return x && *x >= f.threshold;
  }
  bool operator()(const Lte& f) const {
    auto x = number_at(props, f.key);
    return x && *x <= f.threshold;
  }
  bool operator()(const Contains& f) const {
    auto v = props.get(f.key);
    const std::string* s = v ? v->as_string() : nullptr;
    return s != nullptr && std::string_view(*s).find(f.needle) != std::string_view::npos;
  }
  bool operator()(const Exists& f) const { return static_cast<bool>(props.get(f.key)); }
  bool operator()(const In& f) const {
    auto v = props.get(f.key);
    if (!v) return false;
    for (const Value& candidate : f.values) {
      if (*v == candidate) return true;
    }
    return false;
  }
  bool operator()(const Not&) const { return false; }  // unwrapped before evaluation
  bool operator()(const And& f) const {
    for (const Filter& x : f.filters) {
      if (!matches_in(x, props)) return false;
    }
    return true;
  }
  bool operator()(const Or& f) const {
    for (const Filter& x : f.filters) {
      if (matches_in(x, props)) return true;
    }
    return false;
  }
};

template <class Source>
bool matches_in(const Filter& filter, const Source& props) {
  const Filter* f = &filter;
  bool negate = false;
  while (const Not* n = std::get_if<Not>(&f->node)) {
    negate = !negate;
    // A Not built without an inner filter (Not{}) negates the filter that holds for every
    // map, like an empty And: it matches nothing.
    if (!n->inner) return !negate;
    f = n->inner.get();
  }
  return std::visit(Raw<Source>{props}, f->node) != negate;
}

}  // namespace

bool Filter::matches(const Props& props) const {
  return matches_in(*this, PropsSource{props});
}

bool Filter::matches(const PackedProps& props) const {
  return matches_in(*this, PackedSource{props});
}

}  // namespace ostrune
