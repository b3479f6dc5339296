/*
 * Turns the fingerprint of a client's certificate into the device id it belongs to. Both public
 * functions answer none at once when the peer has no fingerprint, and otherwise share one store
 * lookup on the blocking pool; they differ in that the second logs why it refused.
 */
#include "hub/agent_port/pc_certificate_check.hpp"

#include "base/async/blocking.hpp"
#include "base/log.hpp"
#include "hub/store/certs.hpp"

namespace lab::hub::agent_port {
namespace {

const log::Logger kLog{"lab_hub"};

boost::asio::awaitable<std::optional<std::string>> device_of(BlockingPool& pool, store::Store& store,
                                                             std::string fingerprint) {
  // The job borrows `fingerprint` from this coroutine's frame, which is why it is a by-value
  // parameter and the job is awaited before returning. A store error becomes none, so callers see
  // it as an unknown certificate.
  auto looking = blocking(pool, [&store, &fingerprint] { return store::device_of_cert(store, fingerprint); });
  auto found = co_await std::move(looking);
  if (!found) {
    kLog.debug("could not look up a PC certificate: {}", found.error().describe());
    co_return std::nullopt;
  }
  co_return std::move(*found);
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> certified_device(BlockingPool& pool, store::Store& store,
                                                                    const net::Peer& peer) {
  if (!peer.cert_fingerprint) co_return std::nullopt;
  co_return co_await device_of(pool, store, *peer.cert_fingerprint);
}

boost::asio::awaitable<std::optional<std::string>> check_pc_certificate(BlockingPool& pool, store::Store& store,
                                                                        const net::Peer& peer) {
  if (!peer.cert_fingerprint) {
    kLog.debug("agent without a certificate refused addr={}", peer.to_string());
    co_return std::nullopt;
  }
  auto device = co_await device_of(pool, store, *peer.cert_fingerprint);
  if (!device) kLog.debug("agent with an unknown or revoked certificate refused addr={}", peer.to_string());
  co_return device;
}

}  // namespace lab::hub::agent_port
