#pragma once

// The messages of pairing on "/pair", one JSON object per WebSocket text
// message, tagged by "type": PairRequest from the PC, PairReply from the
// hub. Hexadecimal fields are lower-case; what each side checks in the
// values belongs to the pairing code on each side. Both are read by the agent
// port's rules (agent_message.hpp).

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "base/error.hpp"
#include "protocol/agent.hpp"
#include "protocol/describe.hpp"
#include "protocol/hub_message.hpp"

namespace lab::protocol {

namespace pair_request {

// The PC's first message: its protocol (1), the PC and its SPAKE2 message
// (33 bytes as 66 hex digits).
struct Start {
  std::uint16_t protocol = kAgentProtocol;
  DeviceInfo device;
  std::string pake;
  static constexpr std::string_view kTag = "start";
  static constexpr auto members() {
    return std::tuple{required("protocol", &Start::protocol), required("device", &Start::device),
                      required("pake", &Start::pake)};
  }
  bool operator==(const Start&) const = default;
};

// The PC's certificate request (PEM) and its pairing tag (64 hex digits).
struct Csr {
  std::string csr_pem;
  std::string tag;
  static constexpr std::string_view kTag = "csr";
  static constexpr auto members() { return std::tuple{required("csr_pem", &Csr::csr_pem), required("tag", &Csr::tag)}; }
  bool operator==(const Csr&) const = default;
};

}  // namespace pair_request

using PairRequest = std::variant<pair_request::Start, pair_request::Csr>;

template <>
struct TaggedTraits<PairRequest> {
  static constexpr std::string_view kName = "PairRequest";
  static constexpr std::string_view kTagKey = "type";
  static constexpr bool kIndexTags = false;
};

namespace pair_reply {

// The hub's SPAKE2 message, the lab CA (PEM) and the tag over its DER.
struct Challenge {
  std::string pake;
  std::string ca_pem;
  std::string tag;
  static constexpr std::string_view kTag = "challenge";
  static constexpr auto members() {
    return std::tuple{required("pake", &Challenge::pake), required("ca_pem", &Challenge::ca_pem),
                      required("tag", &Challenge::tag)};
  }
  bool operator==(const Challenge&) const = default;
};

// The code was right; a lab admin must now decide.
struct Waiting {
  static constexpr std::string_view kTag = "waiting";
  static constexpr auto members() { return std::tuple{}; }
  bool operator==(const Waiting&) const = default;
};

// The PC's new certificate (PEM) and the tag over its DER.
struct Approved {
  std::string cert_pem;
  std::string tag;
  static constexpr std::string_view kTag = "approved";
  static constexpr auto members() {
    return std::tuple{required("cert_pem", &Approved::cert_pem), required("tag", &Approved::tag)};
  }
  bool operator==(const Approved&) const = default;
};

// A sentence for the person at the PC.
struct Refused {
  std::string reason;
  static constexpr std::string_view kTag = "refused";
  static constexpr auto members() { return std::tuple{required("reason", &Refused::reason)}; }
  bool operator==(const Refused&) const = default;
};

}  // namespace pair_reply

using PairReply = std::variant<pair_reply::Challenge, pair_reply::Waiting, pair_reply::Approved, pair_reply::Refused>;

template <>
struct TaggedTraits<PairReply> {
  static constexpr std::string_view kName = "PairReply";
  static constexpr std::string_view kTagKey = "type";
  static constexpr bool kIndexTags = false;
};

// Compact JSON, "type" first, then the fields in declaration order. Never fail.
std::string write_pair_request(const PairRequest& request);
std::string write_pair_reply(const PairReply& reply);

// Read one text message; fail with invalid_input and the reading error's text.
[[nodiscard]] Result<PairRequest> read_pair_request(std::string_view text);
[[nodiscard]] Result<PairReply> read_pair_reply(std::string_view text);

// The reply's debug form, as the agent shows it in an error: `Waiting`,
// `Refused { reason: "Closed." }`, `Approved { cert_pem: "...", tag: "..." }`;
// texts are quoted with \", \\, \n, \r, \t and \u{..} escapes.
std::string pair_reply_debug(const PairReply& reply);

}  // namespace lab::protocol
