#pragma once

// The typed JSON codec shared by every protocol: readers and writers driven by
// the descriptions of describe.hpp.
//
//   read_json<T>(text)     one whole text: a tagged type (ConsoleMessage) or a
//                          record (Manifest) or any other codec type; only white
//                          space may follow the value.
//   read_value<T>(value)   an already parsed value (json::Value or json::View),
//                          as nested readers take it.
//   write_json(value)      compact JSON text; write_value(out, value) appends.
//   write_json_pretty(v)   two spaces per level, for documents people read.
//
// Reading rules. A tagged type is an object with its tag member anywhere, or an
// array whose first element is the tag and the rest the variant's members in
// declaration order; types with kIndexTags also take the variant's position as
// the tag, except when read from a whole text. Records read from an object (keys
// they do not know are skipped, also repeated ones; a repeated known key is
// refused) or from an array of their members. Errors are the texts the
// protocols define ("missing field `protocol`", "invalid type: floating point
// `1.5`, expected u16", ...).
//
// A reader may take other rules (ReadRules): a nesting limit other than 128,
// and objects only, where the array form of records and tagged types is
// refused as the wrong type ("invalid type: sequence, expected struct
// Command") except in types that keep their own forms (describe.hpp).
//
// Positions (" at line L column C"): reading a tagged type from a whole text,
// errors found while scanning the text (syntax, the tag, the top-level type,
// trailing characters) carry one and errors from the variant's members do not.
// Reading any other type from a whole text, every error carries one, at the
// place a reader that converts while it scans would have stopped (the whole
// value is scanned before it is converted, so when a text has both a value of
// the wrong type and, later, a syntax error, the syntax error is reported).
// Values read with read_value carry none.
//
// Writing cannot fail. Members are written in declaration order after the tag;
// a none optional is null, or left out with Write::omit_when_none.
//
// All functions are pure and may run on any thread at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/describe.hpp"
#include "protocol/json.hpp"

namespace lab::protocol {

// The rules of one read. The defaults are the console protocol's.
struct ReadRules {
  int max_depth = json::kMaxDepth;  // levels of objects and arrays read; one more is refused
  bool objects_only = false;        // records and tagged types only as objects
  json::Found found = json::Found::console;
};

// The upper-camel name of a snake_case variant tag ("approve_pairing" →
// "ApprovePairing"), as errors name variants.
std::string variant_type_name(std::string_view tag);

namespace detail {

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class T>
inline constexpr bool kIsVector = false;
template <class T, class A>
inline constexpr bool kIsVector<std::vector<T, A>> = true;

// A map with text keys: a JSON object.
template <class T>
inline constexpr bool kIsTextMap = false;
template <class V, class C, class A>
inline constexpr bool kIsTextMap<std::map<std::string, V, C, A>> = true;

template <class T>
inline constexpr bool kIsSet = false;
template <class T, class C, class A>
inline constexpr bool kIsSet<std::set<T, C, A>> = true;

template <class T>
inline constexpr bool kIsVariant = false;
template <class... T>
inline constexpr bool kIsVariant<std::variant<T...>> = true;

// How a record is named in length errors: "struct {type}", or "struct variant
// {type}::{Variant}" when `variant` holds the variant's tag.
struct Shape {
  std::string_view type;
  std::string_view variant;
};

// The state of one typed read over a Document. In streaming mode (a non-tagged
// type read from a whole text) errors get the position where a converting
// scanner would have stopped; otherwise errors have none.
class Reader {
 public:
  Reader(const json::Document& document, bool streaming, const ReadRules& rules = {})
      : doc_(document), streaming_(streaming), objects_only_(rules.objects_only), found_(rules.found) {}

  const json::detail::Node& node(std::uint32_t index) const noexcept { return doc_.node(index); }
  const json::Document& document() const noexcept { return doc_; }
  bool streaming() const noexcept { return streaming_; }
  void set_streaming(bool streaming) noexcept { streaming_ = streaming; }
  bool objects_only() const noexcept { return objects_only_; }
  void set_objects_only(bool objects_only) noexcept { objects_only_ = objects_only; }

