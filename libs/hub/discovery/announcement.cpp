#include "hub/discovery/announcement.hpp"

#include <utility>

#include "base/log.hpp"
#include "hub/core/lab.hpp"

namespace lab::hub::discovery {

namespace ip = boost::asio::ip;

namespace {

const log::Logger kDiscoveryLog{"lab_hub::discovery"};
const log::Logger kHubLog{"lab_hub"};

bool is_loopback(const ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.to_v6() == ip::address_v6::loopback();
}

}  // namespace

std::string_view cut_at_character(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

mdns::ServiceEntry announced_service(std::string_view lab_name, std::string_view lab_fingerprint, std::uint16_t port) {
  const std::string short_print(lab_fingerprint.substr(0, 6));
  return {.type = std::string(kServiceType),
          .instance = std::string(cut_at_character(lab_name, kInstanceNameBytes)) + " (" + short_print + ")",
          .host = "ploven-lab-" + short_print + ".local.",
          .port = port,
          .txt = {"v=1", "lab=" + std::string(cut_at_character(lab_name, kTxtLabBytes)),
                  "ca=" + std::string(lab_fingerprint.substr(0, 16))}};
}

void withdraw_announcement(LanAnnouncement& announcement, std::optional<std::chrono::milliseconds> goodbye_wait) {
  if (!announcement.full_name || !announcement.responder) return;
  if (auto handed = announcement.responder->unregister(*announcement.full_name); !handed) {
    kDiscoveryLog.warn("could not withdraw the mDNS announcement: {}", handed.error().describe());
  }
  announcement.responder->shutdown();
  if (goodbye_wait) announcement.responder->wait_stopped(*goodbye_wait);
  announcement.responder.reset();
  announcement.full_name.reset();
}

Announcer::~Announcer() {
  withdraw_announcement(*announcement_.lock());
}

void Announcer::announce_hub(const core::Lab& lab, std::string_view lab_fingerprint, const ip::tcp::endpoint& address) {
  auto announcement = announcement_.lock();
  withdraw_announcement(*announcement);
  // A hub that only its own computer can reach is not announced.
  if (is_loopback(address.address())) return;
  const auto service = announced_service(lab.name(), lab_fingerprint, address.port());
  auto responder = mdns::Responder::start(options_);
  Result<std::string> full_name =
      responder ? (*responder)->register_service(service) : std::unexpected(std::move(responder).error());
  if (!full_name) {
    kHubLog.warn("could not announce the hub on the LAN ({}); PCs need --hub <address>", full_name.error().describe());
    return;
  }
  kDiscoveryLog.info("announcing the hub on the LAN (mDNS) service={} port={}", *full_name, address.port());
  announcement->addr = address;
  announcement->full_name = std::move(*full_name);
  announcement->responder = std::move(*responder);
}

void Announcer::announce_again(const core::Lab& lab, std::string_view lab_fingerprint) {
  std::optional<ip::tcp::endpoint> address;
  {
    auto announcement = announcement_.lock();
    if (announcement->full_name && announcement->addr) address = announcement->addr;
  }
  if (address) announce_hub(lab, lab_fingerprint, *address);
}

void Announcer::withdraw(std::chrono::milliseconds goodbye_wait) {
  withdraw_announcement(*announcement_.lock(), goodbye_wait);
}

std::optional<std::string> Announcer::full_name() {
  return announcement_.lock()->full_name;
}

}  // namespace lab::hub::discovery
