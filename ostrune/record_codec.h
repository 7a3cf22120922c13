#pragma once
// The one byte format of every binary record the database writes or reads: log payloads,
// snapshot files, the vector-index snapshot and the space files. A record carries no field
// names, tags or counts of its own: only its field values in declaration order, so the
// reader must know the record type. Integers and counts are compact varints; multi-byte
// fixed-width values are little-endian. docs/formats.md has the byte tables.
//
// Adding a record type (no codec code needed):
//
//   struct Edge {
//     uint64_t id; std::string label; uint64_t from; uint64_t to; Props props; double weight;
//     static constexpr auto record_fields() {
//       return std::tuple(&Edge::id, &Edge::label, &Edge::from, &Edge::to, &Edge::props,
//                         &Edge::weight);
//     }
//   };
//   std::vector<uint8_t> bytes = encode_record(edge);
//   Result<Decoded<Edge>> back = decode_record<Edge>(bytes);   // value + bytes consumed
//
// - For a type you cannot edit, specialise `RecordFields<T>` with the same static `get()`.
// - A tagged union is a std::variant of records (a fieldless variant is an empty struct whose
//   record_fields() returns std::tuple()); it encodes as its index, then the alternative.
// - A plain enum class encodes as its enumerator value (which must be the variant index);
//   declare its variant count with `template <> inline constexpr uint32_t kEnumVariants<E> = N;`.
// - A type that needs its own layout specialises `Codec<T>` with
//   `static void encode(Encoder&, const T&)` and `static bool decode(Decoder&, T&)`.
// Supported out of the box: bool, every integer width, float, double, std::string,
// std::optional, std::vector, std::array (no count), std::pair, std::tuple, std::variant,
// std::map, std::unordered_map, std::set, std::unordered_set, std::monostate.
//
// Decoding works over one complete buffer and never trusts a count for memory: at most 1 MiB
// worth of elements is reserved ahead, and a text length is checked against the bytes left
// before anything is allocated. Thread safety: Encoder and Decoder are single-threaded values.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "ostrune/base_names.h"
#include "tessary-base/utf8.h"

namespace ostrune {

static_assert(std::endian::native == std::endian::little,
              "the record format is little-endian and the codec copies bytes as they are");

// ---------------------------------------------------------------------------------------------
// Errors

enum class DecodeErrorKind : uint8_t {
  kUnexpectedEnd,           // a = bytes missing
  kInvalidIntegerWidth,     // a = marker byte, b = target width in bits
  kInvalidBool,             // a = the byte found
  kInvalidUtf8,             // a = text length
  kInvalidOptionalTag,      // a = the tag found
  kVariantIndexOutOfRange,  // a = the index found, b = number of variants
  kNestingTooDeep,          // a = the depth limit
};

struct DecodeError {
  DecodeErrorKind kind = DecodeErrorKind::kUnexpectedEnd;
  uint64_t a = 0;
  uint64_t b = 0;
  size_t offset = 0;  // where in the buffer the failing item starts

  // For example "unexpected end of input: 3 more bytes needed (at byte 17)" or
  // "invalid variant index 7: expected variant index 0 <= i < 7 (at byte 0)".
  std::string message() const;
  Error to_error() const { return Error(message(), ErrorKind::Corruption); }
};

// How deep Lists of nested values (a Value holding a List holding a List ...) may nest in what
// is written: earlier readers of the format decoded no deeper. Readers now take any depth
// (with an explicit stack, never recursion); the Decoder's nesting guard is for other
// recursive types.
inline constexpr int kMaxDecodeNesting = 256;

// At most this many bytes worth of elements are reserved ahead of a decoded sequence or map.
inline constexpr size_t kMaxReserveBytes = size_t{1} << 20;

// ---------------------------------------------------------------------------------------------
// Primitive writer and reader

inline constexpr uint8_t kVarint16 = 0xFB;
inline constexpr uint8_t kVarint32 = 0xFC;
inline constexpr uint8_t kVarint64 = 0xFD;
inline constexpr uint8_t kVarint128 = 0xFE;  // never written; rejected when read
inline constexpr uint8_t kMaxSingleByte = 250;

// Appends encoded values to one growable buffer. Writing into memory cannot fail.
class Encoder {
 public:
  Encoder() = default;
  // Continues after the bytes already in `buffer`.
  explicit Encoder(std::vector<uint8_t> buffer) : buf_(std::move(buffer)) {}

