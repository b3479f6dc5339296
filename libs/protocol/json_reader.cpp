// The structure of a JSON text: values, arrays, objects and the variant tag
// of a tagged root.

#include "protocol/internal/json_literals.hpp"

namespace lab::protocol::json {

// Reads JSON by recursive descent, appending nodes to the Document as it goes. Document::parse
// resets the document, runs a Parser and records where the value ended; finish, called after it,
// checks that only white space follows. Arrays and objects share next_item for commas and closing
// brackets. At a root with a tag rule, parse_tag_value checks the tag and stores the index of the
// matching variant. A false return means the error is already recorded, and callers pass it up
// unchanged.
bool Parser::parse_root(const TagRule* tag) {
  tag_ = tag;
  if (tag_ == nullptr) return parse_value();
  skip_space();
  if (i_ >= n_) return peek_error(Code::eof_value);
  if (s_[i_] == '{') return parse_object();
  if (s_[i_] == '[') {
    // Refused where it starts, without being read.
    if (tag_->objects_only) {
      return fail_at("invalid type: sequence, expected internally tagged enum " + std::string(tag_->type), i_);
    }
    return parse_array();
  }
  // A scalar is read whole, then refused as the wrong type.
  if (!parse_value()) return false;
  // Node 0 is the scalar just read, since Document::parse cleared the array first. The error is
  // placed after the scalar.
  return fail_at(invalid_type(View(doc_, 0), "internally tagged enum " + std::string(tag_->type)), i_);
}

bool Parser::parse_value() {
  skip_space();
  if (i_ >= n_) return peek_error(Code::eof_value);
  std::size_t begin = i_;
  switch (s_[i_]) {
    case 'n': {
      ++i_;
      if (!ident("ull")) return false;
      close(push(Kind::null, begin));
      return true;
    }
    case 't':
    case 'f': {
      bool value = s_[i_] == 't';
      ++i_;
      if (!ident(value ? "rue" : "alse")) return false;
      std::uint32_t index = push(Kind::boolean, begin);
      nodes_[index].boolean = value;
      close(index);
      return true;
    }
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return parse_number();
    case '"': return parse_string_value();
    case '[': return parse_array();
    case '{': return parse_object();
    default: return peek_error(Code::expected_value);
  }
}

// Before the next element of a list or member of an object (`count` read
// so far): done at the closing bracket, which is left for the caller;
// otherwise past the comma that must come between two items.
inline Parser::Step Parser::next_item(std::uint32_t count, char closing, Code eof, Code comma_or_end) {
  skip_space();
  // The end of the text gives the container's own code in "[1", but eof_value in "[1,", where a
  // comma has already promised another item.
  if (i_ >= n_) return refuse(eof);
  if (s_[i_] == closing) return Step::done;
  if (count > 0) {
    if (s_[i_] != ',') return refuse(comma_or_end);
    ++i_;
    skip_space();
    if (i_ >= n_) return refuse(Code::eof_value);
    // "[1,]" ends up here: one item read, comma passed, bracket found. In "[]" the earlier check
    // has already returned done.
    if (s_[i_] == closing) return refuse(Code::trailing_comma);
  }
  return Step::item;
}

bool Parser::parse_array() {
  if (!enter()) return false;
  // enter() has counted this container, so depth 1 is the root. Nested arrays are read without the
  // tag rule.
  const bool root_tag = tag_ != nullptr && depth_ == 1;
  std::uint32_t index = push(Kind::array, i_);
  ++i_;
  std::uint32_t count = 0;
  for (;;) {
    const Step step = next_item(count, ']', Code::eof_list, Code::expected_list_comma_or_end);
    if (step == Step::failed) return false;
    if (step == Step::done) break;
    // In the array form the tag is the first element, and the rest are ordinary items.
    if (root_tag && count == 0) {
      if (!parse_tag_value()) return false;
    } else if (!parse_item()) {
      return false;
    }
    ++count;
  }
  end_container(index, count);
  // An empty root array has no place for a tag. The check comes after the bracket is consumed, so
  // the position lies behind it.
  if (root_tag && count == 0) return fail_at(missing_tag(), i_);
  return true;
}

bool Parser::parse_object() {
  if (!enter()) return false;
  const bool root_tag = tag_ != nullptr && depth_ == 1;
  bool tag_seen = false;
  std::uint32_t index = push(Kind::object, i_);
  ++i_;
  std::uint32_t count = 0;
  for (;;) {
    const Step step = next_item(count, '}', Code::eof_object, Code::expected_object_comma_or_end);
    if (step == Step::failed) return false;
    if (step == Step::done) break;
    if (s_[i_] != '"') return peek_error(Code::key_must_be_string);
    // The key node is pushed before its characters are read, so it sits directly ahead of its
    // value's node.
    std::uint32_t key = push(Kind::string, i_);
    ++i_;
    if (!parse_string(key)) return false;
    close(key);
    const bool is_tag = root_tag && detail::same_text(nodes_[key].string(), tag_->key);
    // A second tag key is refused before its colon and value are looked at. Other repeated keys
    // are accepted here and both members stay in the node array.
    if (is_tag && tag_seen) {
      std::string text = "duplicate field `";
      text += tag_->key;
      text += '`';
      // The reported position is past any white space after the key, while i_ itself does not
      // move.
      return fail_at(std::move(text), doc_.skip_space(i_));
    }
    skip_space();
    if (i_ >= n_) return peek_error(Code::eof_object);
    if (s_[i_] != ':') return peek_error(Code::expected_colon);
    ++i_;
    if (is_tag) {
      tag_seen = true;
      // The root object takes node 0, so a recorded key index is at least 1. The 0 set by
      // Document::parse remains when the tag came from an array.
      doc_.tag_key_ = key;
      if (!parse_tag_value()) return false;
    } else if (!parse_item()) {
      return false;
    }
    ++count;
  }
  end_container(index, count);
  // The tag may stand anywhere among the members, so its absence is known only once the object has
  // ended.
  if (root_tag && !tag_seen) return fail_at(missing_tag(), i_);
  return true;
}

std::string Parser::missing_tag() const {
  std::string text = "missing field `";
  text += tag_->key;
  text += '`';
  return text;
}

// The root's tag value must be a string naming a variant. A container is
// refused where it starts, without being read.
bool Parser::parse_tag_value() {
  skip_space();
  if (i_ >= n_) return peek_error(Code::eof_value);
  char c = s_[i_];
  if (c == '[' || c == '{') {
    std::string text = "invalid type: ";
    text += c == '[' ? "sequence" : "map";
    text += ", expected variant identifier";
    return fail_at(std::move(text), i_);
  }
  // The next node pushed will be the tag value, so its index is the current size. An index stays
  // valid if the array grows during parsing.
  std::uint32_t index = static_cast<std::uint32_t>(nodes_.size());
  if (!parse_value()) return false;
  if (nodes_[index].kind != Kind::string) {
    return fail_at(invalid_type(View(doc_, index), "variant identifier"), i_);
  }
  std::string_view name = nodes_[index].string();
  for (std::size_t k = 0; k < tag_->names.size(); ++k) {
    if (detail::same_text(tag_->names[k], name)) {
      // The stored number is the position in the rule's list of names, so the order of that list
      // matters to whoever reads it.
      doc_.tag_variant_ = k;
      return true;
    }
  }
  return fail_at(unknown_variant(name, tag_->names), i_);
}

std::expected<void, std::string> Document::parse(std::string_view text, const TagRule* tag, int max_depth) {
  nodes_.clear();
  scratch_.clear();
  text_ = text;
  value_end_ = 0;
  tag_variant_ = 0;
  tag_key_ = 0;
  Parser parser(*this, text, max_depth);
  if (!parser.parse_root(tag)) {
    // No partly built tree is left after a failure. text_ is kept, so offsets can still be turned
    // into positions.
    nodes_.clear();
    return std::unexpected(parser.take_error());
  }
  value_end_ = parser.index();
  return {};
}

std::expected<void, std::string> Document::finish() const {
  std::size_t at = skip_space(value_end_);
  // The position includes the offending character: for "1 x" the value ends at 1, the x is at 2,
  // and the message says column 3.
  if (at < text_.size()) return std::unexpected("trailing characters" + position(std::min(text_.size(), at + 1)));
  return {};
}

}  // namespace lab::protocol::json
