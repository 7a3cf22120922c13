#pragma once
// The log payload of a node or an edge insert, built back to front: the fields after the
// leading numbers first (so that the graph can take the property bytes over before the id is
// known), then the variant index and the leading numbers. Every field goes through the codec
// as the record kind declares it (wal_entry.h), so the bytes are those of encode_wal_entry.
// The database handle and the log appender both write their inserts through it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "ostrune/base_names.h"
#include "ostrune/record_codec.h"
#include "ostrune/value.h"
#include "ostrune/wal_entry.h"

namespace ostrune {

class PrefixedRecord {
 public:
  static constexpr size_t kRoom = 1 + 3 * 9;  // variant index and up to three 64-bit varints

  PrefixedRecord() : tail(room()) {}

  // This thread's record, emptied: the buffers keep their capacity from one write to the
  // next, so encoding a record allocates nothing.
  static PrefixedRecord& scratch() {
    thread_local PrefixedRecord record;
    record.prefix.bytes().clear();
    record.tail.bytes().resize(kRoom);
    return record;
  }

  // The whole payload, the prefix moved in front of the tail.
  std::span<const uint8_t> finish() {
    std::vector<uint8_t>& bytes = tail.bytes();
    const std::vector<uint8_t>& head = prefix.bytes();
    size_t start = kRoom - head.size();
    std::copy(head.begin(), head.end(), bytes.begin() + static_cast<long>(start));
    return std::span<const uint8_t>(bytes).subspan(start);
  }

  Encoder prefix;
  Encoder tail;

 private:
  static std::vector<uint8_t> room() {
    std::vector<uint8_t> bytes;
    bytes.reserve(512);  // most records fit without growing
    bytes.resize(kRoom);
    return bytes;
  }
};

// The payload of one insert of record kind R whose first `kLead` fields (the id, and an
// edge's ends) are put in front last. The types of the values given are checked against R's
// fields at compile time; a text field takes any string view.
template <class R, size_t kLead>
class InsertPayload {
 public:
  static constexpr size_t kFields = std::tuple_size_v<decltype(R::record_fields())>;
  static_assert(kLead < kFields);

  InsertPayload() : record_(PrefixedRecord::scratch()) {}

  // Encodes the fields after the leading ones, in R's order.
  template <class... Values>
  void put_tail(const Values&... values) {
    static_assert(sizeof...(Values) == kFields - kLead, "one value per field after the lead");
    put_fields<kLead>(record_.tail, values...);
  }

  // The encoded bytes of the tail field at index I of R (valid until finish()).
  template <size_t I>
  std::span<const uint8_t> field_bytes() const {
    static_assert(I >= kLead && I < kFields);
    const size_t begin = ends_[I - kLead];
    return std::span<const uint8_t>(record_.tail.bytes())
        .subspan(begin, ends_[I - kLead + 1] - begin);
  }

  // Puts the variant index and the leading fields in front; the whole payload.
  template <class... Values>
  std::span<const uint8_t> finish(const Values&... values) {
    static_assert(sizeof...(Values) == kLead, "one value per leading field");
    record_.prefix.put_varint(WalEntry::kTagOf<R>);
    put_fields<0>(record_.prefix, values...);
    return record_.finish();
  }

 private:
  template <size_t I>
  using Field =
      std::remove_cvref_t<decltype(std::declval<const R&>().*std::get<I>(R::record_fields()))>;

  template <size_t I, class Value, class... Rest>
  void put_fields(Encoder& e, const Value& value, const Rest&... rest) {
    if constexpr (I >= kLead) ends_[I - kLead] = e.bytes().size();
    if constexpr (std::is_same_v<Field<I>, std::string>) {
      e.put_text(std::string_view(value));
    } else {
      static_assert(std::is_same_v<Field<I>, Value>, "the value's type is not the field's");
      encode_into(e, value);
    }
    if constexpr (I >= kLead) ends_[I - kLead + 1] = e.bytes().size();
    if constexpr (sizeof...(Rest) > 0) put_fields<I + 1>(e, rest...);
  }

  PrefixedRecord& record_;
  std::array<size_t, kFields - kLead + 1> ends_{};  // where each tail field starts, then the end
};

using NodeInsertPayload = InsertPayload<WalEntry::InsertNode, 1>;  // id | label, props
using EdgeInsertPayload =
    InsertPayload<WalEntry::InsertEdge, 3>;  // id, from, to | label, props, weight

// Refuses a write whose record the log's decoder would not read back (check_storable): such
// a record would end the readable log at the next opening. Checked before anything changes.
inline Status check_insert(const char* what, std::string_view label, const Props& props) {
  auto context = [&] {
    return std::string("refusing to write ") + what + " the store could not read back";
  };
  TRY(with_context(check_storable_text("label", label), context));
  TRY(with_context(check_storable(props), context));
  return {};
}

}  // namespace ostrune
