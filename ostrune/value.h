#pragma once
// The typed value of one property, and Props, the property map of a node, edge or hyperedge.
// Value is a closed union of seven kinds whose order is also their encoded variant index:
// Null, Bool, Int, Float, String, Vector, List. Equality follows IEEE rules for floats
// (NaN never equal, +0.0 == -0.0) and never equates different kinds (Int 1 != Float 1.0).
// Props is a hash map seeded per process: its iteration order means nothing and changes
// from run to run. Both are plain values without locks of their own.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ostrune/base_names.h"
#include "ostrune/record_codec.h"
#include "tessary-base/string_hash.h"

namespace ostrune {

class Value {
 public:
  enum class Kind : uint8_t { Null, Bool, Int, Float, String, Vector, List };
  using List = std::vector<Value>;
  // Alternatives in encoded order; keep it.
  using Payload =
      std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<float>, List>;

  Value() = default;  // Null
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value();  // without recursion, however deep its Lists nest
  Value(std::nullptr_t) {}
  Value(bool b) : payload_(b) {}
  template <std::signed_integral I>
  requires(!std::same_as<I, bool>) Value(I i) : payload_(static_cast<int64_t>(i)) {}
  // An unsigned number is an Int while it fits one; from 2^63 on it is the nearest Float,
  // which keeps its sign and magnitude where an Int would wrap to a negative number.
  template <std::unsigned_integral U>
  requires(!std::same_as<U, bool>) Value(U u) {
    if (static_cast<uint64_t>(u) <= static_cast<uint64_t>(INT64_MAX)) {
      payload_ = static_cast<int64_t>(u);
    } else {
      payload_ = static_cast<double>(u);
    }
  }
  Value(double d) : payload_(d) {}
  Value(std::string s) : payload_(std::move(s)) {}
  Value(std::string_view s) : payload_(std::string(s)) {}
  Value(const char* s) : payload_(std::string(s)) {}
  // Vector and List are spelled out so that a braced list of numbers is never ambiguous.
  static Value vector(std::vector<float> v) {
    return Value(Payload(std::in_place_index<5>, std::move(v)));
  }
  static Value list(List l) { return Value(Payload(std::in_place_index<6>, std::move(l))); }
  explicit Value(Payload p) : payload_(std::move(p)) {}

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  // A pointer to the payload when the value is of that kind, else null.
  const bool* as_bool() const { return std::get_if<bool>(&payload_); }
  const int64_t* as_int() const { return std::get_if<int64_t>(&payload_); }
  const double* as_float() const { return std::get_if<double>(&payload_); }
  const std::string* as_string() const { return std::get_if<std::string>(&payload_); }
  const std::vector<float>* as_vector() const { return std::get_if<std::vector<float>>(&payload_); }
  const List* as_list() const { return std::get_if<List>(&payload_); }

  const Payload& payload() const { return payload_; }
  Payload& payload() { return payload_; }

  // Equality of the Eq and In filters (see the header comment). Not reflexive for NaN.
  friend bool operator==(const Value& a, const Value& b);

 private:
  Payload payload_;
};

// The property map: text key to Value, one value per key.
class Props {
 public:
  using Map =
      std::unordered_map<std::string, Value, tessary::base::SeededStringHash, std::equal_to<>>;

  Props() = default;
  Props(std::initializer_list<std::pair<const std::string, Value>> entries) : map_(entries) {}

  // Sets `key` to `value` (replacing what it held) and hands the map back, so that maps are
  // built as Props().insert("a", 1).insert("b", "x").
  Props insert(std::string_view key, Value value) && {
    set(key, std::move(value));
    return std::move(*this);
  }
  // The same in place.
  void set(std::string_view key, Value value) {
    auto it = map_.find(key);
    if (it != map_.end()) {
      it->second = std::move(value);
    } else {
      map_.emplace(std::string(key), std::move(value));
    }
  }

  // The value under `key`, or null when absent. An empty map answers without hashing.
  const Value* get(std::string_view key) const {
    if (map_.empty()) return nullptr;
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }
  bool contains(std::string_view key) const { return get(key) != nullptr; }

  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }
  const Map& map() const { return map_; }
  Map& map() { return map_; }

  // Same keys, and under each key values equal by Value equality.
  friend bool operator==(const Props& a, const Props& b);

 private:
  Map map_;
};

// Whether the decoder reads `props` back as they are: every key and every text (inside Lists
// too) is valid UTF-8, and Lists nest at most kMaxDecodeNesting deep. Writes of a database
// handle refuse anything else before they change anything, since a record that does not
// decode ends the readable log and the next opening would drop it with every later record.
// The error names the property; the check itself never recurses.
Status check_storable(const Props& props);
// The same for one text, such as a label: `what` names it in the error.
Status check_storable_text(std::string_view what, std::string_view text);

// A Value is its variant index, then the payload; a List nests Values to any depth the
// decoder's nesting limit allows.
template <>
struct Codec<Value> {
  static void encode(Encoder& e, const Value& v);
  static bool decode(Decoder& d, Value& v);
};

// Props encodes as the plain map (count, then key and value per entry).
template <>
struct Codec<Props> {
  static void encode(Encoder& e, const Props& p) { encode_into(e, p.map()); }
  static bool decode(Decoder& d, Props& p) { return decode_from(d, p.map()); }
};

}  // namespace ostrune
