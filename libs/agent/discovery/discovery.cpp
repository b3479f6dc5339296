/*
 * Browses mDNS for hub announcements, merges the answers into one entry per full service name, and
 * tries TCP connections to learn which address of a hub can be reached. look_for_hubs feeds each
 * resolved answer to a HubTable, which reads the name and TXT strings on the first answer and
 * keeps the endpoints unique and ordered by address class. probe_hub_addresses runs its probes
 * side by side and gathers them through one shared channel, yet it picks by list position, not by
 * speed.
 */
#include "agent/discovery/discovery.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "base/socket_address.hpp"
#include "base/text.hpp"
#include "mdns/browser.hpp"

namespace lab::agent::discovery {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;
using ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

const log::Logger kDiscoverLog{"lab_agent::discover"};

// Builds the result in one pass, so text just put in is not searched again: four backslashes
// become two, not one. `from` must not be empty, or the search would stay at the same place for
// ever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size()) {
    out.append(text, at, found - at);
    out += to;
  }
  out.append(text, at);
  text = std::move(out);
}

}  // namespace

std::string instance_name(std::string_view full_name) {
  // The type is cut with its own last dot, which leaves the dot that joined it to the instance;
  // the loop below takes that one off.
  if (full_name.ends_with(kHubServiceType)) full_name.remove_suffix(kHubServiceType.size());
  while (full_name.ends_with('.')) full_name.remove_suffix(1);
  std::string text(full_name);
  // Three backslashes and a dot: this step turns the last backslash and the dot into ".", the next
  // turns the two left into one, giving one backslash and a dot.
  replace_all(text, "\\.", ".");
  replace_all(text, "\\\\", "\\");
  return text;
}

std::optional<std::string> txt_value(const std::vector<std::string>& txt, std::string_view key) {
  for (const auto& entry : txt) {
    const auto equals = entry.find('=');
    // Without "=", `equals` is npos and substr gives the whole string, so a bare "flag" is
    // compared as a key too.
    const std::string_view name = std::string_view(entry).substr(0, equals);
    if (!text::equal_ascii_case(name, key)) continue;
    if (equals == std::string::npos) return std::string();
    // Only the first "=" splits: "ca==" has the value "=".
    return entry.substr(equals + 1);
  }
  return std::nullopt;
}

std::optional<std::uint16_t> txt_version(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Ends a second sign, a space or a point, and also a lone "+", which is empty by now.
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint16_t version = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
  // Digits alone can still be too large: 65536 does not fit 16 bits and from_chars reports it,
  // while "007" gives 7.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return version;
}

int address_class(const ip::address& address) {
  // Covers ::1 as well, so IPv6 loopback sorts ahead of 127.0.0.1.
  if (address.is_v6()) return 2;
  const auto bytes = address.to_v4().to_bytes();
  // A /12 fixes the upper four bits of the second byte: 31 & 0xF0 is 16 and matches, 32 & 0xF0 is
  // 32 and does not.
  if (bytes[0] == 10 || (bytes[0] == 172 && (bytes[1] & 0xF0) == 16) || (bytes[0] == 192 && bytes[1] == 168)) return 0;
  if (bytes[0] == 127 || (bytes[0] == 169 && bytes[1] == 254)) return 3;
  return 1;
}

void sort_by_address_class(std::vector<tcp::endpoint>& addresses) {
  std::ranges::stable_sort(addresses, {}, [](const tcp::endpoint& e) { return address_class(e.address()); });
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  return SocketAddress{.host = endpoint.address().to_string(), .port = endpoint.port()}.to_string();
}

std::string endpoints_text(const std::vector<tcp::endpoint>& endpoints) {
  std::string text;
  for (const auto& endpoint : endpoints) {
    if (!text.empty()) text += ", ";
    text += endpoint_text(endpoint);
  }
  return text;
}

