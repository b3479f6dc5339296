#pragma once

// Network namespaces for tests that open mDNS sockets. Each namespace is
// made by a thread of its own with unshare(), so it has no name anywhere and
// goes away with its thread: nothing of it outlives the test, even when the
// test is killed. Every socket and every process started on that thread
// (`run`) lives inside it.

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"

namespace lab::mdns::testing {

// Why namespace tests cannot run here (not root, unshare refused, no `ip`
// command when `need_ip`), or none when they can.
std::optional<std::string> namespaces_missing(bool need_ip);

// True when CI=true is set: a namespace suite must not skip there.
bool running_in_ci();

// True when the calling thread is in a network namespace other than the
// process's own (its main thread's) and other than process 1's, the
// machine's own, when that one can be read (a sandbox may hide it).
bool in_private_namespace();

// A network namespace with its loopback interface up, held by one thread.
class NetNamespace {
 public:
  // Fails when the namespace cannot be made or is not a new one.
  [[nodiscard]] static Result<std::unique_ptr<NetNamespace>> create();

  // Runs `task` on the namespace's thread and waits for it.
  void run(const std::function<void()>& task);
  // Runs /usr/sbin/ip (or wherever it is) with `args` inside the namespace;
  // fails with its output when it exits with another status than 0.
  [[nodiscard]] Result<> ip(const std::vector<std::string>& args);
  // The namespace thread's id, for "ip link set ... netns <id>".
  pid_t thread_id() const noexcept { return tid_; }

  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

 private:
  NetNamespace() = default;
  void loop();

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool ending_ = false;
  bool started_ = false;
  std::optional<std::string> start_error_;
  pid_t tid_ = 0;
};

// Joins two namespaces with a veth pair; each end is named "eth0", is up and
// gets its address (with its prefix length, "10.88.0.1/24").
[[nodiscard]] Result<> link_pair(NetNamespace& a, const std::string& a_address, NetNamespace& b,
                                 const std::string& b_address);

// Makes the bridge "br0" in `bridge` (no spanning tree, no snooping).
[[nodiscard]] Result<> make_bridge(NetNamespace& bridge);

// Joins `member` to the bridge of `bridge` by a veth pair: the member's end
// is "eth0", up, with each of `addresses` ("10.77.0.2/24", "fd00::2/64"; IPv6
// ones without duplicate detection); the bridge's end is "port<number>".
[[nodiscard]] Result<> join_bridge(NetNamespace& bridge, NetNamespace& member, int number,
                                   const std::vector<std::string>& addresses);

// The path of the `ip` program, or none.
std::optional<std::string> ip_program();

}  // namespace lab::mdns::testing

// In a namespace test: skips (or, under CI, fails) with what is missing.
#define LAB_REQUIRE_NAMESPACES(need_ip)                                                                    \
  do {                                                                                                     \
    if (auto lab_missing = ::lab::mdns::testing::namespaces_missing(need_ip)) {                            \
      if (::lab::mdns::testing::running_in_ci()) FAIL() << "namespaces needed under CI: " << *lab_missing; \
      GTEST_SKIP() << "network namespaces unavailable: " << *lab_missing;                                  \
    }                                                                                                      \
  } while (false)
