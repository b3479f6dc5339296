/*
 * Turns a look-up's hubs into a printed list, the one address to pair with, or an ordered list of
 * addresses to try. All three functions go through the look and probe functions of the HubFinder
 * they are given, and only lan_hub_finder ties these to the network. Hubs of a version other than
 * 1 are listed with a mark, but never chosen.
 */
#include "agent/discovery/hub_finder.hpp"

#include <algorithm>
#include <utility>

#include "base/log.hpp"

namespace lab::agent::discovery {

namespace asio = boost::asio;
using boost::asio::ip::tcp;

namespace {

const log::Logger kLog{"lab_agent"};

constexpr std::string_view kSearching = "Looking for lab hubs on this network...\n";

// A coroutine that owns its arguments: the lambda in lan_hub_finder only calls it, so the task
// does not depend on the lambda's captures once it has been made.
asio::awaitable<Result<std::vector<DiscoveredHub>>> real_look(std::chrono::milliseconds listening,
                                                              mdns::Options options) {
  co_return co_await look_for_hubs(listening, std::move(options));
}

asio::awaitable<std::optional<tcp::endpoint>> real_probe(std::vector<tcp::endpoint> addresses) {
  co_return co_await probe_hub_addresses(std::move(addresses));
}

}  // namespace

HubFinder lan_hub_finder(mdns::Options options) {
  return {.look = [options](std::chrono::milliseconds listening) { return real_look(listening, options); },
          .probe = [](std::vector<tcp::endpoint> addresses) { return real_probe(std::move(addresses)); }};
}

// `finder` and `out` are held by reference across the wait, so the caller must keep both alive
// until the task ends.
asio::awaitable<Result<>> list_hubs(const HubFinder& finder, const Sink& out) {
  out(kSearching);
  auto hubs = co_await finder.look(finder.find_time);
  if (!hubs) co_return std::unexpected(std::move(hubs).error().with("cannot look for hubs on this network"));
  if (hubs->empty()) {
    out("No lab hub answered on this network.\n");
    co_return Result<>{};
  }
  for (const auto& hub : *hubs) {
    std::string line = hub.instance + "  " + endpoints_text(hub.addresses);
    // A hub without a version compares unequal to 1 as well, and so gets the mark.
    if (hub.version != 1) line += "  (different version)";
    line += "\n";
    out(line);
  }
  co_return Result<>{};
}

asio::awaitable<Result<std::string>> find_hub_for_pairing(const HubFinder& finder, const Sink& out) {
  out(kSearching);
  auto hubs = co_await finder.look(finder.find_time);
  if (!hubs) co_return std::unexpected(std::move(hubs).error().with("cannot look for hubs on this network"));
  std::vector<DiscoveredHub> kept;
  for (auto& hub : *hubs)
    if (hub.version == 1) kept.push_back(std::move(hub));
  if (kept.empty()) {
    co_return fail(Errc::not_found,
                   "No lab hub found on this network. Is PLOVEN Lab open on the teacher's PC? Or give its address: "
                   "seatwarden pair <code> --hub 192.168.1.10:7401");
  }
  if (kept.size() > 1) {
    std::string text = "Several labs answered:\n";
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i > 0) text += "\n";
      // front() needs at least one address. HubTable::result() leaves out hubs without one, and
      // another look function must do the same.
      text += "  " + kept[i].instance + "  " + endpoint_text(kept[i].addresses.front());
    }
    text += "\nPick one: seatwarden pair <code> --hub <address>";
    co_return fail(Errc::refused, std::move(text));
  }
  const DiscoveredHub& hub = kept.front();
  auto reachable = co_await finder.probe(hub.addresses);
  if (!reachable) co_return fail(Errc::timeout, hub.instance + ", answered but cannot be reached from this PC");
  const std::string address = endpoint_text(*reachable);
  out("Found " + hub.instance + " at " + address + ".\n");
  co_return address;
}

asio::awaitable<std::vector<std::string>> lan_search(const HubFinder& finder, std::string lab_fingerprint,
                                                     std::optional<std::string> remembered) {
  auto hubs = co_await finder.look(finder.search_time);
  if (!hubs) {
    kLog.warn("cannot look for the hub on the LAN: {}", hubs.error().describe());
    // An empty list in place of the error lets the rest run as usual, so a remembered address is
    // still returned.
    hubs = std::vector<DiscoveredHub>{};
  }
  std::vector<std::string> candidates;
  for (const auto& hub : *hubs) {
    // The empty check is needed because every string starts with the empty one. The comparison
    // heeds case and "ca" is in lower case, so the fingerprint must be too.
    if (hub.version != 1 || hub.ca.empty() || !lab_fingerprint.starts_with(hub.ca)) continue;
    // One hub after the other: each unreachable hub can add a full probe limit to the search.
    auto reachable = co_await finder.probe(hub.addresses);
    if (reachable) candidates.push_back(endpoint_text(*reachable));
  }
  if (remembered) {
    // Erased before it is put in front, so it appears once even when the search found it too. It
    // is not probed.
    std::erase(candidates, *remembered);
    candidates.insert(candidates.begin(), *remembered);
  }
  if (candidates.empty()) {
    kLog.debug("no hub of this lab on the LAN yet");
    co_return candidates;
  }
  std::string list;
  for (const auto& candidate : candidates) list += (list.empty() ? "" : ", ") + candidate;
  kLog.info("looking for this lab's hub candidates=[{}]", list);
  co_return candidates;
}

}  // namespace lab::agent::discovery
