/*
 * Converts pairing requests and replies to text and back, and renders a reply as one readable line
 * for debugging. Writing and reading go through the same pair of templates, chosen by message
 * type, so this code holds no format rules of its own.
 */
#include "protocol/pairing_message.hpp"

#include <fmt/format.h>

#include "base/overload.hpp"
#include "base/text.hpp"
#include "protocol/internal/agent_port.hpp"

namespace lab::protocol {

std::string write_pair_request(const PairRequest& request) {
  return detail::write_agent_port(request);
}

std::string write_pair_reply(const PairReply& reply) {
  return detail::write_agent_port(reply);
}

// The type is named explicitly because the text alone cannot select the template.
Result<PairRequest> read_pair_request(std::string_view text) {
  return detail::read_agent_port<PairRequest>(text);
}

Result<PairReply> read_pair_reply(std::string_view text) {
  return detail::read_agent_port<PairReply>(text);
}

// The visitor has no catch-all, so a new kind of reply does not compile until it gets a branch
// here. Doubled braces print as single ones.
std::string pair_reply_debug(const PairReply& reply) {
  return std::visit(overload{
                        [](const pair_reply::Challenge& r) {
                          return fmt::format("Challenge {{ pake: {}, ca_pem: {}, tag: {} }}",
                                             text::debug_quoted(r.pake), text::debug_quoted(r.ca_pem),
                                             text::debug_quoted(r.tag));
                        },
                        [](const pair_reply::Waiting&) { return std::string("Waiting"); },
                        [](const pair_reply::Approved& r) {
                          return fmt::format("Approved {{ cert_pem: {}, tag: {} }}", text::debug_quoted(r.cert_pem),
                                             text::debug_quoted(r.tag));
                        },
                        [](const pair_reply::Refused& r) {
                          return fmt::format("Refused {{ reason: {} }}", text::debug_quoted(r.reason));
                        },
                    },
                    reply);
}

}  // namespace lab::protocol