  std::vector<uint8_t>& bytes() { return buf_; }
  const std::vector<uint8_t>& bytes() const { return buf_; }
  std::vector<uint8_t> take() && { return std::move(buf_); }

  void put_byte(uint8_t b) { buf_.push_back(b); }
  void put_raw(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    buf_.insert(buf_.end(), p, p + n);
  }
  void put_varint(uint64_t v) {
    if (v <= kMaxSingleByte) {
      buf_.push_back(static_cast<uint8_t>(v));
    } else if (v <= 0xFFFF) {
      uint16_t x = static_cast<uint16_t>(v);
      put_marked(kVarint16, &x, 2);
    } else if (v <= 0xFFFFFFFFu) {
      uint32_t x = static_cast<uint32_t>(v);
      put_marked(kVarint32, &x, 4);
    } else {
      put_marked(kVarint64, &v, 8);
    }
  }
  // Zig-zag at the given width, then varint: 0, -1, 1, -2 ... become 0, 1, 2, 3 ...
  void put_signed(int64_t v, int width_bits) {
    uint64_t z = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
    if (width_bits < 64) z &= (uint64_t{1} << width_bits) - 1;
    put_varint(z);
  }
  void put_bool(bool b) { buf_.push_back(b ? 1 : 0); }
  void put_f32(float f) { put_raw(&f, 4); }
  void put_f64(double d) { put_raw(&d, 8); }
  void put_text(std::string_view s) {
    put_varint(s.size());
    put_raw(s.data(), s.size());
  }

 private:
  void put_marked(uint8_t marker, const void* le, size_t n) {
    buf_.push_back(marker);
    put_raw(le, n);
  }
  std::vector<uint8_t> buf_;
};

// Reads encoded values from the front of one complete buffer. The first failure is kept and
// every later read fails too, so a record decoder may test only at the end; get_* return
// false on failure and leave their output unspecified.
class Decoder {
 public:
  explicit Decoder(std::span<const uint8_t> bytes)
      : begin_(bytes.data()), p_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  // A decoder for bytes this process encoded itself: values come back exactly as they were
  // given to the encoder, without the UTF-8 check and without the nesting limit (which guard
  // against outside input, and which such bytes need not pass).
  static Decoder trusted(std::span<const uint8_t> bytes) {
    Decoder d(bytes);
    d.check_utf8_ = false;
    d.limit_nesting_ = false;
    return d;
  }

  size_t consumed() const { return static_cast<size_t>(p_ - begin_); }
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  bool failed() const { return failed_; }
  const DecodeError& error() const { return error_; }

