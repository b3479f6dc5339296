/*
 * Picks the interfaces and addresses for mDNS and drives an `Engine` from one thread over one IPv4
 * UDP socket. Received datagrams, timer expiries and posted steps all run as handlers on that
 * thread, call the engine, and then go through `after`, which sends the queued datagrams and
 * either sets the next timer or closes the socket. Other threads reach the engine and socket only
 * by posting. Closing leaves the io_context without work, so its loop returns and the thread ends.
 */
#include "mdns/internal/station.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <exception>
#include <future>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/log.hpp"
#include "platform/network.hpp"

namespace lab::mdns {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;
using ip::udp;

namespace {
const log::Logger kLog{"lab_mdns"};
}  // namespace

// With both lists given, the system is not asked. Otherwise its interfaces are walked to fill
// whichever list is missing; explicit addresses are kept as they are.
Result<InterfacePlan> plan_interfaces(const Options& options) {
  InterfacePlan plan;
  const bool explicit_addresses = options.addresses.has_value();
  if (explicit_addresses) plan.addresses = *options.addresses;
  if (options.interfaces && explicit_addresses) {
    plan.interfaces = *options.interfaces;
  } else {
    LAB_TRY(auto system, platform::list_network_interfaces(), "look for network interfaces for mDNS");
    for (const auto& interface : system) {
      std::optional<ip::address_v4> first_v4;
      for (const auto& address : interface.addresses)
        if (address.is_v4() && !first_v4) first_v4 = address.to_v4();
      // The socket is IPv4 only, so an interface without an IPv4 address is passed over, its IPv6
      // addresses included.
      if (!first_v4) continue;
      if (options.interfaces) {
        // A wanted address selects the interface that holds it; one that no interface holds adds
        // nothing to the plan.
        const auto chosen = std::ranges::find_if(*options.interfaces, [&](const ip::address_v4& wanted) {
          return std::ranges::find(interface.addresses, ip::address(wanted)) != interface.addresses.end();
        });
        if (chosen == options.interfaces->end()) continue;
        plan.interfaces.push_back(*chosen);
      } else {
        // These conditions apply to automatic choice only. An interface named by the caller is
        // used even if it is the loopback.
        if (!interface.up || !interface.multicast || interface.loopback) continue;
        plan.interfaces.push_back(*first_v4);
      }
      if (explicit_addresses) continue;
      for (const auto& address : interface.addresses) {
        // A link-local IPv6 address means something only together with an interface, which an AAAA
        // record cannot carry.
        if (address.is_v6() && address.to_v6().is_link_local()) continue;
        plan.addresses.push_back(address);
      }
    }
  }
  // Repeats are removed in order: a second join of the same group on the same interface would fail
  // and make `open` fail, and each multicast would go out twice.
  std::vector<ip::address_v4> unique;
  for (const auto& address : plan.interfaces)
    if (std::ranges::find(unique, address) == unique.end()) unique.push_back(address);
  plan.interfaces = std::move(unique);
  if (plan.interfaces.empty()) return fail(Errc::not_found, "no network interface to use for mDNS");
  return plan;
}

}  // namespace lab::mdns

namespace lab::mdns::detail {

struct Station::Impl {
  // Declared before the socket and the timer, which refer to it and so must be destroyed first.
  asio::io_context io{1};
  udp::socket socket{io};
  asio::steady_timer timer{io};
  std::unique_ptr<Engine> engine;
  std::function<void()> after_step;
  std::vector<ip::address_v4> interfaces;
  udp::endpoint group;
  std::array<std::uint8_t, 9000> buffer{};
  udp::endpoint sender;
  std::promise<void> stopped;
  std::shared_future<void> stopped_future = stopped.get_future().share();
  std::thread thread;
  bool closed = false;  // thread-confined

  static TimePoint now() { return std::chrono::steady_clock::now(); }

  // One receive is outstanding at a time, since `buffer` and `sender` are shared by all of them.
  // The next starts only after the engine has handled the current datagram.
  void receive() {
    socket.async_receive_from(asio::buffer(buffer), sender, [this](boost::system::error_code ec, std::size_t size) {
      // The `closed` test is needed besides the error code: a receive that completed before the
      // close still arrives here without an error. Returning without a new receive lets the loop
      // run out of work.
      if (closed || ec == asio::error::operation_aborted) return;
      // Other errors of a UDP socket (an ICMP answer to an earlier send)
      // concern one datagram only.
      if (!ec) {
        engine->on_datagram(std::span(buffer.data(), size), Peer{sender.address(), sender.port()}, now());
        after(false);
      }
      receive();
    });
  }

  void schedule() {
    const auto next = engine->next_wakeup();
    if (!next) {
      timer.cancel();
      return;
    }
    // Setting the expiry cancels the earlier wait, whose handler then gets an error and returns,
    // so repeated calls do not pile up timers. A time already past fires at once.
    timer.expires_at(*next);
    timer.async_wait([this](boost::system::error_code ec) {
      if (ec || closed) return;
      engine->on_time(now());
      after(false);
    });
  }

