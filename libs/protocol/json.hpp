#pragma once

// JSON text as every protocol of the lab reads and writes it.
//
// Reading goes through a Document: one pass over the text builds a flat
// array of nodes (no allocation per node; strings without escapes stay views
// into the text). The typed readers of json_codec.hpp walk that array. Every
// member of an object is kept in arrival order, so repeated keys can be
// refused by whoever reads the object. Numbers keep their JSON class: an
// integer literal that fits is u64 (non-negative) or i64 (negative); an integer
// too large for 64 bits, "-0", and any literal with a fraction or an exponent
// (1.0 included) is f64.
//
// Value is an owned tree for JSON kept as it came (members in order,
// repeats kept); it is also what a program builds to write a free-form
// document. The writers here are the building blocks of json_codec.hpp.
//
// All functions are pure; a Document is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace lab::protocol::json {

enum class Kind : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

// Nesting deeper than this many objects and arrays is refused, unless a
// reader asks for another limit.
inline constexpr int kMaxDepth = 128;

// How reading errors describe the value they found. The console's texts name
// null "null" and quote a string ("string \"a\""); the agent port's name it
// "unit value" and put a string in backquotes ("string `a`").
enum class Found : std::uint8_t { console, agent_port };

// An owned JSON value. Objects keep their members in order, repeats included.
class Value {
 public:
  struct Member;
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  Value() = default;
  Value(std::nullptr_t);
  Value(bool value);
  // Integers take the class a parsed literal of the same number would have:
  // non-negative ones are u64, negative ones i64.
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) Value(I value);
  Value(double value);
  Value(std::string value);
  Value(std::string_view value);
  Value(const char* value);
  Value(Array value);
  Value(Object value);

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_null() const noexcept { return kind() == Kind::null; }

  // Accessors; each requires the matching kind.
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(data_); }
  double as_f64() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The first member named `key` of an object; null when there is none or
  // when this is not an object.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b) = default;

 private:
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

struct Value::Member {
  std::string key;
  Value value;
  friend bool operator==(const Member& a, const Member& b) = default;
};

// Defined here, where Member is complete: constructing the variant needs the
// destructor of every alternative, and clang instantiates it with the body.
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool value) : data_(value) {}
inline Value::Value(double value) : data_(value) {}
inline Value::Value(std::string value) : data_(std::move(value)) {}
inline Value::Value(std::string_view value) : data_(std::string(value)) {}
inline Value::Value(const char* value) : data_(std::string(value)) {}
inline Value::Value(Array value) : data_(std::move(value)) {}
inline Value::Value(Object value) : data_(std::move(value)) {}

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) Value::Value(I value) {
  if constexpr (std::is_signed_v<I>) {
    if (value < 0) {
      data_ = static_cast<std::int64_t>(value);
      return;
    }
  }
  data_ = static_cast<std::uint64_t>(value);
}

namespace detail {

// One parsed value. Containers are followed by their children (an object by
// key, value, key, value ...); `next` is the index just past the subtree.
struct Node {
  Kind kind = Kind::null;
  std::uint32_t begin = 0;  // offset of the value's first byte in the text
  std::uint32_t end = 0;    // offset just past its last byte
  std::uint32_t size = 0;   // string bytes, array elements or object members
  std::uint32_t next = 0;
  union {
    bool boolean;
    std::uint64_t u64;
    std::int64_t i64;
    double f64;
    const char* chars;
  };
  Node() : u64(0) {}
  std::string_view string() const noexcept { return {chars, size}; }
};

// Whether two short texts (keys, tags, names) are the same, compared in
// place a word at a time (operator== calls memcmp, which costs more than the
// compare for texts this short).
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) noexcept {
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  auto word = [](const char* p) {
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
  };
  auto half = [](const char* p) {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
  };
  if (size >= 8) {
    // Whole words, the last one overlapping the one before.
    for (std::size_t k = 0; k + 8 < size; k += 8) {
      if (word(x + k) != word(y + k)) return false;
    }
    return word(x + size - 8) == word(y + size - 8);
  }
  if (size >= 4) return half(x) == half(y) && half(x + size - 4) == half(y + size - 4);
  for (std::size_t k = 0; k < size; ++k) {
    if (x[k] != y[k]) return false;
  }
  return true;
}