  bool get_byte(uint8_t& out) {
    if (p_ == end_) return unexpected_end(1);
    out = *p_++;
    return true;
  }
  // A varint into a target of `width_bits` (8, 16, 32 or 64). A marker wider than the target
  // fails; so does an 8-bit target given a 2-byte value above 255. Over-long forms are fine.
  bool get_varint(uint64_t& out, int width_bits) {
    if (p_ == end_) return unexpected_end(1);
    const uint8_t* start = p_;
    uint8_t b = *p_;
    if (b <= kMaxSingleByte) {
      ++p_;
      out = b;
      return true;
    }
    size_t n;
    int width;
    switch (b) {
      case kVarint16:
        n = 2;
        width = 16;
        break;
      case kVarint32:
        n = 4;
        width = 32;
        break;
      case kVarint64:
        n = 8;
        width = 64;
        break;
      default:
        return fail_at(start, DecodeErrorKind::kInvalidIntegerWidth, b, width_bits);
    }
    if (width > width_bits && !(width_bits == 8 && width == 16)) {
      return fail_at(start, DecodeErrorKind::kInvalidIntegerWidth, b, width_bits);
    }
    if (remaining() < n + 1) return unexpected_end(n + 1 - remaining());
    uint64_t v = 0;
    std::memcpy(&v, p_ + 1, n);
    if (width_bits == 8 && v > 0xFF) {
      return fail_at(start, DecodeErrorKind::kInvalidIntegerWidth, b, width_bits);
    }
    p_ += n + 1;
    out = v;
    return true;
  }
  bool get_signed(int64_t& out, int width_bits) {
    uint64_t z = 0;
    if (!get_varint(z, width_bits)) return false;
    out = static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1));
    if (width_bits < 64) {
      // Sign-extend the width's result (the varint already fits the width).
      int shift = 64 - width_bits;
      out = static_cast<int64_t>(static_cast<uint64_t>(out) << shift) >> shift;
    }
    return true;
  }
  bool get_bool(bool& out) {
    if (p_ == end_) return unexpected_end(1);
    uint8_t b = *p_;
    if (b > 1) return fail_at(p_, DecodeErrorKind::kInvalidBool, b, 0);
    ++p_;
    out = b == 1;
    return true;
  }
  bool get_f32(float& out) { return get_fixed(&out, 4); }
  bool get_f64(double& out) { return get_fixed(&out, 8); }
  // n bytes copied as they are.
  bool get_raw(void* out, size_t n) { return get_fixed(out, n); }
  // A length-prefixed UTF-8 text.
  bool get_text(std::string& out);
  // The same text, checked the same way, as a view into the buffer.
  bool get_text_view(std::string_view& out);
  // The bytes not read yet.
  std::span<const uint8_t> rest() const { return std::span<const uint8_t>(p_, end_); }
  // The next n bytes as a view into the buffer.
  bool get_bytes_view(size_t n, std::span<const uint8_t>& out) {
    if (remaining() < n) return unexpected_end(n - remaining());
    out = std::span<const uint8_t>(p_, n);
    p_ += n;
    return true;
  }
  // The tag byte of an optional value.
  bool get_optional_tag(bool& present) {
    if (p_ == end_) return unexpected_end(1);
    uint8_t b = *p_;
    if (b > 1) return fail_at(p_, DecodeErrorKind::kInvalidOptionalTag, b, 0);
    ++p_;
    present = b == 1;
    return true;
  }
  // A tagged union's variant index, which must be below `count`.
  bool get_variant_index(uint32_t& out, uint32_t count) {
    const uint8_t* start = p_;
    uint64_t v = 0;
    if (!get_varint(v, 32)) return false;
    if (v >= count) return fail_at(start, DecodeErrorKind::kVariantIndexOutOfRange, v, count);
    out = static_cast<uint32_t>(v);
    return true;
  }
  // The element count of a sequence, map or set.
  bool get_count(uint64_t& out) { return get_varint(out, 64); }

  // Nesting guard for recursive value types; see kMaxDecodeNesting.
  bool enter_nested() {
    if (++depth_ > kMaxDecodeNesting && limit_nesting_) {
      return fail_at(p_, DecodeErrorKind::kNestingTooDeep, kMaxDecodeNesting, 0);
    }
    return true;
  }
  void leave_nested() { --depth_; }

  // Marks the decode failed (for hand-written Codec specialisations).
  bool fail(DecodeErrorKind kind, uint64_t a, uint64_t b) { return fail_at(p_, kind, a, b); }

 private:
  bool get_fixed(void* out, size_t n) {
    if (remaining() < n) return unexpected_end(n - remaining());
    if (n == 0) return true;  // `out` may be the null data() of an empty vector
    std::memcpy(out, p_, n);
    p_ += n;
    return true;
  }
  bool unexpected_end(uint64_t missing) {
    return fail_at(p_, DecodeErrorKind::kUnexpectedEnd, missing, 0);
  }
  bool fail_at(const uint8_t* where, DecodeErrorKind kind, uint64_t a, uint64_t b);

  const uint8_t* begin_;
  const uint8_t* p_;
  const uint8_t* end_;
  bool failed_ = false;
  bool check_utf8_ = true;
  bool limit_nesting_ = true;
  int depth_ = 0;
  DecodeError error_;
};