  // Each failure helper records its text and returns false.
  bool invalid_type(std::uint32_t value, std::string_view expected);
  bool invalid_integer(std::uint32_t value, std::string_view expected);
  bool unknown_variant(std::uint32_t value, std::span<const std::string_view> names);
  bool custom(std::uint32_t value, std::string text);
  // Raised by an object or array reader itself: the position (streaming) is
  // settled from `stop`, the offset where that reader stopped.
  bool missing_field(std::string_view key, std::uint32_t container, std::size_t stop);
  bool duplicate_field(std::string_view key, std::uint32_t container, std::size_t stop);
  bool too_few(std::size_t present, const Shape& shape, std::size_t members, std::uint32_t container);
  bool too_many(std::size_t total, std::size_t members, std::uint32_t extra);
  // A child of `container` failed without a position.
  bool child_failed(std::uint32_t container, std::uint32_t child);

  // The variant named by a tag value.
  bool read_tag(std::uint32_t value, std::span<const std::string_view> names, bool index_tags, std::size_t& variant);
  // The value named by a name-valued member.
  bool read_name(std::uint32_t value, std::span<const std::string_view> names, std::size_t& index);

  // The whole error text, with its position when it has one.
  std::string message() const;

 private:
  bool fail(std::string text, std::size_t offset);
  bool fail(std::string text);
  std::size_t scalar_offset(std::uint32_t value) const;
  std::size_t settle(std::uint32_t container, std::size_t stop) const;

  const json::Document& doc_;
  bool streaming_;
  bool objects_only_;
  json::Found found_;
  std::string error_;
  std::size_t offset_ = kNoOffset;
  static constexpr std::size_t kNoOffset = std::numeric_limits<std::size_t>::max();
};

// One Document per thread, reused between reads so that parsing allocates
// nothing once its buffers have grown; a nested read gets its own.
class DocumentLease {
 public:
  DocumentLease();
  ~DocumentLease();
  DocumentLease(const DocumentLease&) = delete;
  DocumentLease& operator=(const DocumentLease&) = delete;
  json::Document& get() noexcept { return *document_; }

 private:
  json::Document* document_;
  bool owned_;
};

template <class T>
struct RecordInfo {
  static constexpr auto kMembers = T::members();
  static constexpr std::size_t kSize = std::tuple_size_v<std::remove_cvref_t<decltype(kMembers)>>;
  static_assert(kSize <= 64, "a record has at most 64 members");
  static constexpr std::array<std::string_view, kSize> kKeys = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, kSize>{std::get<I>(kMembers).key...};
  }
  (std::make_index_sequence<kSize>{});

  // `,"key":` for every member, one after the other; a member's text starts
  // at kKeyOffsets[i] (without the comma one byte later).
  static constexpr std::array<std::size_t, kSize + 1> kKeyOffsets = [] {
    std::array<std::size_t, kSize + 1> offsets{};
    for (std::size_t k = 0; k < kSize; ++k) offsets[k + 1] = offsets[k] + kKeys[k].size() + 4;
    return offsets;
  }();
  static constexpr std::array<char, kKeyOffsets[kSize]> kKeyText = [] {
    std::array<char, kKeyOffsets[kSize]> text{};
    std::size_t at = 0;
    for (std::string_view key : kKeys) {
      text[at++] = ',';
      text[at++] = '"';
      for (char c : key) text[at++] = c;
      text[at++] = '"';
      text[at++] = ':';
    }
    return text;
  }();

  // The member named `key`, trying `hint` first (members mostly arrive in
  // declaration order); kSize when none is.
  [[gnu::always_inline]] static std::size_t find(std::string_view key, std::size_t hint) noexcept {
    if (hint < kSize && json::detail::same_text(kKeys[hint], key)) return hint;
    for (std::size_t k = 0; k < kSize; ++k) {
      if (json::detail::same_text(kKeys[k], key)) return k;
    }
    return kSize;
  }
};

template <class V>
struct TaggedInfo;
template <class... A>
struct TaggedInfo<std::variant<A...>> {
  using Type = std::variant<A...>;
  using Traits = TaggedTraits<Type>;
  static_assert((Variant<A> && ...), "every alternative of a tagged type is a variant record with kTag");
  static constexpr std::array<std::string_view, sizeof...(A)> kTags = {A::kTag...};
  static constexpr json::TagRule kRule{Traits::kTagKey, kTags, Traits::kName};
};

template <class T>
bool read_any(Reader& r, std::uint32_t index, T& out);

template <class T, std::size_t I>
bool read_member(Reader& r, std::uint32_t value, T& out) {
  constexpr auto member = std::get<I>(RecordInfo<T>::kMembers);
  return read_any(r, value, member.of(out));
}

template <class T>
bool read_member_at(Reader& r, std::size_t member, std::uint32_t value, T& out) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool ok = false;
    (void)((member == I ? (ok = read_member<T, I>(r, value, out), true) : false) || ...);
    return ok;
  }
  (std::make_index_sequence<RecordInfo<T>::kSize>{});
}

