#include "ostrune/value.h"

#include <algorithm>

#include <cstdio>
#include <cstring>

namespace ostrune {

namespace {

bool lists_equal(const Value::List& a, const Value::List& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Comparing elements goes through operator== for Value, which returns here for inner lists, so
    // the recursion is as deep as the nesting.
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  // Makes the dereferences below valid, since both sides then hold the same alternative. It also
  // means that an Int 1 and a Float 1.0 differ.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Null:
      return true;
    case Value::Kind::Bool:
      return *a.as_bool() == *b.as_bool();
    case Value::Kind::Int:
      return *a.as_int() == *b.as_int();
    case Value::Kind::Float:
      // Plain floating-point comparison: a NaN is unequal even to itself, while 0.0 equals -0.0.
      return *a.as_float() == *b.as_float();
    case Value::Kind::String:
      return *a.as_string() == *b.as_string();
    case Value::Kind::Vector: {
      const auto& x = *a.as_vector();
      const auto& y = *b.as_vector();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!(x[i] == y[i])) return false;
      }
      return true;
    }
    case Value::Kind::List:
      return lists_equal(*a.as_list(), *b.as_list());
  }
  return false;
}

// Keys are unique, so equal sizes and a match for each key of `a` are enough; order plays no part.
bool operator==(const Props& a, const Props& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [k, v] : a) {
    const Value* w = b.get(k);
    if (w == nullptr || !(v == *w)) return false;
  }
  return true;
}

namespace {

// `text` in double quotes, with bytes that are not printable ASCII written as \xNN, so an
// error can show a text that is not valid UTF-8.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  // The unsigned type matters: a negative char would be widened to eight hex digits and cut short
  // by the buffer, which fits one \xNN and its terminator. A quote becomes \x22.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "\"";
}

Status check_storable_value(std::string_view key, const Value& value) {
  // (value, number of Lists around it), walked with an explicit stack.
  std::vector<std::pair<const Value*, int>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [v, depth] = pending.back();
    pending.pop_back();
    if (const std::string* s = v->as_string()) {
      if (!tessary::base::is_valid_utf8(*s)) {
        return fail("property " + quoted(key) +
                        " holds text that is not valid UTF-8: " + quoted(s->substr(0, 64)),
                    ErrorKind::InvalidInput);
      }
    } else if (const Value::List* list = v->as_list()) {
      if (depth + 1 > kMaxDecodeNesting) {
        return fail("property " + quoted(key) + " nests lists more than " +
                        std::to_string(kMaxDecodeNesting) + " deep",
                    ErrorKind::InvalidInput);
      }
      for (const Value& x : *list) pending.emplace_back(&x, depth + 1);
    }
  }
  return {};
}

}  // namespace

Status check_storable_text(std::string_view what, std::string_view text) {
  if (tessary::base::is_valid_utf8(text)) return {};
  return fail(std::string(what) + " " + quoted(text.substr(0, 64)) + " is not valid UTF-8",
              ErrorKind::InvalidInput);
}

Status check_storable(const Props& props) {
  for (const auto& [key, value] : props) {
    // The name is checked before its value, and the first failure ends the walk.
    TRY(check_storable_text("property name", key));
    TRY(check_storable_value(key, value));
  }
  return {};
}

void Codec<Value>::encode(Encoder& e, const Value& v) {
  e.put_varint(v.payload().index());
  switch (v.kind()) {
    case Value::Kind::Null:
      break;
    case Value::Kind::Bool:
      e.put_bool(*v.as_bool());
      break;
    case Value::Kind::Int:
      e.put_signed(*v.as_int(), 64);
      break;
    case Value::Kind::Float:
      e.put_f64(*v.as_float());
      break;
    case Value::Kind::String:
      e.put_text(*v.as_string());
      break;
    case Value::Kind::Vector:
      encode_into(e, *v.as_vector());
      break;
    case Value::Kind::List:
      e.put_varint(v.as_list()->size());
      for (const Value& x : *v.as_list()) encode(e, x);
      break;
  }
}

bool Codec<Value>::decode(Decoder& d, Value& v) {
  // Lists are read with an explicit stack, to any depth the buffer holds: each entry is a List
  // being filled and the number of its elements still to come.
  std::vector<std::pair<Value::List*, uint64_t>> open;
  Value* target = &v;
  for (;;) {
    uint32_t index = 0;
    if (!d.get_variant_index(index, std::variant_size_v<Value::Payload>)) return false;
    Value::Payload& p = target->payload();
    bool ok = true;
    switch (static_cast<Value::Kind>(index)) {
      case Value::Kind::Null:
        p.emplace<0>();
        break;
      case Value::Kind::Bool:
        ok = d.get_bool(p.emplace<1>());
        break;
      case Value::Kind::Int:
        ok = d.get_signed(p.emplace<2>(), 64);
        break;
      case Value::Kind::Float:
        ok = d.get_f64(p.emplace<3>());
        break;
      case Value::Kind::String:
        ok = d.get_text(p.emplace<4>());
        break;
      case Value::Kind::Vector:
        ok = decode_from(d, p.emplace<5>());
        break;
      case Value::Kind::List: {
        uint64_t n = 0;
        // Every element takes at least a byte.
        if (!d.get_count(n) || n > d.remaining()) return false;
        Value::List& list = p.emplace<6>();
        if (n > 0) {
          list.reserve(
              static_cast<size_t>(std::min<uint64_t>(n, kMaxReserveBytes / sizeof(Value))));
          open.emplace_back(&list, n);
          target = &list.emplace_back();
          continue;
        }
        break;
      }
    }
    if (!ok) return false;
    // One value is complete, and with it every List whose last element it was. Only the
    // innermost open List grows, so the pointers to those around it stay valid.
    while (!open.empty() && --open.back().second == 0) open.pop_back();
    if (open.empty()) return true;
    target = &open.back().first->emplace_back();
  }
}

Value::~Value() {
  // A List nested deep would be destroyed by as deep a recursion: its elements are moved
  // out to a flat list first, level by level.
  if (Value::List* list = std::get_if<Value::List>(&payload_)) {
    std::vector<Value> pending;
    for (Value& x : *list) {
      if (x.as_list() != nullptr && !x.as_list()->empty()) pending.push_back(std::move(x));
    }
    list->clear();
    while (!pending.empty()) {
      Value x = std::move(pending.back());
      pending.pop_back();
      for (Value& y : std::get<Value::List>(x.payload_)) {
        if (y.as_list() != nullptr && !y.as_list()->empty()) pending.push_back(std::move(y));
      }
      std::get<Value::List>(x.payload_).clear();
    }
  }
}

}  // namespace ostrune
