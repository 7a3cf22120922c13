#include "ostrune/filter.h"

#include <optional>
#include <string_view>

namespace ostrune {

namespace {

// A stored Int or Float as a double; nothing for other kinds or an absent key.
std::optional<double> number_at(const Props& props, const std::string& key) {
  const Value* v = props.get(key);
  if (v == nullptr) return std::nullopt;
  if (const int64_t* i = v->as_int()) return static_cast<double>(*i);
  if (const double* d = v->as_float()) return *d;
  return std::nullopt;
}

struct Raw {
  const Props& props;

  bool operator()(const Eq& f) const {
    const Value* v = props.get(f.key);
    return v != nullptr && *v == f.value;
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
    const Value* v = props.get(f.key);
    const std::string* s = v != nullptr ? v->as_string() : nullptr;
    return s != nullptr && std::string_view(*s).find(f.needle) != std::string_view::npos;
  }
  bool operator()(const Exists& f) const { return props.get(f.key) != nullptr; }
  bool operator()(const In& f) const {
    const Value* v = props.get(f.key);
    if (v == nullptr) return false;
    for (const Value& candidate : f.values) {
      if (*v == candidate) return true;
    }
    return false;
  }
  bool operator()(const Not&) const { return false; }  // unwrapped before evaluation
  bool operator()(const And& f) const {
    for (const Filter& x : f.filters) {
      if (!x.matches(props)) return false;
    }
    return true;
  }
  bool operator()(const Or& f) const {
    for (const Filter& x : f.filters) {
      if (x.matches(props)) return true;
    }
    return false;
  }
};

}  // namespace

bool Filter::matches(const Props& props) const {
  const Filter* f = this;
  bool negate = false;
  while (const Not* n = std::get_if<Not>(&f->node)) {
    f = n->inner.get();
    negate = !negate;
  }
  return std::visit(Raw{props}, f->node) != negate;
}

}  // namespace ostrune
