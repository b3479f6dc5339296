#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "mdns/engine.hpp"
#include "mdns/message.hpp"

namespace lab::mdns {

// One DNS-SD service to publish. The addresses are the responder's own.
struct ServiceEntry {
  std::string type;      // presentation form, "_ploven-lab._tcp.local."
  std::string instance;  // the instance label as it is: dots and backslashes need no escape
  std::string host;      // presentation form, "ploven-lab-1a2b3c.local."
  std::uint16_t port = 0;
  std::vector<std::string> txt;  // "key=value" strings, published in this order
};

// A checked service: its names read, ready to publish.
struct CheckedService {
  Name full_name;  // the instance label followed by the type's labels
  Name type;
  Name host;
  std::uint16_t port = 0;
  std::vector<std::string> txt;
};

// Checks a service: the instance label 1 to 63 bytes, the type and host
// readable names, the full name at most 255 bytes, each TXT string at most
// 255 bytes. Fails with Errc::invalid_input and a text saying which.
[[nodiscard]] Result<CheckedService> check_service(const ServiceEntry& service);

inline constexpr std::uint32_t kServiceTtl = 4500;  // PTR and TXT
inline constexpr std::uint32_t kHostTtl = 120;      // SRV, A and AAAA
inline constexpr std::uint32_t kLegacyTtlCap = 10;  // answers to a query from another port
inline constexpr std::chrono::seconds kAnnounceGap{1};

// The responder's logic. Publishes PTR and TXT (4,500 s), SRV, A and AAAA
// (120 s), cache-flush on all but the PTRs, and the DNS-SD meta PTR; announces
// each service twice, one second apart; answers matching questions by
// multicast, or by unicast to the asker when the question asks for it or
// comes from another port than the mDNS one (then as a legacy answer: the
// query's id and questions, TTLs of at most 10 s, no cache-flush bits); says
// goodbye (TTL 0) to records it stops publishing. It does no probing and no
// conflict handling. Used from one thread.
class ResponderEngine final : public Engine {
 public:
  // `addresses`: the A and AAAA records of every host; `mdns_port`: the port
  // that real mDNS peers send from.
  ResponderEngine(std::vector<boost::asio::ip::address> addresses, std::uint16_t mdns_port);

  // Publishes a service and queues its first announcement. Returns its full
  // name in presentation form; a service of the same full name is replaced.
  [[nodiscard]] Result<std::string> register_service(const ServiceEntry& service, TimePoint now);
  // Stops publishing a service and queues its goodbyes. False when no
  // service has that full name.
  bool unregister(std::string_view full_name, TimePoint now);
  // Says goodbye to everything; afterwards the engine answers nothing.
  void shutdown(TimePoint now);
  bool is_shut_down() const noexcept { return shut_down_; }

  void on_datagram(std::span<const std::uint8_t> bytes, const Peer& from, TimePoint now) override;
  void on_time(TimePoint now) override;
  std::optional<TimePoint> next_wakeup() const override;
  std::vector<Outgoing> take_outgoing() override;

 private:
  struct Published {
    CheckedService service;
    int announcements_left = 0;
    TimePoint next_announcement{};
  };

  std::vector<Record> records_of(const CheckedService& service) const;
  std::vector<Record> all_records() const;
  void say_goodbye(const std::vector<Record>& before);
  void answer(const Message& query, const Peer& from);
  void announce(const Published& published);

  std::vector<boost::asio::ip::address> addresses_;
  std::uint16_t mdns_port_;
  std::map<std::string, Published> services_;  // by lower-cased full name
  std::vector<Outgoing> outgoing_;
  bool shut_down_ = false;
};

}  // namespace lab::mdns
