#pragma once

// Finding the lab's hubs on the LAN: the mDNS look-up and what it gathers,
// and the check of which address of a hub this PC can reach.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/error.hpp"
#include "mdns/browser_engine.hpp"
#include "mdns/options.hpp"

namespace lab::agent::discovery {

// The service every hub announces.
inline constexpr std::string_view kHubServiceType = "_ploven-lab._tcp.local.";

// One hub that answered, one per full service name.
struct DiscoveredHub {
  std::string instance;                                   // instance_name of the full name
  std::string lab;                                        // TXT "lab"; empty when absent
  std::string ca;                                         // TXT "ca" in lower case; empty when absent
  std::vector<boost::asio::ip::tcp::endpoint> addresses;  // no duplicates, in address-class order
  std::optional<std::uint16_t> version;                   // TXT "v"

  bool operator==(const DiscoveredHub&) const = default;
};

// The instance text of a full service name: the service type cut off, the
// dots at the end removed, "\." read as "." and then "\\" as "\".
std::string instance_name(std::string_view full_name);

// The value of a TXT key: the first string whose key (before "=") equals
// `key` without regard to ASCII case; a string without "=" has the empty
// value. None when no string has the key.
std::optional<std::string> txt_value(const std::vector<std::string>& txt, std::string_view key);

// TXT "v" read as a decimal number: one leading "+" allowed, digits only,
// at most 65,535; none otherwise or when absent.
std::optional<std::uint16_t> txt_version(const std::optional<std::string>& value);

// 0: IPv4 in 10/8, 172.16/12, 192.168/16; 1: other IPv4; 2: IPv6;
// 3: IPv4 in 127/8 and 169.254/16.
int address_class(const boost::asio::ip::address& address);

// Sorts by address class; equal classes keep their order.
void sort_by_address_class(std::vector<boost::asio::ip::tcp::endpoint>& addresses);

// "192.168.1.10:7401", "[fd00::7]:7401".
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);
// Endpoints joined by ", ".
std::string endpoints_text(const std::vector<boost::asio::ip::tcp::endpoint>& endpoints);

// The hubs of one look-up while it runs: answers are added as they come.
class HubTable {
 public:
  // Adds one resolved answer: a new full name makes a hub (later answers do
  // not change its texts or version); its addresses are added with the
  // answer's port unless already there, then sorted by class. Returns the
  // hub as it now is, valid until the next add().
  const DiscoveredHub& add(const mdns::ResolvedService& answer);
  // The hubs with at least one address, by instance, byte by byte.
  std::vector<DiscoveredHub> result() const;

 private:
  std::vector<std::pair<std::string, DiscoveredHub>> hubs_;  // by full name, in order of arrival
};

// Browses for the hub service for `listening`, gathering every answer, and
// always takes the whole time. Fails when the mDNS browse cannot start; the
// error is the mDNS layer's. Runs on the caller's executor; the browse has a
// thread of its own.
boost::asio::awaitable<Result<std::vector<DiscoveredHub>>> look_for_hubs(std::chrono::milliseconds listening,
                                                                         mdns::Options options = {});

inline constexpr std::chrono::milliseconds kProbeLimit{2000};

// Opens a TCP connection to every address at once, each with `limit`, and
// closes each as soon as it is made. Returns the first address, in the
// list's order, whose connection succeeded; none when none did. Every probe
// ends (success, failure or time-out) before the result is given.
boost::asio::awaitable<std::optional<boost::asio::ip::tcp::endpoint>> probe_hub_addresses(
    std::vector<boost::asio::ip::tcp::endpoint> addresses, std::chrono::milliseconds limit = kProbeLimit);

}  // namespace lab::agent::discovery
