#pragma once

// The three uses of the LAN look-up: the `find` listing, the choice of the
// hub to pair with, and the hub link's search for its own lab's hubs.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/discovery/discovery.hpp"
#include "base/error.hpp"
#include "mdns/options.hpp"

namespace lab::agent::discovery {

// Where the look-up and the probe come from, and how long a look-up
// listens. Tests give their own.
struct HubFinder {
  using LookUp = std::function<boost::asio::awaitable<Result<std::vector<DiscoveredHub>>>(std::chrono::milliseconds)>;
  using Probe = std::function<boost::asio::awaitable<std::optional<boost::asio::ip::tcp::endpoint>>(
      std::vector<boost::asio::ip::tcp::endpoint>)>;

  LookUp look;
  Probe probe;
  std::chrono::milliseconds find_time{4000};    // `find` and the pairing look-up
  std::chrono::milliseconds search_time{3000};  // the hub link's LAN search
};

// The real look-up (look_for_hubs with `options`) and probe (2 s each).
HubFinder lan_hub_finder(mdns::Options options = {});

// Where the texts for the person at the prompt go (standard output in the
// program).
using Sink = std::function<void(std::string_view)>;

// `find`: prints the search line, looks, then one line per hub ("<instance>
// <addresses>" and "  (different version)" unless its version is 1) or "No
// lab hub answered on this network.". Nothing is probed. Fails only when the
// look-up cannot start: "cannot look for hubs on this network" over the
// mDNS error.
boost::asio::awaitable<Result<>> list_hubs(const HubFinder& finder, const Sink& out);

// The hub to pair with when no address was given: the one hub of version 1
// that answered and can be reached. Prints the search line and, on success,
// "Found <instance> at <address>."; returns the address as ip:port. Fails
// with a text for the person at the prompt: no hub, several labs (listed,
// none probed), a hub that cannot be reached, or the look-up's failure.
boost::asio::awaitable<Result<std::string>> find_hub_for_pairing(const HubFinder& finder, const Sink& out);

// The hub link's LAN search: the hubs of version 1 whose "ca" is not empty
// and starts `lab_fingerprint`, in the look-up's order, each probed in turn;
// the reachable addresses as texts, with `remembered` (when given) moved or
// put first. Logs its lines at target lab_agent; a look-up that cannot start
// is logged and counts as no answer.
boost::asio::awaitable<std::vector<std::string>> lan_search(const HubFinder& finder, std::string lab_fingerprint,
                                                            std::optional<std::string> remembered);

}  // namespace lab::agent::discovery
