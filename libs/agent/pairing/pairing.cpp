/*
 * Runs the "/pair" conversation as one straight coroutine: start, challenge, certificate request,
 * decision, saved credentials. The code typed at the prompt feeds the key exchange, and the keys
 * that come out are used to check or make a tag over each certificate or request that crosses the
 * connection. pair_with_hub speaks through send and listens through await_pair_reply, strictly in
 * turn. Every failed step returns at once, so the saving at the end is reached only when both of
 * the hub's tags have passed.
 */
#include "agent/pairing/pairing.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/core.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/core/credentials.hpp"
#include "agent/core/pc_key.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "protocol/validation.hpp"
#include "security/pairing.hpp"
#include "security/pem.hpp"

namespace lab::agent::pairing {
namespace {

namespace asio = boost::asio;
namespace pr = protocol;
using namespace asio::experimental::awaitable_operators;

const log::Logger kLog{"lab_agent"};

// Given when a hex field of a reply cannot be decoded.
constexpr std::string_view kBadReply = "bad reply from the hub";

std::unexpected<Error> failure(Errc code, std::string text) {
  return std::unexpected(Error(code, std::move(text)));
}

std::unexpected<Error> security_failure(const security::SecurityError& error) {
  return std::unexpected(error.to_error());
}

// The code with white space around it dropped, when it is six ASCII digits.
std::optional<std::string> pairing_code(std::string_view typed) {
  const std::string_view code = text::trim_white_space(typed);
  // The size is in bytes and only the ends were trimmed, so " 123456 " gives "123456" while "123
  // 456" has 7 bytes and is refused. The plain range test keeps the result independent of the
  // locale.
  if (code.size() != 6 || !std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::string(code);
}

// The request is taken by value so that it lives in this coroutine's frame until the send is over;
// callers pass temporaries.
asio::awaitable<Result<>> send(link::HubConnection& connection, pr::PairRequest request) {
  auto sending = connection.send_pair_request(request);
  co_return co_await std::move(sending);
}

}  // namespace

asio::awaitable<Result<pr::PairReply>> await_pair_reply(link::HubConnection& connection,
                                                        std::chrono::milliseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // Set anew on every round, so a skipped frame gives the hub the full wait again: with 15 s and
    // a ping after 14 s, the timeout comes at 29 s.
    timer.expires_after(wait);
    auto reading = connection.read();
    auto expiry = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // The first to finish wins, index 0 for the read and 1 for the timer. The loser is cancelled
    // and has ended before this resumes, so no old read is left on the connection for the next
    // round. A failed read also arrives as index 0, with its error inside the Result.
    auto first = co_await (std::move(reading) || std::move(expiry));
    if (first.index() == 1) co_return failure(Errc::timeout, "the hub stopped answering");
    Result<link::HubFrame> frame = std::get<0>(std::move(first));
    if (!frame) {
      if (frame.error().code() == Errc::closed) co_return failure(Errc::closed, "the hub closed the connection");
      co_return std::unexpected(std::move(frame.error()));
    }
    if (frame->kind != link::HubFrame::Kind::text) continue;
    co_return pr::read_pair_reply(frame->data);
  }
}

asio::awaitable<Result<>> pair_with_hub(asio::any_io_executor executor, PairingRequest request) {
  const discovery::Sink& out = request.out;
  // 1. The hub's address.
  std::string address;
  // Kept for the last step, where it decides whether the address is remembered.
  const bool found_on_lan = !request.hub.has_value();
  if (request.hub) {
    address = *request.hub;
  } else {
    auto finding = discovery::find_hub_for_pairing(request.lan, out);
    auto found = co_await std::move(finding);
    if (!found) co_return std::unexpected(std::move(found.error()));
    address = std::move(*found);
  }
  // 2, 3. The code is checked once the hub is known.
  out(fmt::format("Pairing {} with the lab hub at {}...\n", request.device.hostname, address));
  const std::optional<std::string> code = pairing_code(request.code);
  if (!code) co_return failure(Errc::invalid_input, "the pairing code is 6 digits");

  // 4. The connection.
  auto tls = core::pairing_tls_config();
  if (!tls) co_return security_failure(tls.error());
  auto connecting = link::connect_hub(executor, address, "/pair", std::move(*tls), request.connect);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(std::move(connected.error().error));
  link::HubConnection& connection = *connected;

  // 5 to 7. The start and the hub's challenge.
  security::PakeStart pake = security::pake_start(*code);
  auto starting = send(
      connection, pr::pair_request::Start{
                      .protocol = pr::kAgentProtocol, .device = request.device, .pake = pr::hex_encode(pake.message)});
  if (auto sent = co_await std::move(starting); !sent) co_return std::unexpected(std::move(sent.error()));
  auto answering = await_pair_reply(connection, request.first_reply_wait);
  auto reply = co_await std::move(answering);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (auto* refused = std::get_if<pr::pair_reply::Refused>(&*reply)) co_return failure(Errc::refused, refused->reason);
  auto* challenge = std::get_if<pr::pair_reply::Challenge>(&*reply);
  // Waiting or Approved is out of order here: without the challenge there are no keys to check an
  // approval with.
  if (!challenge) {
    co_return failure(Errc::protocol, "unexpected reply from the hub: " + pr::pair_reply_debug(*reply));
  }

  // 8 to 10. The hub proves the code over the lab CA it shows.
  auto hub_pake = pr::hex_decode(challenge->pake);
  if (!hub_pake) co_return failure(Errc::protocol, std::string(kBadReply));
  auto keys = security::pake_finish(std::move(pake.state), *hub_pake);
  if (!keys) co_return security_failure(keys.error());
  auto ca_der = security::cert_der_from_pem(challenge->ca_pem);
  if (!ca_der) co_return security_failure(ca_der.error());
  auto ca_tag = pr::hex_decode(challenge->tag);
  if (!ca_tag) co_return failure(Errc::protocol, std::string(kBadReply));
  // The tag covers the DER bytes decoded from the PEM text. This has to pass before the PC's key
  // is made and its request sent; a hub that worked from another code is turned away here.
  if (!security::check_pairing_tag(*keys, security::kCaCertificateLabel, *ca_der, *ca_tag)) {
    co_return failure(Errc::security, "That code is not right (or this is not your lab's hub).");
  }

  // 11, 12. The PC's key and its request, confirmed with the code.
  auto made = core::new_pc_key_and_request(request.device.id);
  if (!made) co_return security_failure(made.error());
  auto csr_der = security::csr_der_from_pem(made->csr_pem);
  if (!csr_der) co_return security_failure(csr_der.error());
  const auto csr_tag = security::pairing_tag(*keys, security::kRequestLabel, *csr_der);
  auto requesting = send(connection, pr::pair_request::Csr{.csr_pem = made->csr_pem, .tag = pr::hex_encode(csr_tag)});
  if (auto sent = co_await std::move(requesting); !sent) co_return std::unexpected(std::move(sent.error()));

  // 13. The admin's decision; each `waiting` starts the wait again.
  bool told = false;
  pr::pair_reply::Approved approved;
  for (;;) {
    // The limit is for each reply, not for the decision as a whole: at the default of 660,000 ms,
    // a `waiting` after 10 minutes allows another 11.
    auto waiting = await_pair_reply(connection, request.decision_wait);
    auto next = co_await std::move(waiting);
    if (!next) co_return std::unexpected(std::move(next.error()));
    if (std::holds_alternative<pr::pair_reply::Waiting>(*next)) {
      if (!told) {
        told = true;
        kLog.info("code accepted; waiting for a lab admin to approve this PC");
        out("Code accepted. Ask a lab admin to approve this PC under Add PCs in the console.\n");
      }
      continue;
    }
    if (auto* refused = std::get_if<pr::pair_reply::Refused>(&*next)) co_return failure(Errc::refused, refused->reason);
    // Ruled out before the std::get below, which throws when the variant holds something else.
    if (std::holds_alternative<pr::pair_reply::Challenge>(*next)) {
      co_return failure(Errc::protocol, "unexpected reply from the hub");
    }
    approved = std::get<pr::pair_reply::Approved>(std::move(*next));
    break;
  }

  // 14. The hub proves the certificate it issued.
  auto cert_der = security::cert_der_from_pem(approved.cert_pem);
  if (!cert_der) co_return security_failure(cert_der.error());
  auto cert_tag = pr::hex_decode(approved.tag);
  if (!cert_tag) co_return failure(Errc::protocol, std::string(kBadReply));
  // Same keys as for the CA, but with the label for issued certificates. It must pass before
  // anything is written to the state folder.
  if (!security::check_pairing_tag(*keys, security::kIssuedCertificateLabel, *cert_der, *cert_tag)) {
    co_return failure(Errc::security, "the certificate from the hub failed its check");
  }

  // 15 to 17. Saved; the hub remembered only when the LAN gave it.
  const core::LabCredentials credentials{
      .ca_pem = challenge->ca_pem, .cert_pem = std::move(approved.cert_pem), .key_pem = std::move(made->key_pem)};
  if (auto saved = core::save_credentials(request.state_dir, credentials); !saved) {
    co_return std::unexpected(saved.error().to_error().with("saving the lab credentials"));
  }
  // Comes after the credentials, so a failed save leaves no remembered hub behind.
  if (found_on_lan) core::save_last_hub(request.state_dir, address);
  out("Paired. This PC now appears in the lab within a few seconds.\n");
  co_return Result<>{};
}

}  // namespace lab::agent::pairing
