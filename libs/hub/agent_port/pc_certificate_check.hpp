#pragma once

// Who is asking on the agent port: the PC whose current certificate the
// client presented.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "hub/net/door.hpp"

namespace lab {
class BlockingPool;
}  // namespace lab
namespace lab::hub::store {
class Store;
}

namespace lab::hub::agent_port {

// The device id of the PC that presented a certificate with a current (known,
// not revoked) certs row. None without a certificate, for an unknown or
// revoked one, and when the store fails (a database error counts as
// unknown). The store is read on the blocking pool. Logs nothing.
boost::asio::awaitable<std::optional<std::string>> certified_device(BlockingPool& pool, store::Store& store,
                                                                    const net::Peer& peer);

// The certificate check of "/agent": the PC's device id, or none after the DEBUG
// line "agent without a certificate refused" or "agent with an unknown or
// revoked certificate refused" (field addr).
boost::asio::awaitable<std::optional<std::string>> check_pc_certificate(BlockingPool& pool, store::Store& store,
                                                                        const net::Peer& peer);

}  // namespace lab::hub::agent_port
