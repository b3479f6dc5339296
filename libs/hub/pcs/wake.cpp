#include "hub/pcs/wake.hpp"

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/text.hpp"
#include "hub/audit/describe_targets.hpp"
#include "hub/pcs/device_records.hpp"

namespace lab::hub::pcs {

namespace asio = boost::asio;

namespace {

struct Kept {
  std::string device_id;
  MacAddress mac;
};

struct WakeTargets {
  std::vector<protocol::CommandFailure> refused;
  std::vector<Kept> kept;
};

WakeTargets wake_targets(const core::Devices& devices, const std::vector<std::string>& targets) {
  return devices.read([&](const core::DeviceTable& table) {
    WakeTargets resolved;
    const auto switched_off = [](const core::DeviceRecord& record) {
      return record.pc_view.presence != protocol::Presence::online && record.mac.has_value();
    };
    resolved.refused =
        resolve_targets(table, targets, switched_off,
                        [&](const std::string& id, const core::DeviceRecord& record) -> std::optional<std::string> {
                          if (record.pc_view.presence == protocol::Presence::online) return "PC is already on";
                          auto mac = record.mac ? parse_mac(*record.mac) : std::nullopt;
                          if (!mac) return "network card address not known yet";
                          resolved.kept.push_back({.device_id = id, .mac = *mac});
                          return std::nullopt;
                        });
    return resolved;
  });
}

}  // namespace

std::optional<MacAddress> parse_mac(std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  MacAddress mac{};
  std::size_t part = 0;
  std::size_t start = 0;
  for (std::size_t pos = 0; pos <= trimmed.size(); ++pos) {
    if (pos < trimmed.size() && trimmed[pos] != ':' && trimmed[pos] != '-') continue;
    const std::string_view digits = trimmed.substr(start, pos - start);
    if (part == mac.size() || digits.size() != 2) return std::nullopt;
    const int high = text::hex_digit_value(digits[0]);
    const int low = text::hex_digit_value(digits[1]);
    if (high < 0 || low < 0) return std::nullopt;
    mac[part++] = static_cast<std::uint8_t>(high * 16 + low);
    start = pos + 1;
  }
  if (part != mac.size()) return std::nullopt;
  return mac;
}

MagicPacket magic_packet(const MacAddress& mac) {
  MagicPacket packet{};
  for (std::size_t k = 0; k < 6; ++k) packet[k] = 0xFF;
  for (std::size_t copy = 0; copy < 16; ++copy) {
    for (std::size_t k = 0; k < mac.size(); ++k) packet[6 + copy * mac.size() + k] = mac[k];
  }
  return packet;
}

std::optional<std::string> send_magic_packet(const MagicPacket& packet, const core::WakeTarget& target) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address_v4(target.address, ec);
  if (ec) return "could not send: " + ec.message();
  asio::io_context io;
  asio::ip::udp::socket socket(io);
  socket.open(asio::ip::udp::v4(), ec);
  if (!ec) socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (!ec) socket.set_option(asio::socket_base::broadcast(true), ec);
  if (!ec) socket.send_to(asio::buffer(packet), asio::ip::udp::endpoint(address, target.port), 0, ec);
  boost::system::error_code ignored;
  socket.close(ignored);
  if (ec) return "could not send: " + ec.message();
  return std::nullopt;
}

asio::awaitable<protocol::CommandResult> wake_pcs(WakeParts parts, std::string actor, std::string request_id,
                                                  std::vector<std::string> targets) {
  const std::string targets_text = audit::describe_targets(parts.devices, targets, "All offline PCs");
  WakeTargets resolved = wake_targets(parts.devices, targets);
  protocol::CommandResult result{.request_id = std::move(request_id), .action = "wake"};
  result.sent = static_cast<std::uint32_t>(resolved.refused.size() + resolved.kept.size());
  result.failed = std::move(resolved.refused);
  auto sending = blocking(parts.pool, [&] {
    for (const auto& pc : resolved.kept) {
      if (auto error = send_magic_packet(magic_packet(pc.mac), parts.target)) {
        result.failed.push_back({.device_id = pc.device_id, .error = std::move(*error)});
      } else {
        ++result.ok;
      }
    }
  });
  co_await std::move(sending);
  auto recording = audit::record_audit(parts.pool, parts.audit, std::move(actor), "wake", targets_text, result.sent,
                                       result.ok, std::nullopt);
  co_await std::move(recording);
  co_return result;
}

}  // namespace lab::hub::pcs
