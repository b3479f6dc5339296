#pragma once

// The floor of a benchmark that moves bytes through a local socket: the
// same bytes through a plain Unix socket pair, one writer thread and one
// reader thread, nothing else.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace lab::bench {

// `bytes` written `copies` times and read back, in MB/s.
inline double plain_copy_mb_per_s(const std::string& bytes, int copies) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
  const auto start = std::chrono::steady_clock::now();
  std::thread writer([&] {
    for (int k = 0; k < copies; ++k) {
      std::size_t at = 0;
      while (at < bytes.size()) {
        const auto n = ::write(ends[0], bytes.data() + at, bytes.size() - at);
        if (n <= 0) std::abort();
        at += static_cast<std::size_t>(n);
      }
    }
  });
  std::vector<char> buffer(bytes.size());
  std::size_t total = 0;
  while (total < bytes.size() * static_cast<std::size_t>(copies)) {
    const auto n = ::read(ends[1], buffer.data(), buffer.size());
    if (n <= 0) std::abort();
    total += static_cast<std::size_t>(n);
  }
  writer.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(ends[0]);
  ::close(ends[1]);
  return static_cast<double>(total) / 1e6 / seconds;
}

}  // namespace lab::bench
