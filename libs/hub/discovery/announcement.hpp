#pragma once

// The hub's announcement on the LAN: its agent port as a DNS-SD service over
// multicast DNS, so that student PCs find it without being told.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "base/named_lock.hpp"
#include "hub/core/lock_order.hpp"
#include "mdns/options.hpp"
#include "mdns/responder.hpp"

namespace lab::hub::core {
class Lab;
}

namespace lab::hub::discovery {

inline constexpr std::string_view kServiceType = "_ploven-lab._tcp.local.";
// An instance name is one DNS label of at most 63 bytes: the lab name takes
// at most 54 of them, " (" + 6 hex digits + ")" the other 9.
inline constexpr std::size_t kInstanceNameBytes = 54;
inline constexpr std::size_t kTxtLabBytes = 200;
// How long a stopping hub waits for its goodbyes to be sent.
inline constexpr std::chrono::milliseconds kGoodbyeWait{300};

// The longest start of `text` of at most `bytes` bytes that ends at a
// character boundary (`text` is UTF-8).
std::string_view cut_at_character(std::string_view text, std::size_t bytes);

// What the hub publishes for a lab name and lab fingerprint (64 hex digits):
// the service with its instance name, host name and TXT entries v, lab, ca.
mdns::ServiceEntry announced_service(std::string_view lab_name, std::string_view lab_fingerprint, std::uint16_t port);

// The current announcement, behind "announcement lock".
struct LanAnnouncement {
  // The address of the last successful announcement.
  std::optional<boost::asio::ip::tcp::endpoint> addr;
  // The service's full name; present exactly while the hub is announced,
  // together with the responder that serves it.
  std::optional<std::string> full_name;
  std::unique_ptr<mdns::Responder> responder;
};

// Ends an announcement if there is one: the responder is asked to unregister
// the name (a failure is logged) and to shut down; the handle and the name
// are dropped. With a `goodbye_wait`, waits up to that long for the goodbyes
// to leave.
void withdraw_announcement(LanAnnouncement& announcement,
                           std::optional<std::chrono::milliseconds> goodbye_wait = std::nullopt);

// Owns "announcement lock". Every member takes it and gives it back before
// it returns; "lab name lock" is taken inside it (to read the name).
class Announcer {
 public:
  // `options`: where the responder works (tests give a private interface).
  explicit Announcer(mdns::Options options = {}) : options_(std::move(options)) {}
  // Withdraws the announcement without waiting.
  ~Announcer();
  Announcer(const Announcer&) = delete;
  Announcer& operator=(const Announcer&) = delete;

  // Replaces the current announcement with one for `address` (the agent
  // listener's) and the lab's current name. A loopback address is not
  // announced and nothing is logged; any other, 0.0.0.0 included, is. A
  // failure is logged and leaves the hub unannounced.
  void announce_hub(const core::Lab& lab, std::string_view lab_fingerprint,
                    const boost::asio::ip::tcp::endpoint& address);

  // After a lab rename: announces again on the announced address, only when
  // the hub is announced.
  void announce_again(const core::Lab& lab, std::string_view lab_fingerprint);

  // At hub stop: withdraws and waits up to `goodbye_wait` for the goodbyes.
  void withdraw(std::chrono::milliseconds goodbye_wait = kGoodbyeWait);

  // The announced full name, none while not announced.
  std::optional<std::string> full_name();

 private:
  mdns::Options options_;
  NamedLock<LanAnnouncement> announcement_{"announcement lock", core::HubLock::announcement};
};

}  // namespace lab::hub::discovery
