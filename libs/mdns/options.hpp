#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "base/error.hpp"

namespace lab::mdns {

// Where a responder or browser works. Programs take the defaults; tests set
// a private group, port or interface.
struct Options {
  boost::asio::ip::address_v4 group = boost::asio::ip::address_v4({224, 0, 0, 251});
  std::uint16_t port = 5353;
  // The interfaces to join and send on, by one IPv4 address of each. None:
  // every interface that is up, multicast-capable, not loopback and holds an
  // IPv4 address.
  std::optional<std::vector<boost::asio::ip::address_v4>> interfaces;
  // The addresses a responder publishes. None: the IPv4 and the IPv6
  // addresses (link-local ones left out) of the interfaces in use.
  std::optional<std::vector<boost::asio::ip::address>> addresses;
};

// The interfaces and addresses that `options` come to on this computer now.
struct InterfacePlan {
  std::vector<boost::asio::ip::address_v4> interfaces;
  std::vector<boost::asio::ip::address> addresses;
};

// Fails when the interfaces cannot be listed or none is left to use.
[[nodiscard]] Result<InterfacePlan> plan_interfaces(const Options& options);

}  // namespace lab::mdns