// ---------------------------------------------------------------------------------------------
// Type-driven codecs

// A record type lists its fields either with a static member `record_fields()` or through a
// specialisation of RecordFields<T> with a static `get()`; both return a tuple of member
// pointers in encoding order.
template <class T>
struct RecordFields;

template <class T>
concept RecordWithMemberFields = requires {
  T::record_fields();
};
template <class T>
concept RecordWithExternalFields = requires {
  RecordFields<T>::get();
};
template <class T>
concept Record = RecordWithMemberFields<T> || RecordWithExternalFields<T>;

template <class T>
constexpr auto record_fields_of() {
  if constexpr (RecordWithMemberFields<T>) {
    return T::record_fields();
  } else {
    return RecordFields<T>::get();
  }
}

// The number of variants of an enum class encoded by its enumerator values.
template <class E>
inline constexpr uint32_t kEnumVariants = 0;

template <class T, class Enable = void>
struct Codec {
  static void encode(Encoder& e, const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      e.put_bool(v);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
      e.put_varint(v);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      e.put_signed(v, sizeof(T) * 8);
    } else if constexpr (std::is_same_v<T, float>) {
      e.put_f32(v);
    } else if constexpr (std::is_same_v<T, double>) {
      e.put_f64(v);
    } else if constexpr (std::is_enum_v<T>) {
      static_assert(kEnumVariants<T> > 0, "declare kEnumVariants<E> for this enum");
      e.put_varint(static_cast<uint32_t>(v));
    } else if constexpr (Record<T>) {
      std::apply(
          [&](auto... field) { (Codec<member_type<decltype(field)>>::encode(e, v.*field), ...); },
          record_fields_of<T>());
    } else {
      static_assert(sizeof(T) == 0, "no codec for this type: add record_fields() or Codec<T>");
    }
  }

  static bool decode(Decoder& d, T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      return d.get_bool(v);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
      uint64_t x = 0;
      if (!d.get_varint(x, sizeof(T) * 8)) return false;
      v = static_cast<T>(x);
      return true;
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      int64_t x = 0;
      if (!d.get_signed(x, sizeof(T) * 8)) return false;
      v = static_cast<T>(x);
      return true;
    } else if constexpr (std::is_same_v<T, float>) {
      return d.get_f32(v);
    } else if constexpr (std::is_same_v<T, double>) {
      return d.get_f64(v);
    } else if constexpr (std::is_enum_v<T>) {
      static_assert(kEnumVariants<T> > 0, "declare kEnumVariants<E> for this enum");
      uint32_t i = 0;
      if (!d.get_variant_index(i, kEnumVariants<T>)) return false;
      v = static_cast<T>(i);
      return true;
    } else if constexpr (Record<T>) {
      return std::apply(
          [&](auto... field) {
            return (Codec<member_type<decltype(field)>>::decode(d, v.*field) && ...);
          },
          record_fields_of<T>());
    } else {
      static_assert(sizeof(T) == 0, "no codec for this type: add record_fields() or Codec<T>");
      return false;
    }
  }

 private:
  template <class M>
  struct MemberType;
  template <class C, class F>
  struct MemberType<F C::*> {
    using type = F;
  };
  template <class M>
  using member_type = typename MemberType<M>::type;
};

template <class T>
void encode_into(Encoder& e, const T& v) {
  Codec<T>::encode(e, v);
}
template <class T>
bool decode_from(Decoder& d, T& v) {
  return Codec<T>::decode(d, v);
}

namespace codec_detail {
// How many elements of T to reserve ahead for a declared count.
template <class T>
size_t reserve_for(uint64_t count) {
  constexpr size_t kCap = kMaxReserveBytes / (sizeof(T) ? sizeof(T) : 1);
  return count < kCap ? static_cast<size_t>(count) : kCap;
}
template <class C>
void encode_sized_range(Encoder& e, const C& c) {
  e.put_varint(c.size());
  for (const auto& x : c) encode_into(e, x);
}
}  // namespace codec_detail

