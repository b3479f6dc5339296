// The parsed Document and the owned Value: positions, buffers, lookups, and
// the texts that describe values in reading errors.

#include "protocol/json.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "protocol/internal/json_scan.hpp"

namespace lab::protocol::json {

using detail::Node;

// Moves JSON values between an owned tree and a flat node array, and words the errors that mention
// them. Nodes lie parent first with their children behind them, so a container is walked by index
// instead of by pointer. The free parse function chains Document::parse, finish and to_value, and
// its result owns its data after the local Document is gone. The text helpers turn offsets,
// variant names and node contents into message fragments that callers append or return.
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string text = "unknown variant `";
  text += name;
  text += "`, expected ";
  if (names.empty()) {
    text = "unknown variant `";
    text += name;
    text += "`, there are no variants";
    return text;
  }
  if (names.size() == 1) {
    text += '`';
    text += names[0];
    text += '`';
  } else if (names.size() == 2) {
    text += '`';
    text += names[0];
    text += "` or `";
    text += names[1];
    text += '`';
  } else {
    text += "one of ";
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (k > 0) text += ", ";
      text += '`';
      text += names[k];
      text += '`';
    }
  }
  return text;
}

// --- Document ---------------------------------------------------------------

void detail::NodeArray::grow() {
  // Sizes run 64, 128, 256 and so on. The product is computed as std::size_t, so doubling 2^31
  // gives 2^32, which the next line can refuse, instead of wrapping to zero in 32 bits.
  const std::size_t wanted = capacity_ == 0 ? 64 : std::size_t{capacity_} * 2;
  if (wanted > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("JSON text has too many values");
  auto grown = std::make_unique<Node[]>(wanted);
  std::copy(data_.get(), data_.get() + size_, grown.get());
  data_ = std::move(grown);
  capacity_ = static_cast<std::uint32_t>(wanted);
}

std::string Document::position(std::size_t offset) const {
  offset = std::min(offset, text_.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < offset; ++k) {
    if (text_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  std::string text = " at line ";
  text += std::to_string(line);
  text += " column ";
  text += std::to_string(offset - line_start);
  return text;
}

std::size_t Document::skip_space(std::size_t offset) const noexcept {
  while (offset < text_.size() && detail::is_space(text_[offset])) ++offset;
  return offset;
}

void Document::trim(std::size_t bytes) {
  // The two buffers are measured separately, so together they may still keep up to twice the
  // limit. Releasing the nodes ends the use of views into this document.
  if (nodes_.capacity() * sizeof(Node) > bytes) nodes_.release();
  // Swapping with an empty string gives the memory back, whereas clear() would keep the capacity.
  if (scratch_.capacity() > bytes) std::string().swap(scratch_);
}

namespace {

void assign_value(detail::NodeArray& nodes, const Value& value) {
  Node& added = nodes.push();
  // The index is kept because a later push can reallocate the array and leave `added` dangling.
  // Fields set through the reference must therefore be written before any child is added.
  auto index = static_cast<std::uint32_t>(nodes.size() - 1);
  added.kind = value.kind();
  switch (value.kind()) {
    case Kind::null: break;
    case Kind::boolean: added.boolean = value.as_bool(); break;
    case Kind::u64: added.u64 = value.as_u64(); break;
    case Kind::i64: added.i64 = value.as_i64(); break;
    case Kind::f64: added.f64 = value.as_f64(); break;
    case Kind::string:
      added.chars = value.as_string().data();
      added.size = static_cast<std::uint32_t>(value.as_string().size());
      break;
    case Kind::array:
      added.size = static_cast<std::uint32_t>(value.as_array().size());
      for (const Value& element : value.as_array()) assign_value(nodes, element);
      break;
    case Kind::object:
      added.size = static_cast<std::uint32_t>(value.as_object().size());
      for (const Value::Member& member : value.as_object()) {
        Node& key = nodes.push();
        key.kind = Kind::string;
        // Keys, like string values, are stored as pointer and length into the source Value,
        // without a copy.
        key.chars = member.key.data();
        key.size = static_cast<std::uint32_t>(member.key.size());
        // A key's `next` is the index of its value, which is pushed right after it. For {"a":1}
        // the object is node 0, the key node 1 and the number node 2, so the key gets 2.
        key.next = static_cast<std::uint32_t>(nodes.size());
        assign_value(nodes, member.value);
      }
      break;
  }
  // Only now is the whole subtree in place, so the size is the index just past it. In {"a":1} both
  // the number and the object get 3. The node is reached by index since `added` may be stale.
  nodes[index].next = static_cast<std::uint32_t>(nodes.size());
}

}  // namespace

// The nodes point into the strings of `value`, so it must outlive this document's use and stay
// unchanged meanwhile.
void Document::assign(const Value& value) {
  nodes_.clear();
  scratch_.clear();
  text_ = {};
  value_end_ = 0;
  tag_variant_ = 0;
  tag_key_ = 0;
  assign_value(nodes_, value);
}

// --- Value and View ---------------------------------------------------------

const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::object) return nullptr;
  // Linear search in stored order. If a key occurs twice, the first member wins, as in View::find.
  for (const Member& member : as_object()) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

std::optional<View> View::find(std::string_view key) const {
  if (kind() != Kind::object) return std::nullopt;
  for (auto [name, value] : members()) {
    if (name == key) return value;
  }
  return std::nullopt;
}

// Builds a deep copy by recursion, one level per nested container. Strings and keys are copied
// out, so the result does not depend on the document's buffers. Duplicate keys are kept in their
// order.
Value View::to_value() const {
  const Node& n = node();
  switch (n.kind) {
    case Kind::null: return Value();
    case Kind::boolean: return Value(n.boolean);
    case Kind::u64: return Value(n.u64);
    case Kind::i64: return Value(n.i64);
    case Kind::f64: return Value(n.f64);
    case Kind::string: return Value(std::string(n.string()));
    case Kind::array: {
      Value::Array array;
      array.reserve(n.size);
      for (View element : elements()) array.push_back(element.to_value());
      return Value(std::move(array));
    }
    case Kind::object: {
      Value::Object object;
      object.reserve(n.size);
      for (auto [key, value] : members()) object.push_back({std::string(key), value.to_value()});
      return Value(std::move(object));
    }
  }
  return Value();
}

std::expected<Value, std::string> parse(std::string_view text) {
  Document document;
  if (auto parsed = document.parse(text); !parsed) return std::unexpected(std::move(parsed.error()));
  // Document::parse stops at the end of the first value, so text such as "1 x" is refused here.
  if (auto end = document.finish(); !end) return std::unexpected(std::move(end.error()));
  return document.root().to_value();
}

std::string describe(View value, Found found) {
  const Node& node = value.node();
  std::string text;
  switch (node.kind) {
    case Kind::null: return found == Found::agent_port ? "unit value" : "null";
    case Kind::boolean: return node.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::u64:
      text = "integer `";
      write_u64(text, node.u64);
      text += '`';
      return text;
    case Kind::i64:
      text = "integer `";
      write_i64(text, node.i64);
      text += '`';
      return text;
    case Kind::f64:
      text = "floating point `";
      // NaN and the infinities have no JSON number form, so they are spelled here and write_f64
      // sees finite values only.
      if (std::isnan(node.f64)) {
        text += "NaN";
      } else if (std::isinf(node.f64)) {
        text += node.f64 < 0 ? "-inf" : "inf";
      } else {
        write_f64(text, node.f64);
      }
      text += '`';
      return text;
    case Kind::string: {
      if (found == Found::agent_port) {
        text = "string `";
        text += node.string();
        text += '`';
        return text;
      }
      text = "string \"";
      for (char c : node.string()) {
        // Quotes and backslashes get a backslash so the closing quote stays recognizable: a"b is
        // shown as "a\"b". Other characters, line breaks included, go in as they are.
        if (c == '"' || c == '\\') text.push_back('\\');
        text.push_back(c);
      }
      text += '"';
      return text;
    }
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return text;
}

}  // namespace lab::protocol::json
