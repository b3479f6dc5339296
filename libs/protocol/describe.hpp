#pragma once

// How protocol types describe themselves to the JSON codec. Every record,
// tagged type and name-valued type of every protocol (console, agent,
// session, update manifest) is declared this way; the codec (json_codec.hpp)
// reads and writes them from these descriptions alone.
//
// Record (also each variant of a tagged type):
//
//   struct Hardware {
//     std::string maker;
//     std::string model;
//     std::optional<std::string> serial;
//     static constexpr std::string_view kName = "Hardware";  // "struct Hardware" in errors
//     static constexpr auto members() {
//       return std::tuple{required("maker", &Hardware::maker), required("model", &Hardware::model),
//                         optional("serial", &Hardware::serial)};
//     }
//   };
//
// A record whose stored form is only ever an object may refuse the array
// form ("invalid type: sequence, expected struct {Name}") with
// `static constexpr bool kObjectOnly = true;`.
//
// Member kinds: required(key, &T::m); optional(key, &T::m) on a std::optional
// member (absent or null read as none; written as null, or left out when the
// member is made with Write::omit_when_none); defaulted(key, &T::m) (absent
// takes the member's initial value, also when it is missing from the end of
// the array form; null is refused, except on a std::optional member, where
// null reads as none; a std::optional member may be made with
// Write::omit_when_none too). Members are written in the order members()
// lists them.
//
// A record kept inside another whose JSON form has its members beside the
// outer record's own (one object, not a nested one) lists them with
// inner_members(&Outer::inner, need), joined with std::tuple_cat:
//
//   static constexpr auto members() {
//     return std::tuple_cat(std::tuple{required("day", &Day::day)},
//                           inner_members(&Day::counts, Need::required));
//   }
//
// Variant of a tagged type: a record with kTag (snake_case wire name) in
// place of kName; the upper-camel name in errors is derived from kTag:
//
//   namespace msg { struct Hello { std::uint16_t protocol = 0;
//     static constexpr std::string_view kTag = "hello";
//     static constexpr auto members() { return std::tuple{required("protocol", &Hello::protocol)}; } }; }
//
// A variant without members has `static constexpr auto members() { return std::tuple{}; }`.
//
// Tagged type: a std::variant of such structs plus a TaggedTraits
// specialisation naming it and its tag key:
//
//   using ConsoleMessage = std::variant<msg::Hello, msg::Command, ...>;
//   template <> struct TaggedTraits<ConsoleMessage> {
//     static constexpr std::string_view kName = "ConsoleMessage";
//     static constexpr std::string_view kTagKey = "type";
//     static constexpr bool kIndexTags = false;  // true for Action and InputEvent
//   };
//
// A tagged type of one protocol that travels inside another protocol's
// messages keeps its own reading rules there, also inside a read that takes
// objects only (ReadRules, json_codec.hpp), with
// `static constexpr bool kKeepsOwnForms = true;` in its TaggedTraits.
//
// Name-valued type: an enum class with consecutive enumerators from 0 and an
// ADL-visible names function, in declaration order:
//
//   enum class PowerOp { shutdown, restart, log_out };
//   constexpr std::array<std::string_view, 3> enum_names(PowerOp) { return {"shutdown", "restart", "log_out"}; }
//
// Special JSON form: a type whose JSON form none of the above describes reads
// and writes itself through two members, which the codec calls in place of its
// own rules (either may be given alone):
//
//   struct LabFingerprint {
//     std::string hex;
//     // One already parsed value to the type, or the error text (no position:
//     // the codec adds it where the reading rules ask for one).
//     static std::expected<LabFingerprint, std::string> from_json(json::View value);
//     // Appends exactly one compact JSON value.
//     void to_json(std::string& out) const;
//   };
//
// json::View (json.hpp) gives the value's kind, scalars, elements and members;
// read_value<T>(view) reads a nested codec type from it.
//
// Value types the codec knows: std::string, bool, std::uint8_t, std::uint16_t,
// std::uint32_t, std::uint64_t, std::int16_t, std::int32_t, std::int64_t,
// float, double, std::optional<T>, std::vector<T>, std::set<T>,
// std::map<std::string, T>, records, tagged types, name-valued enums, and
// json::Value (any JSON, kept as parsed).
//
// std::set<T> is an array, written in the set's order; an element given twice
// is kept once. std::map<std::string, T> is an object of name → T, written in
// the map's order; a name given twice keeps its last value, as in any JSON map
// (unlike the members of a record). Anything but an array or an object is
// refused with "invalid type: {found}, expected a sequence" or "... a map".

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

namespace lab::protocol {

// What a reader does when a member is absent: refuse it (required), read
// none (optional) or keep the member's initial value (defaulted).
enum class Need : std::uint8_t { required, optional, defaulted };
enum class Write : std::uint8_t { always, omit_when_none };

template <class T, class M>
struct Member {
  using Owner = T;
  using Type = M;
  std::string_view key;
  M T::*pointer;
  Need need;
  Write write = Write::always;

  constexpr M& of(T& record) const { return record.*pointer; }
  constexpr const M& of(const T& record) const { return record.*pointer; }
};

// A member of a record kept inside another record, read and written as a
// member of the outer one (see inner_members).
template <class T, class N, class M>
struct InnerMember {
  using Owner = T;
  using Type = M;
  std::string_view key;
  N T::*outer;
  M N::*pointer;
  Need need;
  Write write = Write::always;

  constexpr M& of(T& record) const { return (record.*outer).*pointer; }
  constexpr const M& of(const T& record) const { return (record.*outer).*pointer; }
};

template <class T, class M>
constexpr Member<T, M> required(std::string_view key, M T::*pointer) {
  return {key, pointer, Need::required};
}
template <class T, class M>
constexpr Member<T, M> optional(std::string_view key, M T::*pointer, Write write = Write::always) {
  return {key, pointer, Need::optional, write};
}
template <class T, class M>
constexpr Member<T, M> defaulted(std::string_view key, M T::*pointer, Write write = Write::always) {
  return {key, pointer, Need::defaulted, write};
}

// The members of the record N kept in T's member `outer`, in N's order,
// each read and written as T's own member with `need`: T's JSON object holds
// N's keys beside its own. Join them to T's other members with tuple_cat.
template <class T, class N>
constexpr auto inner_members(N T::*outer, Need need) {
  return std::apply(
      [&](const auto&... member) {
        return std::tuple{InnerMember<T, N, typename std::remove_cvref_t<decltype(member)>::Type>{
            member.key, outer, member.pointer, need, member.write}...};
      },
      N::members());
}

template <class T>
struct TaggedTraits;  // specialised for each tagged type

template <class T>
concept Record = requires {
  T::members();
};

// A record that reads from an object only, never from the array form.
template <class T>
concept ObjectOnly = Record<T> && requires {
  requires T::kObjectOnly;
};

template <class T>
concept Variant = Record<T> && requires {
  T::kTag;
};

template <class T>
concept Tagged = requires {
  TaggedTraits<T>::kName;
};

// A tagged type read by its own protocol's rules wherever it is nested.
template <class T>
concept KeepsOwnForms = Tagged<T> && requires {
  requires TaggedTraits<T>::kKeepsOwnForms;
};

template <class T>
concept NameValued = std::is_enum_v<T> && requires(T t) {
  enum_names(t);
};

template <class T>
concept ReadsItself = requires {
  &T::from_json;
};

template <class T>
concept WritesItself = requires(const T& value, std::string& out) {
  value.to_json(out);
};

}  // namespace lab::protocol
