#pragma once

// The DNS message format as multicast DNS uses it: header, questions and the
// record types of DNS-SD (PTR, SRV, TXT, A, AAAA). The decoder is a pure
// function over bytes; a datagram that does not read is refused whole.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace lab::mdns {

// A domain name as its labels, each 1 to 63 bytes of any value. Names
// compare without regard to ASCII letter case, as DNS does.
struct Name {
  std::vector<std::string> labels;

  // The wire length: every label with its length byte, and the root's zero.
  std::size_t wire_length() const noexcept;
  bool operator==(const Name& other) const noexcept;
  bool ends_with(const Name& suffix) const noexcept;
};

// The presentation form: labels joined by ".", ending in "."; a "." or "\"
// inside a label is written "\." or "\\". The root is ".".
std::string name_text(const Name& name);

// Reads a presentation form back ("a\.b._x._tcp.local." or without the final
// dot). Fails with Errc::invalid_input for an empty label, a label over 63
// bytes, a name over 255 bytes or a lone "\" at the end.
[[nodiscard]] Result<Name> parse_name(std::string_view text);

namespace rr {
inline constexpr std::uint16_t a = 1;
inline constexpr std::uint16_t ptr = 12;
inline constexpr std::uint16_t txt = 16;
inline constexpr std::uint16_t aaaa = 28;
inline constexpr std::uint16_t srv = 33;
inline constexpr std::uint16_t any = 255;
inline constexpr std::uint16_t class_in = 1;
}  // namespace rr

struct Question {
  Name name;
  std::uint16_t type = rr::ptr;
  std::uint16_t klass = rr::class_in;  // without the top bit
  bool unicast_response = false;       // the top bit of the class
};

struct PtrData {
  Name target;
  bool operator==(const PtrData&) const = default;
};
struct SrvData {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  Name target;
  bool operator==(const SrvData&) const = default;
};
struct TxtData {
  std::vector<std::string> strings;  // each at most 255 bytes, in order
  bool operator==(const TxtData&) const = default;
};
struct AData {
  std::array<std::uint8_t, 4> address{};
  bool operator==(const AData&) const = default;
};
struct AaaaData {
  std::array<std::uint8_t, 16> address{};
  bool operator==(const AaaaData&) const = default;
};
using RecordData = std::variant<PtrData, SrvData, TxtData, AData, AaaaData>;

struct Record {
  Name name;
  std::uint16_t klass = rr::class_in;  // without the top bit
  bool cache_flush = false;            // the top bit of the class
  std::uint32_t ttl = 0;
  RecordData data;

  std::uint16_t type() const noexcept;
  bool operator==(const Record&) const = default;
};

namespace flags {
inline constexpr std::uint16_t response = 0x8000;
inline constexpr std::uint16_t authoritative = 0x0400;
inline constexpr std::uint16_t truncated = 0x0200;
inline constexpr std::uint16_t opcode_mask = 0x7800;
inline constexpr std::uint16_t rcode_mask = 0x000F;
}  // namespace flags

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<Record> answers;
  std::vector<Record> authorities;
  std::vector<Record> additionals;

  bool is_response() const noexcept { return (flags & flags::response) != 0; }
};

// Reads one datagram. Records of other types are skipped by their length.
// Names may be compressed; a pointer must lead to an earlier place than any
// part of the name read so far. Fails with Errc::invalid_input, naming the
// fault, for a truncated datagram, a bad pointer, a label over 63 bytes, a
// name over 255 bytes, or a record that runs past its length or the
// datagram. Bytes after the last record are ignored.
[[nodiscard]] Result<Message> decode(std::span<const std::uint8_t> bytes);

// Writes a message with its names compressed (SRV targets too, as multicast
// DNS allows). The caller keeps labels to 63 bytes and TXT strings to 255.
std::vector<std::uint8_t> encode(const Message& message);

}  // namespace lab::mdns
