#include "platform/network.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace lab::platform {

namespace ip = boost::asio::ip;

namespace {

// The number of leading one bits of a netmask (its prefix length).
std::uint8_t prefix_of(const sockaddr* mask) {
  if (mask == nullptr) return 0;
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  if (mask->sa_family == AF_INET) {
    bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    size = 4;
  } else if (mask->sa_family == AF_INET6) {
    bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    size = 16;
  } else {
    return 0;
  }
  std::uint8_t length = 0;
  for (std::size_t i = 0; i < size; ++i) {
    length += static_cast<std::uint8_t>(std::countl_one(bytes[i]));
    if (bytes[i] != 0xFF) break;
  }
  return length;
}

std::optional<std::string> read_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// "02:FC:00:00:00:01" as six lower-case hex pairs; empty for any other form
// (an address of another length, such as an InfiniBand card's).
std::string mac_text(std::string_view text) {
  if (text.size() != 17) return {};
  std::string mac;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i % 3 == 2) {
      if (c != ':') return {};
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return {};
    }
    mac += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return mac;
}

// The interfaces default routes leave through: the lines of /proc/net/route
// whose destination and mask are 0 and whose flags hold RTF_UP and
// RTF_GATEWAY.
std::vector<std::string> gateway_interfaces(const std::filesystem::path& route_file) {
  std::ifstream in(route_file);
  std::vector<std::string> names;
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags_text, refcnt, use, metric, mask;
    if (!(fields >> name >> destination >> gateway >> flags_text >> refcnt >> use >> metric >> mask)) continue;
    unsigned long flags = 0;
    try {
      flags = std::stoul(flags_text, nullptr, 16);
    } catch (const std::exception&) {
      continue;
    }
    constexpr unsigned long kUpAndGateway = 0x1 | 0x2;
    if (destination == "00000000" && mask == "00000000" && (flags & kUpAndGateway) == kUpAndGateway) {
      names.push_back(name);
    }
  }
  return names;
}

}  // namespace

Result<std::vector<NetworkInterface>> list_network_interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return fail(Errc::io, std::string("could not list the network interfaces: ") + std::strerror(errno));
  }
  std::map<std::string, NetworkInterface> by_name;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    auto [it, added] = by_name.try_emplace(entry->ifa_name);
    NetworkInterface& found = it->second;
    if (added) {
      found.name = entry->ifa_name;
      found.index = ::if_nametoindex(entry->ifa_name);
    }
    found.up = found.up || (entry->ifa_flags & IFF_UP) != 0;
    found.loopback = found.loopback || (entry->ifa_flags & IFF_LOOPBACK) != 0;
    found.multicast = found.multicast || (entry->ifa_flags & IFF_MULTICAST) != 0;
    if (entry->ifa_addr == nullptr) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      std::array<unsigned char, 4> bytes{};
      std::memcpy(bytes.data(), &in->sin_addr, 4);
      found.addresses.emplace_back(ip::address_v4(bytes));
      found.prefix_lengths.push_back(prefix_of(entry->ifa_netmask));
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      std::array<unsigned char, 16> bytes{};
      std::memcpy(bytes.data(), &in6->sin6_addr, 16);
      found.addresses.emplace_back(ip::address_v6(bytes, in6->sin6_scope_id));
      found.prefix_lengths.push_back(prefix_of(entry->ifa_netmask));
    }
  }
  ::freeifaddrs(list);
  std::vector<NetworkInterface> interfaces;
  for (auto& [name, found] : by_name) interfaces.push_back(std::move(found));
  std::ranges::sort(interfaces, {}, &NetworkInterface::index);
  return interfaces;
}

std::vector<NetworkAdapter> list_network_adapters(const std::filesystem::path& root) {
  const auto net = root / "sys/class/net";
  const auto gateways = gateway_interfaces(root / "proc/net/route");
  std::vector<NetworkAdapter> adapters;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(net, error)) {
    const auto folder = entry.path();
    NetworkAdapter adapter;
    adapter.name = folder.filename().string();
    adapter.mac = mac_text(read_line(folder / "address").value_or(""));
    if (read_line(folder / "addr_len").value_or("") != "6") adapter.mac.clear();
    std::error_code missing;
    if (std::filesystem::exists(folder / "wireless", missing) ||
        std::filesystem::exists(folder / "phy80211", missing)) {
      adapter.kind = AdapterKind::wifi;
    } else if (read_line(folder / "type").value_or("") == "1") {
      adapter.kind = AdapterKind::ethernet;
    }
    adapter.up = read_line(folder / "operstate").value_or("") == "up";
    adapter.gateway = std::ranges::find(gateways, adapter.name) != gateways.end();
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

}  // namespace lab::platform
