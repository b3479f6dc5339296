/*
 * Builds the error texts and positions for typed JSON reads, resolves variant tags and enum names,
 * and lends out the per-thread parse buffer. The reader templates walk a parsed node tree and call
 * a failure helper at the first mismatch; the helper stores the text, with an offset in streaming
 * mode, and its false result unwinds the read. Containers on the way out may add a position that
 * is still absent, and message() then joins text and position. The tree lives in a leased
 * Document, so the lease must outlast the Reader.
 */
#include "protocol/json_codec.hpp"

#include <memory>

namespace lab::protocol {

// An underscore is dropped and only arms the next character, so "a__b" gives "AB". A character
// other than a to z uses up the capital unchanged: "v_2x" gives "V2x".
std::string variant_type_name(std::string_view tag) {
  std::string name;
  name.reserve(tag.size());
  bool upper = true;
  for (char c : tag) {
    if (c == '_') {
      upper = true;
      continue;
    }
    name.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return name;
}

namespace detail {

namespace {

using json::Kind;

std::string count_text(std::size_t count, std::string_view unit) {
  std::string text = std::to_string(count);
  text += ' ';
  text += unit;
  // Zero takes the plural: "0 elements", "1 element", "2 elements".
  if (count != 1) text += 's';
  return text;
}

}  // namespace

bool Reader::fail(std::string text, std::size_t offset) {
  error_ = std::move(text);
  offset_ = offset;
  return false;
}

// Leaving kNoOffset here also clears an earlier offset, and it is the mark child_failed() looks
// for.
bool Reader::fail(std::string text) {
  error_ = std::move(text);
  offset_ = kNoOffset;
  return false;
}

// A scalar of the wrong kind is taken whole before it is refused; a
// container is refused where it starts.
std::size_t Reader::scalar_offset(std::uint32_t value) const {
  const auto& n = node(value);
  return n.kind == Kind::array || n.kind == Kind::object ? n.begin : n.end;
}

// Where a converting scanner stands after a container's reader failed at
// `stop`: past white space, past the closing bracket, and in an array past a
// comma and the white space after it.
std::size_t Reader::settle(std::uint32_t container, std::size_t stop) const {
  // In `["x" , 2]` a stop at 4, just after the string, moves to the comma at 5 and ends at 7, on
  // the 2. In an object the comma is not passed.
  std::size_t at = doc_.skip_space(stop);
  std::string_view text = doc_.text();
  // Skipping space can reach the end of the text, where text[at] would be out of range.
  if (at >= text.size()) return at;
  if (node(container).kind == Kind::object) {
    if (text[at] == '}') ++at;
  } else if (text[at] == ']') {
    ++at;
  } else if (text[at] == ',') {
    at = doc_.skip_space(at + 1);
  }
  return at;
}

bool Reader::invalid_type(std::uint32_t value, std::string_view expected) {
  std::string text = "invalid type: ";
  text += json::describe(json::View(doc_, value), found_);
  text += ", expected ";
  text += expected;
  if (streaming_) return fail(std::move(text), scalar_offset(value));
  return fail(std::move(text));
}

bool Reader::invalid_integer(std::uint32_t value, std::string_view expected) {
  std::string text = "invalid value: ";
  text += json::describe(json::View(doc_, value), found_);
  text += ", expected ";
  text += expected;
  if (streaming_) return fail(std::move(text), node(value).end);
  return fail(std::move(text));
}

bool Reader::unknown_variant(std::uint32_t value, std::span<const std::string_view> names) {
  std::string text = json::unknown_variant(node(value).string(), names);
  if (streaming_) return fail(std::move(text), node(value).end);
  return fail(std::move(text));
}

bool Reader::custom(std::uint32_t value, std::string text) {
  if (streaming_) return fail(std::move(text), scalar_offset(value));
  return fail(std::move(text));
}

bool Reader::missing_field(std::string_view key, std::uint32_t container, std::size_t stop) {
  std::string text = "missing field `";
  text += key;
  text += '`';
  if (streaming_) return fail(std::move(text), settle(container, stop));
  return fail(std::move(text));
}

bool Reader::duplicate_field(std::string_view key, std::uint32_t container, std::size_t stop) {
  std::string text = "duplicate field `";
  text += key;
  text += '`';
  if (streaming_) return fail(std::move(text), settle(container, stop));
  return fail(std::move(text));
}

// With `present` 1 and three members the text reads "invalid length 1, expected struct T with 3
// elements"; a variant's tag is added in its upper-camel form.
bool Reader::too_few(std::size_t present, const Shape& shape, std::size_t members, std::uint32_t container) {
  std::string text = "invalid length ";
  text += std::to_string(present);
  text += ", expected struct ";
  if (!shape.variant.empty()) text += "variant ";
  text += shape.type;
  if (!shape.variant.empty()) {
    text += "::";
    text += variant_type_name(shape.variant);
  }
  text += " with ";
  text += count_text(members, "element");
  // `end - 1` is the closing bracket, which settle() steps over, so the position falls just behind
  // the array.
  if (streaming_) return fail(std::move(text), settle(container, node(container).end - 1));
  return fail(std::move(text));
}

bool Reader::too_many(std::size_t total, std::size_t members, std::uint32_t extra) {
  // A converting scanner stops at the first element too many, as at any
  // other character after the last element it expected.
  if (streaming_) return fail("trailing characters", node(extra).begin + 1);
  std::string text = "invalid length ";
  text += std::to_string(total);
  text += ", expected ";
  text += count_text(members, "element");
  text += " in sequence";
  return fail(std::move(text));
}

// The innermost streaming container sets the position, and outer ones find offset_ filled and
// leave it. Errors from a variant's members arrive without one, because read_variant() turns
// streaming off while it reads them.
bool Reader::child_failed(std::uint32_t container, std::uint32_t child) {
  if (streaming_ && offset_ == kNoOffset) offset_ = settle(container, node(child).end);
  return false;
}

bool Reader::read_tag(std::uint32_t value, std::span<const std::string_view> names, bool index_tags,
                      std::size_t& variant) {
  const auto& n = node(value);
  if (n.kind == Kind::string) {
    std::string_view name = n.string();
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (json::detail::same_text(names[k], name)) {
        variant = k;
        return true;
      }
    }
    return unknown_variant(value, names);
  }
  // A whole text names its variants by string only.
  if (n.kind == Kind::u64 && index_tags && !streaming_) {
    // Compared as 64 bits before the cast, so a huge index cannot wrap into range. With three
    // names, 0 to 2 pass and 3 is refused.
    if (n.u64 < names.size()) {
      variant = static_cast<std::size_t>(n.u64);
      return true;
    }
    std::string text = "invalid value: integer `";
    text += std::to_string(n.u64);
    text += "`, expected variant index 0 <= i < ";
    text += std::to_string(names.size());
    return fail(std::move(text));
  }
  return invalid_type(value, "variant identifier");
}

// Accepts "name" or {"name":null}. `index` may already be set when a later check fails, so use it
// only on true.
bool Reader::read_name(std::uint32_t value, std::span<const std::string_view> names, std::size_t& index) {
  auto lookup = [&](std::uint32_t name) {
    std::string_view text = node(name).string();
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (json::detail::same_text(names[k], text)) {
        index = k;
        return true;
      }
    }
    return unknown_variant(name, names);
  };
  const auto& n = node(value);
  if (n.kind == Kind::string) return lookup(value);
  if (streaming_) {
    // A converting scanner takes a name or a single-key object and nothing
    // else; what it refuses, it refuses as malformed.
    if (n.kind != Kind::object) return fail("expected value", n.begin + 1);
    if (n.size == 0) return fail("expected value", n.end);
    // A key is the node after its object and its value the next one, which is why the size is
    // checked first. The name is judged before surplus keys are, the reverse of the order outside
    // streaming.
    if (!lookup(value + 1)) return false;
    const std::uint32_t inner = value + 2;
    if (node(inner).kind != Kind::null) return invalid_type(inner, "unit");
    if (n.size > 1) return fail("expected value", doc_.skip_space(node(inner).end));
    return true;
  }
  if (n.kind != Kind::object) return invalid_type(value, "string or map");
  if (n.size != 1) return fail("invalid value: map, expected map with a single key");
  if (!lookup(value + 1)) return false;
  const auto& inner = node(value + 2);
  // Outside streaming an empty object also counts as unit, so {"name":{}} passes here but is
  // refused above.
  if (inner.kind == Kind::null || (inner.kind == Kind::object && inner.size == 0)) return true;
  return invalid_type(value + 2, "unit");
}

std::string Reader::message() const {
  if (offset_ == kNoOffset) return error_;
  return error_ + doc_.position(offset_);
}

namespace {

thread_local bool t_document_busy = false;

// Buffers grown past this by an unusually large text are released again.
constexpr std::size_t kKeepBytes = std::size_t{1} << 20;

}  // namespace

// A read started while this thread's cached Document is on loan gets its own from the heap;
// sharing would overwrite nodes the outer read is still walking.
DocumentLease::DocumentLease() {
  thread_local json::Document cached;
  if (!t_document_busy) {
    t_document_busy = true;
    document_ = &cached;
    owned_ = false;
  } else {
    document_ = new json::Document;
    owned_ = true;
  }
}

// Must run on the thread that took the lease, since the busy flag is thread-local. An owned
// Document leaves the flag alone, because the outer lease still holds the cached one.
DocumentLease::~DocumentLease() {
  if (owned_) {
    delete document_;
    return;
  }
  document_->trim(kKeepBytes);
  t_document_busy = false;
}

}  // namespace detail
}  // namespace lab::protocol
