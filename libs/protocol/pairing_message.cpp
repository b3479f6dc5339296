#include "protocol/pairing_message.hpp"

#include <fmt/format.h>

#include "base/overload.hpp"
#include "protocol/internal/agent_port.hpp"

namespace lab::protocol {
namespace {

// A text as a debug form quotes it.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string write_pair_request(const PairRequest& request) {
  return detail::write_agent_port(request);
}

std::string write_pair_reply(const PairReply& reply) {
  return detail::write_agent_port(reply);
}

Result<PairRequest> read_pair_request(std::string_view text) {
  return detail::read_agent_port<PairRequest>(text);
}

Result<PairReply> read_pair_reply(std::string_view text) {
  return detail::read_agent_port<PairReply>(text);
}

std::string pair_reply_debug(const PairReply& reply) {
  return std::visit(
      overload{
          [](const pair_reply::Challenge& r) {
            return fmt::format("Challenge {{ pake: {}, ca_pem: {}, tag: {} }}", quoted(r.pake), quoted(r.ca_pem),
                               quoted(r.tag));
          },
          [](const pair_reply::Waiting&) { return std::string("Waiting"); },
          [](const pair_reply::Approved& r) {
            return fmt::format("Approved {{ cert_pem: {}, tag: {} }}", quoted(r.cert_pem), quoted(r.tag));
          },
          [](const pair_reply::Refused& r) { return fmt::format("Refused {{ reason: {} }}", quoted(r.reason)); },
      },
      reply);
}

}  // namespace lab::protocol