// The nodes of a Document: an array that keeps its storage from one parse to
// the next, so that adding a node is a compare and a store (a std::vector's
// emplace_back is left as a call by g++ 12, which the reader feels).
class NodeArray {
 public:
  NodeArray() = default;
  NodeArray(const NodeArray&) = delete;
  NodeArray& operator=(const NodeArray&) = delete;

  std::uint32_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  Node* data() noexcept { return data_.get(); }
  const Node* data() const noexcept { return data_.get(); }
  Node& operator[](std::uint32_t index) noexcept { return data_[index]; }
  const Node& operator[](std::uint32_t index) const noexcept { return data_[index]; }

  // A new node, set to the default one, at the end.
  [[gnu::always_inline]] Node& push() {
    if (size_ == capacity_) [[unlikely]]
      grow();
    Node& node = data_[size_++];
    node = Node();
    return node;
  }
  void pop_back() noexcept { --size_; }
  void clear() noexcept { size_ = 0; }
  // Gives the storage back.
  void release() noexcept {
    data_.reset();
    size_ = 0;
    capacity_ = 0;
  }

 private:
  void grow();

  std::unique_ptr<Node[]> data_;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

template <bool kMembers>
class Children;

}  // namespace detail

class Document;

// A read-only view of one value of a Document; valid while the document is
// neither parsed again nor destroyed.
class View {
 public:
  View(const Document& document, std::uint32_t index) : document_(&document), index_(index) {}

  Kind kind() const noexcept { return node().kind; }
  bool is_null() const noexcept { return kind() == Kind::null; }
  bool as_bool() const noexcept { return node().boolean; }
  std::uint64_t as_u64() const noexcept { return node().u64; }
  std::int64_t as_i64() const noexcept { return node().i64; }
  double as_f64() const noexcept { return node().f64; }
  std::string_view as_string() const noexcept { return node().string(); }
  // Elements of an array, members of an object, bytes of a string.
  std::uint32_t size() const noexcept { return node().size; }

  using Elements = detail::Children<false>;
  using Members = detail::Children<true>;
  Elements elements() const;  // requires an array
  Members members() const;    // requires an object
  // The first member named `key`; none when absent or not an object.
  std::optional<View> find(std::string_view key) const;

  // An owned copy of this value.
  Value to_value() const;

  const Document& document() const noexcept { return *document_; }
  std::uint32_t index() const noexcept { return index_; }
  const detail::Node& node() const noexcept;

 private:
  const Document* document_;
  std::uint32_t index_;
};

// Where to find the variant tag of a tagged type read from a whole text:
// the tag member (or the first element of the array form) is checked while
// the text is scanned, so its errors carry a position.
struct TagRule {
  std::string_view key;                     // "type"
  std::span<const std::string_view> names;  // variant tags in declaration order
  std::string_view type;                    // "ConsoleMessage"
  bool objects_only = false;                // the array form is refused as the wrong type
  Found found = Found::console;
};

