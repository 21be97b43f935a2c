#pragma once
// A message described once: `fields(m, f)` calls `f(field, ...)` with every field of m in
// wire order, for a const message when writing and a mutable one when reading. The writer
// and the reader here walk that one list, so a message's two directions cannot drift apart.
//
// Each field is written by its type: integers as varints (i64 zigzag), bool as one byte,
// strings and byte vectors with their length, fixed byte arrays raw, optionals with their
// tag, other vectors as a count and their elements, a described struct by its own fields.
#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "talvex/codec/reader.hpp"
#include "talvex/codec/writer.hpp"

namespace talvex::codec {

// For `fields` overloads: `void fields(Like<Chat> auto& m, auto&& f)` takes the message
// const or not.
template <class T, class Message>
concept Like = std::same_as<std::remove_const_t<T>, Message>;

template <class M>
concept Described = requires(M& m) { fields(m, [](auto&...) {}); };

inline void write_field(Writer& w, bool v) { w.boolean(v); }
inline void write_field(Writer& w, std::uint8_t v) { w.u8(v); }
inline void write_field(Writer& w, std::uint16_t v) { w.u16(v); }
inline void write_field(Writer& w, std::uint32_t v) { w.u32(v); }
inline void write_field(Writer& w, std::uint64_t v) { w.u64(v); }
inline void write_field(Writer& w, std::int64_t v) { w.i64(v); }
inline void write_field(Writer& w, const std::string& v) { w.string(v); }
inline void write_field(Writer& w, const std::vector<std::uint8_t>& v) { w.bytes(v); }
template <std::size_t N>
void write_field(Writer& w, const std::array<std::uint8_t, N>& v) {
  w.raw(v);
}
template <class T>
void write_field(Writer& w, const std::optional<T>& v);
template <class T>
void write_field(Writer& w, const std::vector<T>& v);
template <Described M>
void write_field(Writer& w, const M& m);

inline DecodeResult<void> read_field(Reader& r, bool& v) {
  TALVEX_TRY(v, r.boolean());
  return {};
}
inline DecodeResult<void> read_field(Reader& r, std::uint8_t& v) {
  TALVEX_TRY(v, r.u8());
  return {};
}
inline DecodeResult<void> read_field(Reader& r, std::uint16_t& v) {
  TALVEX_TRY(v, r.u16());
  return {};
}
inline DecodeResult<void> read_field(Reader& r, std::uint32_t& v) {
  TALVEX_TRY(v, r.u32());
  return {};
}
inline DecodeResult<void> read_field(Reader& r, std::uint64_t& v) {
  TALVEX_TRY(v, r.u64());
  return {};
}
inline DecodeResult<void> read_field(Reader& r, std::int64_t& v) {
  TALVEX_TRY(v, r.i64());
  return {};
}
inline DecodeResult<void> read_field(Reader& r, std::string& v) {
  TALVEX_TRY(v, r.string());
  return {};
}
inline DecodeResult<void> read_field(Reader& r, std::vector<std::uint8_t>& v) {
  TALVEX_TRY(v, r.bytes());
  return {};
}
template <std::size_t N>
DecodeResult<void> read_field(Reader& r, std::array<std::uint8_t, N>& v) {
  TALVEX_TRY(v, r.raw<N>());
  return {};
}
template <class T>
DecodeResult<void> read_field(Reader& r, std::optional<T>& v);
template <class T>
DecodeResult<void> read_field(Reader& r, std::vector<T>& v);
template <Described M>
DecodeResult<void> read_field(Reader& r, M& m);

template <class T>
void write_field(Writer& w, const std::optional<T>& v) {
  w.option_tag(v.has_value());
  if (v) write_field(w, *v);
}
template <class T>
void write_field(Writer& w, const std::vector<T>& v) {
  w.count(v.size());
  for (const auto& item : v) write_field(w, item);
}

template <class T>
DecodeResult<void> read_field(Reader& r, std::optional<T>& v) {
  TALVEX_TRY(bool present, r.option_tag());
  if (!present) {
    v.reset();
    return {};
  }
  T value{};
  TALVEX_CHECK(read_field(r, value));
  v = std::move(value);
  return {};
}
template <class T>
DecodeResult<void> read_field(Reader& r, std::vector<T>& v) {
  TALVEX_TRY(v, r.sequence<T>([](Reader& in) -> DecodeResult<T> {
    T item{};
    TALVEX_CHECK(read_field(in, item));
    return item;
  }));
  return {};
}

// A message without fields needs no description.
template <class M>
void write_message(Writer& w, const M& m) {
  if constexpr (!std::is_empty_v<M>) {
    fields(m, [&w](const auto&... field) { (write_field(w, field), ...); });
  }
}

template <class M>
DecodeResult<void> read_message(Reader& r, M& m) {
  if constexpr (std::is_empty_v<M>) {
    return {};
  } else {
    DecodeResult<void> status;
    // Stops at the first field that fails.
    fields(m, [&](auto&... field) { ((status = read_field(r, field)) && ...); });
    return status;
  }
}

template <Described M>
void write_field(Writer& w, const M& m) {
  write_message(w, m);
}
template <Described M>
DecodeResult<void> read_field(Reader& r, M& m) {
  return read_message(r, m);
}

// A variant of messages: its index, then the chosen message's fields.
template <class Variant>
void write_variant(Writer& w, const Variant& v) {
  w.variant(static_cast<std::uint32_t>(v.index()));
  std::visit([&w](const auto& m) { write_message(w, m); }, v);
}

template <class Variant, std::size_t I>
DecodeResult<Variant> read_alternative(Reader& r) {
  std::variant_alternative_t<I, Variant> m{};
  TALVEX_CHECK(read_message(r, m));
  return Variant{std::in_place_index<I>, std::move(m)};
}

template <class Variant>
DecodeResult<Variant> read_variant(Reader& r) {
  constexpr std::size_t n = std::variant_size_v<Variant>;
  TALVEX_TRY(std::uint32_t index, r.variant(static_cast<std::uint32_t>(n)));
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    using Read = DecodeResult<Variant> (*)(Reader&);
    constexpr Read table[] = {&read_alternative<Variant, I>...};
    return table[index](r);
  }(std::make_index_sequence<n>{});
}

// A whole message body: one variant, nothing after it is read.
template <class Variant>
Bytes encode_variant(const Variant& v) {
  Writer w;
  write_variant(w, v);
  return std::move(w).take();
}
template <class Variant>
DecodeResult<Variant> decode_variant(std::span<const std::uint8_t> body) {
  Reader r(body);
  return read_variant<Variant>(r);
}

// Whether a body is a variant this build does not know: its index is complete and well formed
// but past the variants of `Variant`, as a newer build's additional ones are. A body that fails
// to decode otherwise is not a value of `Variant` at all.
template <class Variant>
bool is_unknown_variant(std::span<const std::uint8_t> body) {
  Reader r(body);
  const auto index = r.u32();
  return index && *index >= std::variant_size_v<Variant>;
}

}  // namespace talvex::codec