// Settles the members an object did not give: optional ones are none,
// defaulted ones keep their initial value, a required one is missing.
template <class T>
bool settle_absent(Reader& r, std::uint64_t seen, T& out, std::uint32_t container) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    [[maybe_unused]] auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
      if ((seen >> K) & 1U) return true;
      constexpr auto member = std::get<K>(RecordInfo<T>::kMembers);
      if constexpr (member.need == Need::required) {
        return r.missing_field(member.key, container, r.node(container).end - 1);
      } else if constexpr (member.need == Need::optional) {
        static_assert(kIsOptional<typename std::remove_cvref_t<decltype(member)>::Type>,
                      "optional() is for std::optional members");
        member.of(out).reset();
      }
      return true;
    };
    return (one(std::integral_constant<std::size_t, I>{}) && ...);
  }
  (std::make_index_sequence<RecordInfo<T>::kSize>{});
}

// Reads a record's members from an object, skipping the member whose key is
// node `skip` (the tag of a variant; 0 for none).
template <class T>
bool read_members_object(Reader& r, std::uint32_t object, std::uint32_t skip, T& out) {
  using Info = RecordInfo<T>;
  const auto& node = r.node(object);
  std::uint64_t seen = 0;
  std::size_t hint = 0;
  std::uint32_t key = object + 1;
  for (std::uint32_t m = 0; m < node.size; ++m) {
    const std::uint32_t value = key + 1;
    const std::uint32_t next = r.node(value).next;
    if (key != skip) {
      std::size_t member = Info::find(r.node(key).string(), hint);
      if (member < Info::kSize) {
        if ((seen >> member) & 1U) return r.duplicate_field(Info::kKeys[member], object, r.node(key).end);
        seen |= std::uint64_t{1} << member;
        if (!read_member_at(r, member, value, out)) return r.child_failed(object, value);
        hint = member + 1;
      }
    }
    key = next;
  }
  constexpr std::uint64_t kAll = Info::kSize == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << Info::kSize) - 1;
  if (seen == kAll) return true;
  return settle_absent(r, seen, out, object);
}

// Reads a record's members from `count` array elements starting at node
// `first` (the array form).
template <class T>
bool read_members_array(Reader& r, std::uint32_t array, std::uint32_t first, std::uint32_t count, T& out,
                        const Shape& shape) {
  using Info = RecordInfo<T>;
  std::uint32_t element = first;
  bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    [[maybe_unused]] auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
      if (K < count) {
        if (!read_member<T, K>(r, element, out)) return r.child_failed(array, element);
        element = r.node(element).next;
        return true;
      }
      constexpr auto member = std::get<K>(RecordInfo<T>::kMembers);
      if constexpr (member.need == Need::defaulted) {
        return true;
      } else {
        // The length named is this member's position: the elements given
        // and the defaulted members that took their place before it.
        return r.too_few(K, shape, Info::kSize, array);
      }
    };
    return (one(std::integral_constant<std::size_t, I>{}) && ...);
  }
  (std::make_index_sequence<Info::kSize>{});
  if (!ok) return false;
  if (count > Info::kSize) return r.too_many(count, Info::kSize, element);
  return true;
}

template <class T>
bool read_record(Reader& r, std::uint32_t index, T& out) {
  const auto& node = r.node(index);
  if (node.kind == json::Kind::object) return read_members_object(r, index, 0, out);
  static_assert(
      requires { T::kName; }, "a record names itself with kName");
  if (node.kind == json::Kind::array && !ObjectOnly<T> && !r.objects_only()) {
    return read_members_array(r, index, index + 1, node.size, out, Shape{T::kName, {}});
  }
  return r.invalid_type(index, "struct " + std::string(T::kName));
}

