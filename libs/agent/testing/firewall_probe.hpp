#pragma once

// For tests that judge the real firewall by what connects: where the
// machine's nft is, a listener whose connections wait in its backlog, and a
// connection attempt with a time limit. The sockets belong to the calling
// thread's network namespace; everything here blocks.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/ip/address.hpp>

namespace lab::agent::testing {

// The machine's nft program, none when nftables is not installed.
inline std::optional<std::filesystem::path> real_nft() {
  for (const char* path : {"/usr/sbin/nft", "/sbin/nft"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return std::nullopt;
}

// The socket address of address:port (IPv4 or IPv6), and its length.
inline std::pair<sockaddr_storage, socklen_t> tcp_socket_address(const std::string& address, std::uint16_t port) {
  const auto ip = boost::asio::ip::make_address(address);
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (ip.is_v4()) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
    length = sizeof(sockaddr_in);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
    length = sizeof(sockaddr_in6);
  }
  return {storage, length};
}

// Whether a TCP connection to address:port opens within `limit`.
inline bool tcp_connects(const std::string& address, std::uint16_t port,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(300)) {
  const auto [storage, length] = tcp_socket_address(address, port);
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd waiting{.fd = fd, .events = POLLOUT, .revents = 0};
    int error = 0;
    socklen_t size = sizeof error;
    connected = ::poll(&waiting, 1, static_cast<int>(limit.count())) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  ::close(fd);
  return connected;
}

// A listening socket on address:port, or -1; the caller closes it.
inline int tcp_listen(const std::string& address, std::uint16_t port) {
  const auto [storage, length] = tcp_socket_address(address, port);
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace lab::agent::testing