template <>
struct Codec<std::string> {
  static void encode(Encoder& e, const std::string& s) { e.put_text(s); }
  static bool decode(Decoder& d, std::string& s) { return d.get_text(s); }
};

template <>
struct Codec<std::monostate> {
  static void encode(Encoder&, const std::monostate&) {}
  static bool decode(Decoder&, std::monostate&) { return true; }
};

template <class T>
struct Codec<std::optional<T>> {
  static void encode(Encoder& e, const std::optional<T>& o) {
    e.put_byte(o ? 1 : 0);
    if (o) encode_into(e, *o);
  }
  static bool decode(Decoder& d, std::optional<T>& o) {
    bool present = false;
    if (!d.get_optional_tag(present)) return false;
    if (!present) {
      o.reset();
      return true;
    }
    o.emplace();
    return decode_from(d, *o);
  }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static void encode(Encoder& e, const std::vector<T, A>& v) {
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
      e.put_varint(v.size());
      e.put_raw(v.data(), v.size() * sizeof(T));
    } else {
      codec_detail::encode_sized_range(e, v);
    }
  }
  static bool decode(Decoder& d, std::vector<T, A>& v) {
    uint64_t n = 0;
    if (!d.get_count(n)) return false;
    v.clear();
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
      // Fixed-size elements: the count can be checked against the bytes left up front.
      if (n > d.remaining() / sizeof(T)) {
        v.reserve(codec_detail::reserve_for<T>(n));
        T x;
        while (v.size() < n) {
          if (!decode_from(d, x)) return false;
          v.push_back(x);
        }
        return true;
      }
      v.resize(static_cast<size_t>(n));
      return d.get_raw(v.data(), v.size() * sizeof(T));
    } else {
      v.reserve(codec_detail::reserve_for<T>(n));
      for (uint64_t i = 0; i < n; ++i) {
        v.emplace_back();
        if (!decode_from(d, v.back())) return false;
      }
      return true;
    }
  }
};

template <class T, size_t N>
struct Codec<std::array<T, N>> {
  static void encode(Encoder& e, const std::array<T, N>& a) {
    for (const auto& x : a) encode_into(e, x);
  }
  static bool decode(Decoder& d, std::array<T, N>& a) {
    for (auto& x : a) {
      if (!decode_from(d, x)) return false;
    }
    return true;
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static void encode(Encoder& e, const std::pair<A, B>& p) {
    encode_into(e, p.first);
    encode_into(e, p.second);
  }
  static bool decode(Decoder& d, std::pair<A, B>& p) {
    return decode_from(d, p.first) && decode_from(d, p.second);
  }
};

template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  static void encode(Encoder& e, const std::tuple<Ts...>& t) {
    std::apply([&](const auto&... x) { (encode_into(e, x), ...); }, t);
  }
  static bool decode(Decoder& d, std::tuple<Ts...>& t) {
    return std::apply([&](auto&... x) { return (decode_from(d, x) && ...); }, t);
  }
};

template <class... Ts>
struct Codec<std::variant<Ts...>> {
  using V = std::variant<Ts...>;
  static void encode(Encoder& e, const V& v) {
    e.put_varint(static_cast<uint32_t>(v.index()));
    std::visit([&](const auto& alt) { encode_into(e, alt); }, v);
  }
  static bool decode(Decoder& d, V& v) {
    uint32_t i = 0;
    if (!d.get_variant_index(i, sizeof...(Ts))) return false;
    return decode_alt(d, v, i, std::index_sequence_for<Ts...>{});
  }

 private:
  template <size_t... I>
  static bool decode_alt(Decoder& d, V& v, uint32_t i, std::index_sequence<I...>) {
    bool ok = false;
    ((i == I ? (ok = decode_from(d, v.template emplace<I>()), true) : false) || ...);
    return ok;
  }
};