// Reads the members of the variant `variant` of a tagged value into `out`.
// The variant's members never carry positions of their own.
template <class V>
bool read_variant(Reader& r, std::size_t variant, std::uint32_t container, std::uint32_t tag_key, V& out) {
  using Info = TaggedInfo<V>;
  const bool streaming = r.streaming();
  r.set_streaming(false);
  const auto& node = r.node(container);
  bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool result = false;
    [[maybe_unused]] auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
      auto& alternative = out.template emplace<K>();
      if (node.kind == json::Kind::object) {
        result = read_members_object(r, container, tag_key, alternative);
      } else {
        result = read_members_array(r, container, r.node(container + 1).next, node.size - 1, alternative,
                                    Shape{Info::Traits::kName, std::variant_alternative_t<K, V>::kTag});
      }
    };
    (void)((variant == I ? (one(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
    return result;
  }
  (std::make_index_sequence<std::variant_size_v<V>>{});
  r.set_streaming(streaming);
  return ok;
}

template <class V>
bool read_tagged(Reader& r, std::uint32_t index, V& out) {
  using Info = TaggedInfo<V>;
  constexpr std::string_view kKey = Info::Traits::kTagKey;
  const auto& node = r.node(index);
  std::size_t variant = 0;
  if (node.kind == json::Kind::object) {
    std::uint32_t tag_key = 0;
    std::uint32_t key = index + 1;
    for (std::uint32_t m = 0; m < node.size; ++m) {
      if (json::detail::same_text(r.node(key).string(), kKey)) {
        if (tag_key != 0) return r.duplicate_field(kKey, index, r.node(key).end);
        if (!r.read_tag(key + 1, Info::kTags, Info::Traits::kIndexTags, variant)) return false;
        tag_key = key;
      }
      key = r.node(key + 1).next;
    }
    if (tag_key == 0) return r.missing_field(kKey, index, node.end - 1);
    return read_variant(r, variant, index, tag_key, out);
  }
  if (node.kind == json::Kind::array && !r.objects_only()) {
    if (node.size == 0) return r.missing_field(kKey, index, node.end - 1);
    if (!r.read_tag(index + 1, Info::kTags, Info::Traits::kIndexTags, variant)) return false;
    return read_variant(r, variant, index, 0, out);
  }
  return r.invalid_type(index, "internally tagged enum " + std::string(Info::Traits::kName));
}

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
}

template <class T>
bool read_integer(Reader& r, std::uint32_t index, T& out) {
  constexpr std::string_view kName = integer_name<T>();
  const auto& node = r.node(index);
  if (node.kind == json::Kind::u64) {
    if (node.u64 > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return r.invalid_integer(index, kName);
    out = static_cast<T>(node.u64);
    return true;
  }
  if (node.kind == json::Kind::i64) {
    if constexpr (std::is_signed_v<T>) {
      if (node.i64 >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
        out = static_cast<T>(node.i64);
        return true;
      }
    }
    return r.invalid_integer(index, kName);
  }
  return r.invalid_type(index, kName);
}

template <class T>
bool read_any(Reader& r, std::uint32_t index, T& out) {
  const auto& node = r.node(index);
  if constexpr (ReadsItself<T>) {
    auto result = T::from_json(json::View(r.document(), index));
    if (!result) return r.custom(index, std::move(result.error()));
    out = std::move(*result);
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (node.kind != json::Kind::string) return r.invalid_type(index, "a string");
    // Built anew and moved in: assign() takes std::string's general replace
    // path, which costs more than the copy for the short texts most are.
    out = std::string(node.chars, node.size);
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (node.kind != json::Kind::boolean) return r.invalid_type(index, "a boolean");
    out = node.boolean;
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    return read_integer(r, index, out);
  } else if constexpr (std::is_floating_point_v<T>) {
    constexpr std::string_view kName = std::is_same_v<T, float> ? "f32" : "f64";
    switch (node.kind) {
      case json::Kind::u64: out = static_cast<T>(node.u64); return true;
      case json::Kind::i64: out = static_cast<T>(node.i64); return true;
      case json::Kind::f64:
        if constexpr (std::is_same_v<T, float>) {
          out = json::narrow_to_float(node.f64);
        } else {
          out = node.f64;
        }
        return true;
      default: return r.invalid_type(index, kName);
    }
  } else if constexpr (kIsOptional<T>) {
    if (node.kind == json::Kind::null) {
      out.reset();
      return true;
    }
    return read_any(r, index, out.emplace());
  } else if constexpr (kIsVector<T>) {
    if (node.kind != json::Kind::array) return r.invalid_type(index, "a sequence");
    out.clear();
    out.reserve(node.size);
    std::uint32_t element = index + 1;
    for (std::uint32_t k = 0; k < node.size; ++k) {
      if (!read_any(r, element, out.emplace_back())) return r.child_failed(index, element);
      element = r.node(element).next;
    }
    return true;
  } else if constexpr (kIsSet<T>) {
    if (node.kind != json::Kind::array) return r.invalid_type(index, "a sequence");
    out.clear();
    std::uint32_t element = index + 1;
    for (std::uint32_t k = 0; k < node.size; ++k) {
      typename T::value_type item{};
      if (!read_any(r, element, item)) return r.child_failed(index, element);
      out.insert(std::move(item));  // an element given twice is kept once
      element = r.node(element).next;
    }
    return true;
  } else if constexpr (kIsTextMap<T>) {
    if (node.kind != json::Kind::object) return r.invalid_type(index, "a map");
    out.clear();
    std::uint32_t key = index + 1;
    for (std::uint32_t m = 0; m < node.size; ++m) {
      const std::uint32_t value = key + 1;
      typename T::mapped_type entry{};
      if (!read_any(r, value, entry)) return r.child_failed(index, value);
      // A name given twice keeps its last value.
      out.insert_or_assign(std::string(r.node(key).string()), std::move(entry));
      key = r.node(value).next;
    }
    return true;
  } else if constexpr (std::is_same_v<T, json::Value>) {
    out = json::View(r.document(), index).to_value();
    return true;
  } else if constexpr (NameValued<T>) {
    static constexpr auto kNames = enum_names(T{});
    std::size_t value = 0;
    if (!r.read_name(index, kNames, value)) return false;
    out = static_cast<T>(value);
    return true;
  } else if constexpr (KeepsOwnForms<T>) {
    const bool objects_only = r.objects_only();
    r.set_objects_only(false);
    const bool ok = read_tagged(r, index, out);
    r.set_objects_only(objects_only);
    return ok;
  } else if constexpr (Tagged<T>) {
    return read_tagged(r, index, out);
  } else if constexpr (Record<T>) {
    return read_record(r, index, out);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form is known for this type");
  }
}

// --- Writing ---

template <class T>
void write_any(std::string& out, const T& value);

template <class T, std::size_t I>
void write_member(std::string& out, const T& record, bool& first) {
  using Info = RecordInfo<T>;
  constexpr auto member = std::get<I>(Info::kMembers);
  const auto& field = member.of(record);
  if constexpr (kIsOptional<std::remove_cvref_t<decltype(field)>>) {
    if (member.write == Write::omit_when_none && !field) return;
  }
  const char* text = Info::kKeyText.data() + Info::kKeyOffsets[I];
  std::size_t length = Info::kKeyOffsets[I + 1] - Info::kKeyOffsets[I];
  if (first) {
    ++text;
    --length;
    first = false;
  }
  out.append(text, length);
  write_any(out, field);
}

template <class T>
void write_members(std::string& out, const T& record, bool first) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (write_member<T, I>(out, record, first), ...);
  }
  (std::make_index_sequence<RecordInfo<T>::kSize>{});
}

