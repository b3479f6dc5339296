#pragma once

// The one-pass scan of a JSON text into a Document. Private to
// libs/protocol: json_literals.hpp reads the hot literals (numbers, strings,
// true, false, null) inline in the reader, json_scanner.cpp the escapes and
// error texts, json_reader.cpp the structure (values, arrays, objects, the tag).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/internal/json_scan.hpp"
#include "protocol/json.hpp"

namespace lab::protocol::json {

// The well-formedness errors.
enum class Code : std::uint8_t {
  eof_list,
  eof_object,
  eof_string,
  eof_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_ident,
  expected_value,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode,
  control_character,
  key_must_be_string,
  lone_leading_surrogate,
  trailing_comma,
  trailing_characters,
  unexpected_end_of_hex,
  recursion_limit,
};

// The text of an error code ("EOF while parsing a list").
std::string_view code_text(Code code);

// One scan of a text into a Document. Error texts and the places they point
// at follow the rules every protocol of the lab shares: the column counts the
// bytes consumed on the line when the error is raised; errors found by
// looking at the next byte without taking it ("peek" errors) point one
// further.
class Parser {
 public:
  Parser(Document& document, std::string_view text, int max_depth)
      : doc_(document), nodes_(document.nodes_), s_(text.data()), n_(text.size()), max_depth_(max_depth) {}

  // Scans the value at the start of the text; with a tag rule the root must
  // be a tagged object or array form. False with take_error() on failure.
  bool parse_root(const TagRule* tag);

  std::size_t index() const { return i_; }
  std::string take_error() { return std::move(error_); }

 private:
  using Node = detail::Node;

  void skip_space() {
    // A byte above the space ends it at once: in a compact text, nearly always.
    if (i_<n_&& static_cast<unsigned char>(s_[i_])> ' ') [[likely]]
      return;
    while (i_ < n_ && detail::is_space(s_[i_])) ++i_;
  }
  bool fail_at(std::string message, std::size_t offset) {
    error_ = std::move(message);
    error_ += doc_.position(offset);
    return false;
  }
  bool error(Code code) { return fail_at(std::string(code_text(code)), i_); }
  bool peek_error(Code code) { return fail_at(std::string(code_text(code)), std::min(n_, i_ + 1)); }

  std::string invalid_type(View value, std::string_view expected) const {
    std::string text = "invalid type: ";
    text += describe(value, tag_ != nullptr ? tag_->found : Found::console);
    text += ", expected ";
    text += expected;
    return text;
  }

  // push, close and next_item run once per value or item: always compiled in
  // place (left to itself, g++ 12 calls them, which the reader feels).
  [[gnu::always_inline]] std::uint32_t push(Kind kind, std::size_t begin) {
    Node& node = nodes_.push();
    node.kind = kind;
    node.begin = static_cast<std::uint32_t>(begin);
    return nodes_.size() - 1;
  }
  [[gnu::always_inline]] void close(std::uint32_t index) {
    Node& node = nodes_[index];
    node.end = static_cast<std::uint32_t>(i_);
    node.next = nodes_.size();
  }

  // Literals (json_literals.hpp inline; escapes in json_scanner.cpp).
  bool ident(std::string_view rest);
  bool parse_number();
  std::int64_t decimal_magnitude(std::size_t at) const;
  // Compiled in place: called for every key and string value.
  [[gnu::always_inline]] bool parse_string(std::uint32_t index);
  // The rest of a string from `start` once the scan stopped at a backslash,
  // a control character or the end of the text.
  bool parse_escaped_string(std::uint32_t index, std::size_t start, std::uint64_t non_ascii);
  bool parse_escape(std::string& out);
  bool hex4(std::uint32_t& value);
  bool parse_unicode_escape(std::string& out);

  // Structure (json_reader.cpp).
  bool parse_value();
  // A string value whose opening quote is next.
  [[gnu::always_inline]] bool parse_string_value() {
    std::uint32_t index = push(Kind::string, i_);
    ++i_;
    if (!parse_string(index)) return false;
    close(index);
    return true;
  }
  // An element or a member's value: a string, the commonest, is read in
  // place, anything else through parse_value.
  [[gnu::always_inline]] bool parse_item() {
    skip_space();
    if (i_ < n_ && s_[i_] == '"') return parse_string_value();
    return parse_value();
  }
  bool enter() {
    if (++depth_ > max_depth_) return peek_error(Code::recursion_limit);
    return true;
  }
  enum class Step : std::uint8_t { item, done, failed };
  [[gnu::always_inline]] Step next_item(std::uint32_t count, char closing, Code eof, Code comma_or_end);
  Step refuse(Code code) {
    peek_error(code);
    return Step::failed;
  }
  // Steps past the closing bracket of the container at node `index`, which
  // holds `count` items.
  void end_container(std::uint32_t index, std::uint32_t count) {
    ++i_;
    nodes_[index].size = count;
    close(index);
    --depth_;
  }
  bool parse_array();
  bool parse_object();
  std::string missing_tag() const;
  bool parse_tag_value();

  Document& doc_;
  detail::NodeArray& nodes_;
  const char* s_;
  std::size_t n_;
  std::size_t i_ = 0;
  int max_depth_;
  int depth_ = 0;
  const TagRule* tag_ = nullptr;
  std::string error_;
};

}  // namespace lab::protocol::json
