#pragma once

// A UDP socket on 127.0.0.1 for tests that catch what the hub sends there
// (Wake-on-LAN packets). Header-only.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lab::hub::testing {

class UdpCatcher {
 public:
  UdpCatcher() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      socklen_t length = sizeof address;
      if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) port_ = ntohs(address.sin_port);
    }
  }
  ~UdpCatcher() { ::close(fd_); }
  UdpCatcher(const UdpCatcher&) = delete;
  UdpCatcher& operator=(const UdpCatcher&) = delete;

  // 0 when the socket could not be bound.
  std::uint16_t port() const { return port_; }

  // Every datagram that arrives until none comes for `quiet_ms`.
  std::vector<std::string> caught(int quiet_ms = 300) const {
    timeval wait{.tv_sec = quiet_ms / 1000, .tv_usec = (quiet_ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::vector<std::string> packets;
    char buffer[2048];
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got < 0) return packets;
      packets.emplace_back(buffer, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

}  // namespace lab::hub::testing
