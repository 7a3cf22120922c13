#pragma once
// Reads typed members of one JSON object: each read finds a member by name, checks its JSON
// type and converts it. The first problem met (a required member missing, a member of the
// wrong type or out of range) is kept and every later read does nothing, so a record is read
// as a list of reads followed by one check. What the problem says is the caller's to word:
// the reader keeps the member's name, what it had to be ("a string or null") and what was
// found. Absent members, and null ones for the *_or_null reads, leave their target as it is.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessary::core {

struct FieldProblem {
  enum class Kind { Missing, WrongType, OutOfRange };
  Kind kind = Kind::Missing;
  std::string key;
  std::string_view expected;              // for WrongType: "a string", "an array of strings", ...
  const nlohmann::json* found = nullptr;  // the member's value, when there is one
};

enum class Presence { Optional, Required };

class JsonFields {
 public:
  // `object` must outlive the reader; anything but an object reads as one without members.
  explicit JsonFields(const nlohmann::json& object) : object_(object) {}

  // The member `key`, remembered as read; nullptr when it is absent or a problem was met.
  const nlohmann::json* find(std::string_view key) {
    if (problem_ || !object_.is_object()) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end()) return nullptr;
    read_.emplace(key);
    return &*it;
  }
  bool has(std::string_view key) const {
    return !problem_ && object_.is_object() && object_.contains(key);
  }

  void string(std::string_view key, std::string& out, Presence presence = Presence::Optional) {
    const nlohmann::json* v = find(key);
    if (!v) return absent(key, presence);
    if (!v->is_string()) return wrong(key, "a string", v);
    out = v->get<std::string>();
  }
  void string_or_null(std::string_view key, std::optional<std::string>& out) {
    const nlohmann::json* v = find(key);
    if (!v || v->is_null()) return;
    if (!v->is_string()) return wrong(key, "a string or null", v);
    out = v->get<std::string>();
  }
  void number(std::string_view key, double& out) {
    const nlohmann::json* v = find(key);
    if (!v) return;
    if (!v->is_number()) return wrong(key, "a number", v);
    out = v->get<double>();
  }
  void number_or_null(std::string_view key, std::optional<double>& out) {
    const nlohmann::json* v = find(key);
    if (!v || v->is_null()) return;
    if (!v->is_number()) return wrong(key, "a number or null", v);
    out = v->get<double>();
  }
  void flag(std::string_view key, bool& out) {
    const nlohmann::json* v = find(key);
    if (!v) return;
    if (!v->is_boolean()) return wrong(key, "a boolean", v);
    out = v->get<bool>();
  }
  // The list replaces what `out` held.
  void strings(std::string_view key, std::vector<std::string>& out) {
    const nlohmann::json* v = find(key);
    if (!v) return;
    if (!v->is_array()) return wrong(key, "an array of strings", v);
    out.clear();
    for (const nlohmann::json& e : *v) {
      if (!e.is_string()) return wrong(key, "an array of strings", v);
      out.push_back(e.get<std::string>());
    }
  }
  void string_map(std::string_view key, std::map<std::string, std::string>& out) {
    const nlohmann::json* v = find(key);
    if (!v) return;
    if (!v->is_object()) return wrong(key, "an object of strings", v);
    out.clear();
    for (const auto& [k, e] : v->items()) {
      if (!e.is_string()) return wrong(key, "an object of strings", v);
      out[k] = e.get<std::string>();
    }
  }
  template <typename Int>
  void integer_or_null(std::string_view key, std::optional<Int>& out) {
    const nlohmann::json* v = find(key);
    if (!v || v->is_null()) return;
    if (v->is_number_unsigned()) {
      const auto u = v->get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<Int>::max())) return out_of_range(key, v);
      out = static_cast<Int>(u);
    } else if (v->is_number_integer()) {
      const auto i = v->get<int64_t>();
      if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max()) {
        return out_of_range(key, v);
      }
      out = static_cast<Int>(i);
    } else {
      wrong(key, "an integer or null", v);
    }
  }

  // Problems of the caller's own reads, kept like those of the reader's.
  void missing(std::string_view key) {
    note({FieldProblem::Kind::Missing, std::string(key), {}, nullptr});
  }
  void wrong(std::string_view key, std::string_view expected, const nlohmann::json* found) {
    note({FieldProblem::Kind::WrongType, std::string(key), expected, found});
  }
  void out_of_range(std::string_view key, const nlohmann::json* found) {
    note({FieldProblem::Kind::OutOfRange, std::string(key), {}, found});
  }

  bool ok() const { return !problem_; }
  const std::optional<FieldProblem>& problem() const { return problem_; }
  // The first member in the object's order that no read asked for.
  std::optional<std::string> unread() const {
    if (!object_.is_object()) return std::nullopt;
    for (const auto& [key, value] : object_.items()) {
      if (!read_.contains(key)) return key;
    }
    return std::nullopt;
  }

 private:
  void absent(std::string_view key, Presence presence) {
    if (presence == Presence::Required && !problem_) missing(key);
  }
  void note(FieldProblem p) {
    if (!problem_) problem_ = std::move(p);
  }

  const nlohmann::json& object_;
  std::set<std::string, std::less<>> read_;
  std::optional<FieldProblem> problem_;
};

}  // namespace tessary::core