// `{"type":"hello"` for the variant A of the tagged type V.
template <class V, class A>
struct TagPrefix {
  static constexpr std::string_view kKey = TaggedTraits<V>::kTagKey;
  static constexpr std::array<char, kKey.size() + A::kTag.size() + 6> kText = [] {
    std::array<char, kKey.size() + A::kTag.size() + 6> text{};
    std::size_t at = 0;
    text[at++] = '{';
    text[at++] = '"';
    for (char c : kKey) text[at++] = c;
    text[at++] = '"';
    text[at++] = ':';
    text[at++] = '"';
    for (char c : A::kTag) text[at++] = c;
    text[at++] = '"';
    return text;
  }();
};

template <class T>
void write_any(std::string& out, const T& value) {
  if constexpr (WritesItself<T>) {
    value.to_json(out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    json::write_string(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    json::write_u64(out, value);
  } else if constexpr (std::is_integral_v<T>) {
    json::write_i64(out, value);
  } else if constexpr (std::is_same_v<T, float>) {
    json::write_f32(out, value);
  } else if constexpr (std::is_same_v<T, double>) {
    json::write_f64(out, value);
  } else if constexpr (kIsOptional<T>) {
    if (value) {
      write_any(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (kIsVector<T> || kIsSet<T>) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.push_back(',');
      first = false;
      write_any(out, element);
    }
    out.push_back(']');
  } else if constexpr (kIsTextMap<T>) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, entry] : value) {
      if (!first) out.push_back(',');
      first = false;
      json::write_string(out, key);
      out.push_back(':');
      write_any(out, entry);
    }
    out.push_back('}');
  } else if constexpr (std::is_same_v<T, json::Value>) {
    json::write(out, value);
  } else if constexpr (NameValued<T>) {
    static constexpr auto kNames = enum_names(T{});
    json::write_string(out, kNames[static_cast<std::size_t>(value)]);
  } else if constexpr (Tagged<T>) {
    std::visit(
        [&](const auto& alternative) {
          using A = std::remove_cvref_t<decltype(alternative)>;
          constexpr auto& kPrefix = TagPrefix<T, A>::kText;
          out.append(kPrefix.data(), kPrefix.size());
          write_members(out, alternative, false);
          out.push_back('}');
        },
        value);
  } else if constexpr (Record<T>) {
    out.push_back('{');
    write_members(out, value, true);
    out.push_back('}');
  } else {
    static_assert(sizeof(T) == 0, "no JSON form is known for this type");
  }
}

}  // namespace detail