  // Sends in queue order. A failed send is logged and the remaining datagrams and interfaces still
  // get their turn.
  void flush() {
    for (auto& datagram : engine->take_outgoing()) {
      boost::system::error_code ec;
      if (datagram.to) {
        socket.send_to(asio::buffer(datagram.bytes), udp::endpoint(datagram.to->address, datagram.to->port), 0, ec);
        if (ec) kLog.debug("mDNS datagram to {} not sent: {}", datagram.to->address.to_string(), ec.message());
        continue;
      }
      for (const auto& interface : interfaces) {
        // One socket serves all interfaces, so the outgoing one is chosen before each send. If
        // that fails the send is skipped, as it would leave by the interface set before.
        socket.set_option(ip::multicast::outbound_interface(interface), ec);
        if (!ec) socket.send_to(asio::buffer(datagram.bytes), group, 0, ec);
        if (ec) kLog.debug("mDNS datagram on {} not sent: {}", interface.to_string(), ec.message());
      }
    }
  }

  void after(bool stop) {
    // Flushing comes first so that goodbyes queued by a final step leave before `shut` closes the
    // socket.
    flush();
    if (after_step) after_step();
    if (stop) {
      shut();
    } else {
      schedule();
    }
  }

  // Must run on the station's thread. Cancelling the timer and closing the socket ends both
  // pending operations.
  void shut() {
    closed = true;
    timer.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
  }

  Result<> open(const Options& options) {
    boost::system::error_code ec;
    // Reads `ec` by reference, so it has to be called before anything overwrites the error.
    const auto failed = [&](std::string_view doing) {
      return fail(Errc::io, fmt::format("could not {} for mDNS: {}", doing, ec.message()));
    };
    socket.open(udp::v4(), ec);
    if (ec) return failed("open a UDP socket");
    // Both reuse options must precede the bind; they let other mDNS programs on the computer hold
    // the same port.
    socket.set_option(udp::socket::reuse_address(true), ec);
    if (ec) return failed("set address reuse");
    int one = 1;
    if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) {
      // `errno` is copied into `ec` because `failed` takes its text from there.
      ec.assign(errno, boost::system::system_category());
      return failed("set port reuse");
    }
    // Only the groups this socket joined, not every group of the computer.
    int zero = 0;
    ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
    socket.bind(udp::endpoint(ip::address_v4::any(), options.port), ec);
    if (ec) return failed(fmt::format("bind port {}", options.port));
    for (const auto& interface : interfaces) {
      socket.set_option(ip::multicast::join_group(options.group, interface), ec);
      if (ec) return failed(fmt::format("join {} on {}", options.group.to_string(), interface.to_string()));
    }
    socket.set_option(ip::multicast::hops(255), ec);
    if (ec) return failed("set the multicast hop limit");
    // Lets programs on this same computer receive the multicasts too.
    socket.set_option(ip::multicast::enable_loopback(true), ec);
    if (ec) return failed("enable multicast loopback");
    group = udp::endpoint(options.group, options.port);
    return {};
  }
};

Station::Station(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Station>> Station::start(const Options& options, const InterfacePlan& plan,
                                                std::unique_ptr<Engine> engine, std::function<void()> after_step) {
  auto impl = std::make_unique<Impl>();
  impl->engine = std::move(engine);
  impl->after_step = std::move(after_step);
  impl->interfaces = plan.interfaces;
  // Opened before the thread exists, so a failure returns to the caller with nothing to stop.
  LAB_CHECK(impl->open(options));
  // The handlers and the thread keep this plain pointer; it stays valid because the destructor
  // joins the thread before `impl_` goes.
  Impl* raw = impl.get();
  // The engine's first wake-up is due at once; the thread starts with it.
  asio::post(raw->io, [raw] {
    raw->receive();
    raw->engine->on_time(Impl::now());
    raw->after(false);
  });
  raw->thread = std::thread([raw] {
    try {
      raw->io.run();
    } catch (const std::exception& e) {
      kLog.error("the mDNS thread stopped: {}", e.what());
    }
    // Set after an exception as well, so `wait_stopped` does not wait for a thread that has ended.
    raw->stopped.set_value();
  });
  return std::unique_ptr<Station>(new Station(std::move(impl)));
}

// Callable from other threads. Steps run in the order posted, and those that come up after closing
// are dropped without a call. With `stop_after`, what the step queued is still sent before the
// socket closes.
void Station::post(Step step, bool stop_after) {
  Impl* raw = impl_.get();
  asio::post(raw->io, [raw, step = std::move(step), stop_after] {
    if (raw->closed) return;
    step(*raw->engine, Impl::now());
    raw->after(stop_after);
  });
}

// Steps posted earlier still run first. This does not ask the engine for goodbyes; a step has to
// do that.
void Station::close() {
  Impl* raw = impl_.get();
  asio::post(raw->io, [raw] {
    if (!raw->closed) raw->shut();
  });
}

// The shared future stays ready, so this can be asked repeatedly; a limit of 0 only polls.
bool Station::wait_stopped(std::chrono::milliseconds limit) {
  return impl_->stopped_future.wait_for(limit) == std::future_status::ready;
}

// Must not run on the station's own thread, which cannot join itself.
Station::~Station() {
  close();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace lab::mdns::detail
