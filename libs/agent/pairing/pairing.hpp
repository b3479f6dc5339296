#pragma once

// The agent's side of pairing: it proves the pairing code to the hub on
// "/pair" without sending it, checks that the hub knows it too, and saves
// the lab credentials once an admin approves the PC.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/discovery/hub_finder.hpp"
#include "agent/link/hub_connection.hpp"
#include "base/error.hpp"
#include "protocol/agent.hpp"
#include "protocol/pairing_message.hpp"

namespace lab::agent::pairing {

// What one pairing is given.
struct PairingRequest {
  // The hub's address from the settings; none: looked for on the LAN with
  // find_hub_for_pairing and `lan`.
  std::optional<std::string> hub;
  std::string code;  // as typed; white space around it is dropped
  protocol::DeviceInfo device;
  std::filesystem::path state_dir;
  discovery::HubFinder lan;
  // Where the lines for the person at the prompt go.
  discovery::Sink out;
  // The wait for the hub's first reply, and for each reply after the
  // request (each `waiting` and each ping starts it again).
  std::chrono::milliseconds first_reply_wait{15'000};
  std::chrono::milliseconds decision_wait{660'000};
  link::ConnectOptions connect;
};

// Pairs this PC with its lab's hub and saves the lab credentials in the
// state folder. Fails with one error whose text is meant for the person at
// the prompt ("the pairing code is 6 digits", the hub's refusal as sent,
// "the hub stopped answering", ...). Nothing is written before the hub's
// approval checks out; the last hub is remembered only for an address
// found on the LAN. Runs on `executor` (a strand when its io_context runs
// on several threads).
boost::asio::awaitable<Result<>> pair_with_hub(boost::asio::any_io_executor executor, PairingRequest request);

// The next reply on a "/pair" connection within `wait`: binary frames,
// pings and pongs are skipped and start the wait again; a close frame is
// skipped and the end that follows is reported. "the hub stopped
// answering" (timeout), "the hub closed the connection" (closed), the
// connection's own error, or the reading error of a text that is not a
// reply (invalid_input).
boost::asio::awaitable<Result<protocol::PairReply>> await_pair_reply(link::HubConnection& connection,
                                                                     std::chrono::milliseconds wait);

}  // namespace lab::agent::pairing