// Reads one whole JSON text as T (see the rules at the top of this file).
template <class T>
[[nodiscard]] std::expected<T, std::string> read_json(std::string_view text, const ReadRules& rules = {}) {
  detail::DocumentLease lease;
  json::Document& document = lease.get();
  T out{};
  if constexpr (Tagged<T>) {
    using Info = detail::TaggedInfo<T>;
    json::TagRule tag = Info::kRule;
    tag.objects_only = rules.objects_only;
    tag.found = rules.found;
    if (auto parsed = document.parse(text, &tag, rules.max_depth); !parsed) {
      return std::unexpected(std::move(parsed.error()));
    }
    detail::Reader reader(document, false, rules);
    const auto& root = document.node(0);
    const std::uint32_t tag_key = root.kind == json::Kind::object ? document.tag_key() : 0;
    if (!detail::read_variant(reader, document.tag_variant(), 0, tag_key, out)) {
      return std::unexpected(reader.message());
    }
  } else {
    if (auto parsed = document.parse(text, nullptr, rules.max_depth); !parsed) {
      return std::unexpected(std::move(parsed.error()));
    }
    detail::Reader reader(document, true, rules);
    if (!detail::read_any(reader, 0, out)) return std::unexpected(reader.message());
  }
  if (auto end = document.finish(); !end) return std::unexpected(std::move(end.error()));
  return out;
}

// Reads T from a value that is already parsed (errors carry no position).
template <class T>
[[nodiscard]] std::expected<T, std::string> read_value(json::View value) {
  detail::Reader reader(value.document(), false);
  T out{};
  if (!detail::read_any(reader, value.index(), out)) return std::unexpected(reader.message());
  return out;
}

template <class T>
[[nodiscard]] std::expected<T, std::string> read_value(const json::Value& value) {
  json::Document document;
  document.assign(value);
  return read_value<T>(document.root());
}

// Appends the compact JSON of `value` to `out`.
template <class T>
void write_value(std::string& out, const T& value) {
  detail::write_any(out, value);
}

// The compact JSON text of `value`.
template <class T>
std::string write_json(const T& value) {
  std::string out;
  out.reserve(256);
  detail::write_any(out, value);
  return out;
}

// The JSON text of `value` laid out with two spaces per level.
template <class T>
std::string write_json_pretty(const T& value) {
  return json::pretty(write_json(value));
}

}  // namespace lab::protocol
