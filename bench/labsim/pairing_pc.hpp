#pragma once

// A simulated PC that is not in the lab yet. It pairs the way seatwarden
// does, with the agent's own pairing client on the hub's "/pair", and once a
// lab admin approves it, the credentials the hub issued become the identity
// it joins the lab with.

#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "hub/testing/test_agent.hpp"
#include "protocol/agent.hpp"

namespace lab::labsim {

// Pairs `device` with the hub's agent listener at `address` ("127.0.0.1:port")
// using `code`; the credentials are saved in `state_dir`, as the agent saves
// them. Gives the identity made of them, or the pairing's failure with the
// text the agent would print (the hub's refusal, a wrong code, ...).
// Cancelling it drops the "/pair" connection: the PC withdraws.
boost::asio::awaitable<Result<hub::testing::AgentIdentity>> pair_pc(std::string address, protocol::DeviceInfo device,
                                                                    std::string code, std::filesystem::path state_dir);

}  // namespace lab::labsim