const DiscoveredHub& HubTable::add(const mdns::ResolvedService& answer) {
  auto found = std::ranges::find(hubs_, answer.full_name, &std::pair<std::string, DiscoveredHub>::first);
  if (found == hubs_.end()) {
    DiscoveredHub hub{.instance = instance_name(answer.full_name),
                      .lab = txt_value(answer.txt, "lab").value_or(""),
                      .ca = txt_value(answer.txt, "ca").value_or(""),
                      .version = txt_version(txt_value(answer.txt, "v"))};
    // Lowered once here, so that lan_search can compare it byte by byte with the fingerprint.
    hub.ca = text::ascii_lower(hub.ca);
    hubs_.emplace_back(answer.full_name, std::move(hub));
    // emplace_back may move the storage, so the iterator is taken afresh; references from earlier
    // calls end here for the same reason.
    found = std::prev(hubs_.end());
  }
  DiscoveredHub& hub = found->second;
  for (const auto& address : answer.addresses) {
    // Equality covers the port too: the same address announced with another port is a second
    // endpoint.
    const tcp::endpoint endpoint(address, answer.port);
    if (std::ranges::find(hub.addresses, endpoint) == hub.addresses.end()) hub.addresses.push_back(endpoint);
  }
  sort_by_address_class(hub.addresses);
  return hub;
}

std::vector<DiscoveredHub> HubTable::result() const {
  std::vector<DiscoveredHub> hubs;
  // A hub without an address stays in the table, and shows up once a later answer brings one.
  for (const auto& [name, hub] : hubs_)
    if (!hub.addresses.empty()) hubs.push_back(hub);
  std::ranges::stable_sort(hubs, {}, &DiscoveredHub::instance);
  return hubs;
}

asio::awaitable<Result<std::vector<DiscoveredHub>>> look_for_hubs(std::chrono::milliseconds listening,
                                                                  mdns::Options options) {
  const auto executor = co_await asio::this_coro::executor;
  auto browser = mdns::Browser::start(executor, kHubServiceType, options);
  if (!browser) co_return std::unexpected(std::move(browser).error());
  // One timer for the whole look-up, not restarted by an event, so many answers cannot stretch the
  // listening time.
  asio::steady_timer deadline(executor, listening);
  HubTable table;
  while (true) {
    // Whichever side ends first cancels the other. Index 1 is the deadline.
    auto next = co_await ((*browser)->next_event() || deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (next.index() == 1) break;
    auto event = std::get<0>(std::move(next));
    // An empty event ends the gathering before the deadline; what came so far is still returned.
    if (!event) break;
    const auto* resolved = std::get_if<mdns::ResolvedService>(&*event);
    if (resolved == nullptr) continue;
    const DiscoveredHub& hub = table.add(*resolved);
    kDiscoverLog.debug("hub found on the LAN hub={} addrs=[{}]", hub.instance, endpoints_text(hub.addresses));
  }
  (*browser)->stop();
  co_return table.result();
}

namespace {

using ProbeChannel = asio::experimental::channel<void(boost::system::error_code, std::size_t, bool)>;

// Runs detached, so it owns its parameters and shares the channel. It must send one answer
// whatever the outcome, because the receiver counts them.
asio::awaitable<void> probe_one(std::shared_ptr<ProbeChannel> results, std::size_t index, tcp::endpoint address,
                                std::chrono::milliseconds limit) {
  const auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  asio::steady_timer timer(executor, limit);
  // The || operator takes the first side that ends without an exception. as_tuple turns a refused
  // connection into a plain value, so it ends the probe at once and not at the time-out.
  auto outcome = co_await (socket.async_connect(address, asio::as_tuple(asio::use_awaitable)) ||
                           timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  bool reached = false;
  if (outcome.index() == 0) reached = !std::get<0>(std::get<0>(outcome));
  boost::system::error_code ignored;
  socket.close(ignored);
  co_await results->async_send(boost::system::error_code{}, index, reached, asio::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<std::optional<tcp::endpoint>> probe_hub_addresses(std::vector<tcp::endpoint> addresses,
                                                                  std::chrono::milliseconds limit) {
  if (addresses.empty()) co_return std::nullopt;
  const auto executor = co_await asio::this_coro::executor;
  // Room for every answer, so no probe waits on another.
  auto results = std::make_shared<ProbeChannel>(executor, addresses.size());
  // All probes start before the first answer is awaited, so the wait is about one `limit` in
  // total, not one per address.
  for (std::size_t i = 0; i < addresses.size(); ++i)
    asio::co_spawn(executor, probe_one(results, i, addresses[i], limit), asio::detached);
  std::vector<bool> reached(addresses.size(), false);
  for (std::size_t answered = 0; answered < addresses.size(); ++answered) {
    auto [ec, index, ok] = co_await results->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    // Answers come in the order the probes end; the index puts each back in its place in the list.
    reached[index] = ok;
  }
  for (std::size_t i = 0; i < addresses.size(); ++i)
    if (reached[i]) co_return addresses[i];
  co_return std::nullopt;
}

}  // namespace lab::agent::discovery
