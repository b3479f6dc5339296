#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "mdns/engine.hpp"
#include "mdns/message.hpp"

namespace lab::mdns {

// A service whose SRV, TXT and at least one address are known.
struct ResolvedService {
  std::string full_name;  // presentation form, escapes included
  std::string host;       // presentation form
  std::uint16_t port = 0;
  std::vector<std::string> txt;                     // in the order published
  std::vector<boost::asio::ip::address> addresses;  // every one known so far, in the order learnt
};

// A service said goodbye (its PTR came with TTL 0).
struct ServiceRemoved {
  std::string full_name;
};

using BrowseEvent = std::variant<ResolvedService, ServiceRemoved>;

inline constexpr std::chrono::seconds kQueryGap{1};
inline constexpr int kQueries = 3;
inline constexpr int kFollowUpTries = 3;

// The browser's logic for one service type. Sends the PTR question at once,
// one second later and two seconds later; reads answers and additionals of
// every response from the mDNS port; asks for what is still missing (SRV and
// TXT of an instance, A and AAAA of its host) at most once a second, three
// times; reports a service as resolved once its SRV, TXT and an address are
// known, and again whenever new addresses arrive. IPv6 link-local addresses
// are left out: an address without its interface cannot be reached. Used
// from one thread.
class BrowserEngine final : public Engine {
 public:
  BrowserEngine(Name service_type, std::uint16_t mdns_port, TimePoint start);

  void on_datagram(std::span<const std::uint8_t> bytes, const Peer& from, TimePoint now) override;
  void on_time(TimePoint now) override;
  std::optional<TimePoint> next_wakeup() const override;
  std::vector<Outgoing> take_outgoing() override;
  // The events since the last call, oldest first.
  std::vector<BrowseEvent> take_events();

 private:
  struct Instance {
    Name name;
    bool reported = false;
    std::size_t reported_addresses = 0;
    int follow_ups = 0;
    std::optional<TimePoint> last_follow_up;
  };

  void apply(const Record& record);
  void check_instances(TimePoint now);

  Name service_type_;
  std::uint16_t mdns_port_;
  int queries_sent_ = 0;
  TimePoint next_query_;
  std::map<std::string, Instance> instances_;                               // by lower-cased full name
  std::map<std::string, SrvData> srv_;                                      // by lower-cased owner name
  std::map<std::string, TxtData> txt_;                                      // by lower-cased owner name
  std::map<std::string, std::vector<boost::asio::ip::address>> addresses_;  // by lower-cased host name
  std::vector<Outgoing> outgoing_;
  std::vector<BrowseEvent> events_;
};

}  // namespace lab::mdns
