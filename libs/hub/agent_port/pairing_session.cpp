#include "hub/agent_port/pairing_session.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "hub/core/pairing.hpp"
#include "hub/pairing/admit_pc.hpp"
#include "hub/pcs/device_records.hpp"
#include "protocol/pairing_message.hpp"
#include "protocol/validation.hpp"
#include "security/pairing.hpp"
#include "security/pem.hpp"

namespace lab::hub::agent_port {
namespace {

namespace asio = boost::asio;
namespace pr = protocol;
using namespace asio::experimental::awaitable_operators;
using Deadline = std::chrono::steady_clock::time_point;

const log::Logger kLog{"lab_hub"};

constexpr std::string_view kNotValidText = "Pairing request is not valid.";
constexpr std::string_view kWrongCodeText = "That code is not right.";
constexpr std::string_view kNoDecisionText = "No lab admin approved this PC in time. Try again.";
// A close frame without a code.
constexpr std::uint16_t kNoCloseCode = 0;

enum class ReadEnd : std::uint8_t { timed_out, closed };

// The next PairRequest before `deadline`; binary frames, pings and pongs are
// skipped. A text that is not a PairRequest, a close frame, the stream's end
// and a read error all count as closed.
asio::awaitable<std::variant<pr::PairRequest, ReadEnd>> read_pair_request(net::WsLink& link, Deadline deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  for (;;) {
    auto reading = link.read();
    auto expiry = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto first = co_await (std::move(reading) || std::move(expiry));
    if (first.index() == 1) co_return ReadEnd::timed_out;
    Result<net::WsFrame> frame = std::get<0>(std::move(first));
    if (!frame) co_return ReadEnd::closed;
    if (frame->kind != net::WsFrame::Kind::text) continue;
    auto request = pr::read_pair_request(frame->data);
    if (!request) co_return ReadEnd::closed;
    co_return std::move(*request);
  }
}

// Sends one reply and waits until it is written, so the connection may end
// right after it.
asio::awaitable<bool> send_reply(net::WsLink& link, pr::PairReply reply) {
  auto sending = link.write_text_flushed(pr::write_pair_reply(reply));
  auto sent = co_await std::move(sending);
  co_return sent.has_value();
}

asio::awaitable<void> refuse(net::WsLink& link, std::string reason) {
  auto sending = send_reply(link, pr::pair_reply::Refused{.reason = std::move(reason)});
  (void)co_await std::move(sending);
}

// What ended the wait for an admin.
enum class Waited : std::uint8_t { pc_spoke, settled, timed_out };

// Whichever comes first: anything from the PC (a frame of any kind, a close
// frame, the end of the stream or a read error), the decision (or its
// sender going without one), or the deadline.
asio::awaitable<Waited> wait_for_decision(net::WsLink& link, OneShotReceiver<core::PairingDecision>& decision,
                                          std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto reading = link.read();
  auto deciding = decision.wait();
  auto expiry = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto first = co_await (std::move(reading) || std::move(deciding) || std::move(expiry));
  if (first.index() == 0) co_return Waited::pc_spoke;
  if (first.index() == 1) co_return Waited::settled;
  co_return Waited::timed_out;
}

// Steps 1 to 3: the PC's start, checked; none after the refusal was sent.
asio::awaitable<std::optional<pr::pair_request::Start>> read_start(net::WsLink& link, PairingLimits limits) {
  auto reading = read_pair_request(link, std::chrono::steady_clock::now() + limits.start);
  auto first = co_await std::move(reading);
  auto* request = std::get_if<pr::PairRequest>(&first);
  auto* start = request ? std::get_if<pr::pair_request::Start>(request) : nullptr;
  const bool valid = start && start->protocol == pr::kAgentProtocol && pr::hex_decode(start->pake).has_value() &&
                     pr::valid_device_id(start->device.id);
  if (!valid) {
    auto refusing = refuse(link, std::string(kNotValidText));
    co_await std::move(refusing);
    co_return std::nullopt;
  }
  co_return std::move(*start);
}

// What a pairing session works with. The session holds its parts (and with
// them the hub and the pool) for as long as it runs, so the references stay
// good.
struct Session {
  core::Pairing& pairing;
  const Clock& clock;
  pairing::AdmitParts admit;
  net::Peer peer;
  std::string addr;
  PairingLimits limits;
};

// Steps 13 to 16: the decision, from the development window at once or
// from an admin; none when the session ends without one.
asio::awaitable<std::optional<core::PairingDecision>> decide(const Session& session, net::WsLink& link,
                                                             const pr::DeviceInfo& device, std::string csr_pem) {
  core::Pairing& pairing = session.pairing;
  if (pairing.auto_approving()) {
    auto admitting = pairing::admit_pc(session.admit, device, std::move(csr_pem));
    co_return co_await std::move(admitting);
  }
  auto [sender, receiver] = make_one_shot<core::PairingDecision>(co_await asio::this_coro::executor);
  core::WaitingPc entry{
      .request = pr::PairingRequestView{.id = core::new_pairing_id(),
                                        .hostname = device.hostname,
                                        .os = device.os,
                                        .mac = device.mac,
                                        .hardware = device.hardware,
                                        .asked_at = session.clock.wall_ms()},
      .device = core::make_waiting_pc(device),
      .csr_pem = std::move(csr_pem),
      .decision = std::move(sender),
      .source = is_loopback(session.peer.ip) ? std::nullopt : std::optional(session.peer.ip.to_string())};
  if (auto refusal = pairing.put_waiting(std::move(entry))) {
    co_return core::PairingDecision(std::unexpected(std::move(*refusal)));
  }
  pairing.broadcast_view();

  auto sending = send_reply(link, pr::pair_reply::Waiting{});
  if (!co_await std::move(sending)) {
    { auto gone = std::move(receiver); }
    pairing.broadcast_view();
    co_return std::nullopt;
  }
  auto waiting = wait_for_decision(link, receiver, session.limits.decision);
  const Waited waited = co_await std::move(waiting);
  if (waited == Waited::pc_spoke) {
    { auto gone = std::move(receiver); }
    pairing.broadcast_view();
    co_return std::nullopt;
  }
  std::optional<core::PairingDecision> decision = receiver.try_take();
  if (!decision) co_return core::PairingDecision(std::unexpected(std::string(kNoDecisionText)));
  co_return decision;
}

// Step 17 and 18: the decision to the PC, then a close frame.
asio::awaitable<void> answer(net::WsLink& link, const pr::DeviceInfo& device, const security::PairingKeys& keys,
                             core::PairingDecision decision) {
  pr::PairReply reply = pr::pair_reply::Refused{};
  if (!decision) {
    reply = pr::pair_reply::Refused{.reason = std::move(decision.error())};
  } else if (auto der = security::cert_der_from_pem(*decision); !der) {
    reply = pr::pair_reply::Refused{.reason = der.error().display()};
  } else {
    kLog.info("PC paired host={} device={}", device.hostname, device.id);
    const auto tag = security::pairing_tag(keys, security::kIssuedCertificateLabel, *der);
    reply = pr::pair_reply::Approved{.cert_pem = std::move(*decision), .tag = pr::hex_encode(tag)};
  }
  auto sending = send_reply(link, std::move(reply));
  if (!co_await std::move(sending)) co_return;
  auto closing = link.close(kNoCloseCode, "");
  (void)co_await std::move(closing);
}

}  // namespace

asio::awaitable<void> pairing_session(Kept<PairingSessionParts> parts, net::Peer peer, net::WsLink link,
                                      PairingLimits limits) {
  link.report_control_frames();
  const Session session{.pairing = parts->pairing,
                        .clock = parts->clock,
                        .admit = parts->admit,
                        .peer = peer,
                        .addr = peer.to_string(),
                        .limits = limits};

  auto starting = read_start(link, limits);
  std::optional<pr::pair_request::Start> start = co_await std::move(starting);
  if (!start) co_return;
  // The PC's own description, with the caps every PC's text gets.
  pr::DeviceInfo device = std::move(start->device);
  pcs::cap_device_info(device);
  const std::vector<std::uint8_t> pc_pake = *pr::hex_decode(start->pake);

  const bool known =
      session.admit.devices.read([&](const core::DeviceTable& table) { return pcs::device_known(table, device.id); });
  if (known) {
    kLog.info("pairing refused: this PC is already in the lab addr={} host={}", session.addr, device.hostname);
    auto refusing = refuse(link, std::string(core::kAlreadyInLabText));
    co_await std::move(refusing);
    co_return;
  }

  auto slot = session.pairing.take_slot();
  if (!slot) {
    auto refusing = refuse(link, slot.error());
    co_await std::move(refusing);
    co_return;
  }
  kLog.info("pairing attempt addr={} host={}", session.addr, device.hostname);

  security::PakeStart pake = security::pake_start(slot->code());
  const std::string hub_pake = pr::hex_encode(pake.message);
  auto keys = security::pake_finish(std::move(pake.state), pc_pake);
  if (!keys) {
    slot->release(false);
    auto refusing = refuse(link, std::string(kNotValidText));
    co_await std::move(refusing);
    co_return;
  }
  const security::LabCa& ca = session.admit.ca;
  const auto ca_tag = security::pairing_tag(*keys, security::kCaCertificateLabel, ca.cert_der);
  auto challenging = send_reply(
      link, pr::pair_reply::Challenge{.pake = hub_pake, .ca_pem = ca.cert_pem, .tag = pr::hex_encode(ca_tag)});
  // A failed send, a late, missing or repeated request and a hang-up all
  // end here without a reply, and the slot goes back as a failure: the
  // challenge's tag lets its holder test one guess.
  if (!co_await std::move(challenging)) co_return;
  auto reading = read_pair_request(link, std::chrono::steady_clock::now() + limits.csr);
  auto second = co_await std::move(reading);
  auto* request = std::get_if<pr::PairRequest>(&second);
  auto* csr = request ? std::get_if<pr::pair_request::Csr>(request) : nullptr;
  if (!csr) co_return;

  std::optional<std::vector<std::uint8_t>> csr_der;
  if (auto der = security::csr_der_from_pem(csr->csr_pem)) csr_der = std::move(*der);
  const bool right = security::check_csr_tag(csr_der, pr::hex_decode(csr->tag), *keys);
  slot->release(right);
  if (!right) {
    kLog.info("pairing code did not match addr={}", session.addr);
    auto refusing = refuse(link, std::string(kWrongCodeText));
    co_await std::move(refusing);
    co_return;
  }

  auto deciding = decide(session, link, device, std::move(csr->csr_pem));
  std::optional<core::PairingDecision> decision = co_await std::move(deciding);
  if (!decision) co_return;
  auto answering = answer(link, device, *keys, std::move(*decision));
  co_await std::move(answering);
}

}  // namespace lab::hub::agent_port