namespace codec_detail {
template <class M>
bool decode_map(Decoder& d, M& m) {
  uint64_t n = 0;
  if (!d.get_count(n)) return false;
  m.clear();
  if constexpr (requires { m.reserve(size_t{}); }) {
    m.reserve(reserve_for<typename M::value_type>(n));
  }
  for (uint64_t i = 0; i < n; ++i) {
    typename M::key_type k{};
    if (!decode_from(d, k)) return false;
    // The value is decoded in place; a repeated key's later entry overwrites the earlier.
    auto it = m.try_emplace(std::move(k)).first;
    if (!decode_from(d, it->second)) return false;
  }
  return true;
}
template <class M>
void encode_map(Encoder& e, const M& m) {
  e.put_varint(m.size());
  for (const auto& [k, v] : m) {
    encode_into(e, k);
    encode_into(e, v);
  }
}
template <class S>
bool decode_set(Decoder& d, S& s) {
  uint64_t n = 0;
  if (!d.get_count(n)) return false;
  s.clear();
  if constexpr (requires { s.reserve(size_t{}); }) {
    s.reserve(reserve_for<typename S::value_type>(n));
  }
  for (uint64_t i = 0; i < n; ++i) {
    typename S::value_type x{};
    if (!decode_from(d, x)) return false;
    s.insert(std::move(x));
  }
  return true;
}
}  // namespace codec_detail

template <class K, class V, class H, class Eq, class A>
struct Codec<std::unordered_map<K, V, H, Eq, A>> {
  using M = std::unordered_map<K, V, H, Eq, A>;
  static void encode(Encoder& e, const M& m) { codec_detail::encode_map(e, m); }
  static bool decode(Decoder& d, M& m) { return codec_detail::decode_map(d, m); }
};
template <class K, class V, class C, class A>
struct Codec<std::map<K, V, C, A>> {
  using M = std::map<K, V, C, A>;
  static void encode(Encoder& e, const M& m) { codec_detail::encode_map(e, m); }
  static bool decode(Decoder& d, M& m) { return codec_detail::decode_map(d, m); }
};
template <class T, class H, class Eq, class A>
struct Codec<std::unordered_set<T, H, Eq, A>> {
  using S = std::unordered_set<T, H, Eq, A>;
  static void encode(Encoder& e, const S& s) { codec_detail::encode_sized_range(e, s); }
  static bool decode(Decoder& d, S& s) { return codec_detail::decode_set(d, s); }
};
template <class T, class C, class A>
struct Codec<std::set<T, C, A>> {
  using S = std::set<T, C, A>;
  static void encode(Encoder& e, const S& s) { codec_detail::encode_sized_range(e, s); }
  static bool decode(Decoder& d, S& s) { return codec_detail::decode_set(d, s); }
};

// ---------------------------------------------------------------------------------------------
// Whole records

template <class T>
struct Decoded {
  T value;
  size_t consumed = 0;  // bytes of the buffer the record took; the rest was not looked at
};

// Encodes one record into a fresh buffer.
template <class T>
std::vector<uint8_t> encode_record(const T& value) {
  Encoder e;
  encode_into(e, value);
  return std::move(e).take();
}
// Appends one record to an existing buffer.
template <class T>
void append_record(std::vector<uint8_t>& out, const T& value) {
  Encoder e(std::move(out));
  out.clear();
  encode_into(e, value);
  out = std::move(e).take();
}

// Decodes one record from the start of `bytes`, keeping the decoder's error kind.
template <class T>
std::expected<Decoded<T>, DecodeError> try_decode_record(std::span<const uint8_t> bytes) {
  Decoder d(bytes);
  Decoded<T> out{};
  if (!decode_from(d, out.value)) return std::unexpected(d.error());
  out.consumed = d.consumed();
  return out;
}

// The same with the error as an Error chain root, ready for a caller's context text.
template <class T>
Result<Decoded<T>> decode_record(std::span<const uint8_t> bytes) {
  auto r = try_decode_record<T>(bytes);
  if (!r) return std::unexpected(r.error().to_error());
  return std::move(*r);
}

}  // namespace ostrune