// A parsed text: the node array plus the unescaped copies of strings that
// held escapes. Reusing one Document keeps its buffers.
class Document {
 public:
  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Scans one JSON value at the start of `text` (white space before it is
  // skipped). Errors are the well-formedness texts with " at line L column C".
  // With a tag rule the root must be a tagged object or array form and its tag
  // is resolved here (tag_variant()). Objects and arrays may nest `max_depth`
  // levels deep, the root counting as the first. `text` (at most 4 GiB) must
  // outlive the document's use.
  [[nodiscard]] std::expected<void, std::string> parse(std::string_view text, const TagRule* tag = nullptr,
                                                       int max_depth = kMaxDepth);
  // After parse(): only white space may follow the value ("trailing characters").
  [[nodiscard]] std::expected<void, std::string> finish() const;

  // A document over an owned value (strings point into `value`, which must
  // outlive the document's use). Positions are all 0.
  void assign(const Value& value);

  View root() const { return View(*this, 0); }
  std::string_view text() const noexcept { return text_; }
  std::span<const detail::Node> nodes() const noexcept { return {nodes_.data(), nodes_.size()}; }
  const detail::Node& node(std::uint32_t index) const noexcept { return nodes_[index]; }

  // With a tag rule: the variant named by the tag, and the node index of the
  // tag's key in the root object (0 for the array form, whose tag is the
  // first element).
  std::size_t tag_variant() const noexcept { return tag_variant_; }
  std::uint32_t tag_key() const noexcept { return tag_key_; }

  // " at line L column C" for a byte offset of the text: lines from 1,
  // columns count the bytes of the line before the offset.
  std::string position(std::size_t offset) const;
  // Offset just past any white space from `offset` on.
  std::size_t skip_space(std::size_t offset) const noexcept;

  // Drops buffers grown beyond `bytes` by an unusually large text.
  void trim(std::size_t bytes);

 private:
  friend class Parser;
  detail::NodeArray nodes_;
  std::string scratch_;
  std::string_view text_;
  std::size_t value_end_ = 0;
  std::size_t tag_variant_ = 0;
  std::uint32_t tag_key_ = 0;
};

inline const detail::Node& View::node() const noexcept {
  return document_->node(index_);
}

namespace detail {

// The children of a container node, in order: an array's elements (each a
// View) or an object's members (each a key and its value's View).
template <bool kMembers>
class Children {
 public:
  class iterator {
   public:
    using value_type = std::conditional_t<kMembers, std::pair<std::string_view, View>, View>;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const Document* document, std::uint32_t index) : document_(document), index_(index) {}
    value_type operator*() const {
      if constexpr (kMembers) {
        return {document_->node(index_).string(), View(*document_, index_ + 1)};
      } else {
        return View(*document_, index_);
      }
    }
    // An element's subtree ends at its `next`; a member's at its value's.
    iterator& operator++() {
      index_ = document_->node(kMembers ? index_ + 1 : index_).next;
      return *this;
    }
    iterator operator++(int) {
      auto copy = *this;
      ++*this;
      return copy;
    }
    bool operator==(const iterator& other) const { return index_ == other.index_; }

   private:
    const Document* document_ = nullptr;
    std::uint32_t index_ = 0;
  };
  Children(const Document& document, std::uint32_t container) : document_(&document), container_(container) {}
  iterator begin() const { return {document_, container_ + 1}; }
  iterator end() const { return {document_, document_->node(container_).next}; }

 private:
  const Document* document_;
  std::uint32_t container_;
};

}  // namespace detail

inline View::Elements View::elements() const {
  return Elements(*document_, index_);
}
inline View::Members View::members() const {
  return Members(*document_, index_);
}

// Parses a whole text (one value, then only white space) into an owned value.
[[nodiscard]] std::expected<Value, std::string> parse(std::string_view text);

// Writers. Strings are quoted with exactly ", \ and U+0000..U+001F escaped
// (\b \t \n \f \r by name, the rest as \u00xx); everything else, "/" and
// non-ASCII included, is written as it is.
void write_string(std::string& out, std::string_view text);
void write_u64(std::string& out, std::uint64_t value);
void write_i64(std::string& out, std::int64_t value);
// The shortest digits that read back as the same float: "0.0", "3.0",
// "12.5", "0.05", "1e20", "1.5e-7", "-0.0"; null when not finite. Plain
// notation for decimal exponents -6..12 (f32) or -5..15 (f64).
void write_f32(std::string& out, float value);
void write_f64(std::string& out, double value);
// The nearest 32-bit float to a double; beyond the float range, an infinity.
float narrow_to_float(double value) noexcept;
// Compact JSON of a value.
void write(std::string& out, const Value& value);
std::string write(const Value& value);

// Lays a valid JSON text out with two spaces per level, one member or
// element per line and ": " after keys ("{}" and "[]" stay empty); strings
// and numbers are copied as they are.
std::string pretty(std::string_view text);
std::string write_pretty(const Value& value);

// "unknown variant `{name}`, expected {names}" with the names as "`a`",
// "`a` or `b`" or "one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);

// The description of a value in reading errors: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"a\"", "sequence", "map";
// with Found::agent_port "unit value" for null and "string `a`".
std::string describe(View value, Found found = Found::console);

}  // namespace lab::protocol::json
