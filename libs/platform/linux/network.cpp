#include "platform/network.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>

namespace lab::platform {

namespace ip = boost::asio::ip;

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
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      std::array<unsigned char, 16> bytes{};
      std::memcpy(bytes.data(), &in6->sin6_addr, 16);
      found.addresses.emplace_back(ip::address_v6(bytes, in6->sin6_scope_id));
    }
  }
  ::freeifaddrs(list);
  std::vector<NetworkInterface> interfaces;
  for (auto& [name, found] : by_name) interfaces.push_back(std::move(found));
  std::ranges::sort(interfaces, {}, &NetworkInterface::index);
  return interfaces;
}

}  // namespace lab::platform
