#include "hub/watches/lab_watches.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/ip_address.hpp"
#include "base/log.hpp"
#include "hub/pcs/device_records.hpp"
#include "hub/shares/share_deadlines.hpp"
#include "hub/store/audit.hpp"

namespace lab::hub::watches {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
const log::Logger kLog{"lab_hub"};

std::uint64_t elapsed(std::uint64_t now, std::uint64_t then) {
  return now > then ? now - then : 0;
}

// The next tick after one taken at `taken`: the first multiple of the
// period after it, counted from the start.
Clock::SteadyPoint next_due(Clock::SteadyPoint start, Clock::SteadyPoint taken, std::chrono::milliseconds every) {
  if (every <= std::chrono::milliseconds::zero()) every = std::chrono::milliseconds(1);
  if (taken < start) return start + every;
  return start + ((taken - start) / every + 1) * every;
}

bool cancelled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

std::vector<std::string> mark_silent(core::Devices& devices, core::EventBroadcast& events, std::uint64_t now,
                                     std::chrono::milliseconds silent_after) {
  const auto after = static_cast<std::uint64_t>(silent_after.count());
  const std::uint64_t cutoff = now > after ? now - after : 0;
  std::vector<protocol::DeviceView> silent;
  devices.write([&](core::DeviceTable& table) {
    for (auto& [id, record] : table) {
      auto& view = record.pc_view;
      if (view.presence != protocol::Presence::online || view.last_seen >= cutoff) continue;
      view.presence = protocol::Presence::offline;
      silent.push_back(view);
    }
  });
  std::vector<std::string> ids;
  for (auto& view : silent) {
    kLog.info("PC went silent device={}", view.id);
    ids.push_back(view.id);
    pcs::notify_consoles(events, protocol::ev::Device{.device = std::move(view)});
  }
  return ids;
}

void silence_tick(const SilenceParts& parts, SilenceWatch& watch, std::uint64_t now) {
  (void)mark_silent(parts.classes.watch.devices, parts.classes.watch.events, now, parts.silent_after);
  // Settled shares forgotten after a day; stalled uploads and deliveries
  // timed out.
  shares::tidy_shares(parts.shares, now);
  (void)classes::end_class_if_over(parts.classes, now);
  if (elapsed(now, watch.last_prune) > kAuditPruneEveryMs) {
    (void)store::prune_audit(parts.classes.store, parts.audit_retention_days, now);
    watch.last_prune = now;
  }
}

std::vector<ProbeTarget> probe_targets(const core::Devices& devices, bool probe_loopback) {
  return devices.read([&](const core::DeviceTable& table) {
    std::vector<ProbeTarget> targets;
    for (const auto& [id, record] : table) {
      if (record.pc_view.presence == protocol::Presence::online || !record.last_peer_addr) continue;
      const IpAddress& address = *record.last_peer_addr;
      if (!probe_loopback && is_loopback(address)) continue;
      targets.push_back({.device_id = id, .address = address.to_string()});
    }
    return targets;
  });
}

std::optional<protocol::DeviceView> device_watch_entry(core::DeviceTable& devices, const std::string& device_id,
                                                       bool on) {
  core::DeviceRecord* record = pcs::find_device(devices, device_id);
  if (!record) return std::nullopt;
  auto& view = record->pc_view;
  if (view.presence == protocol::Presence::offline && on) {
    view.presence = protocol::Presence::missing;
  } else if (view.presence == protocol::Presence::missing && !on) {
    view.presence = protocol::Presence::offline;
  } else {
    return std::nullopt;
  }
  return view;
}

std::vector<protocol::DeviceView> apply_probes(core::Devices& devices, core::EventBroadcast& events,
                                               const std::vector<std::pair<std::string, bool>>& results) {
  std::vector<protocol::DeviceView> changed;
  devices.write([&](core::DeviceTable& table) {
    for (const auto& [id, on] : results) {
      if (auto view = device_watch_entry(table, id, on)) changed.push_back(std::move(*view));
    }
  });
  for (const auto& view : changed) {
    if (view.presence == protocol::Presence::missing)
      kLog.warn("PC is on but its agent is silent device={} host={}", view.id, view.hostname);
    pcs::notify_consoles(events, protocol::ev::Device{.device = view});
  }
  return changed;
}

asio::awaitable<bool> probe_pc_tcp(std::string address, std::chrono::milliseconds timeout) {
  boost::system::error_code bad;
  const auto ip = asio::ip::make_address(address, bad);
  if (bad) co_return false;
  const auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(executor);
  asio::steady_timer timer(executor, timeout);
  auto connecting = socket.async_connect(asio::ip::tcp::endpoint(ip, kProbePort), asio::as_tuple(asio::use_awaitable));
  auto waiting = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto outcome = co_await (std::move(connecting) || std::move(waiting));
  if (outcome.index() == 1) co_return false;
  auto [error] = std::get<0>(outcome);
  boost::system::error_code ignored;
  socket.close(ignored);
  // A reset is a PC that is on with nothing listening on the port.
  co_return !error || error == asio::error::connection_refused;
}

Prober tcp_prober() {
  return [](std::string address) { return probe_pc_tcp(std::move(address), kProbeTimeout); };
}

asio::awaitable<void> device_watch_tick(DeviceWatchParts parts, Prober prober) {
  const auto targets = probe_targets(parts.devices, parts.probe_loopback);
  if (targets.empty()) co_return;
  const auto executor = co_await asio::this_coro::executor;
  using Probe = decltype(asio::co_spawn(executor, prober(std::string()), asio::deferred));
  std::vector<Probe> probes;
  probes.reserve(targets.size());
  for (const auto& target : targets) probes.push_back(asio::co_spawn(executor, prober(target.address), asio::deferred));
  auto probing = asio::experimental::make_parallel_group(std::move(probes))
                     .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  auto [order, failures, answers] = co_await std::move(probing);
  // A watch being stopped cut the probes short: their answers mean nothing.
  if (cancelled(co_await asio::this_coro::cancellation_state)) co_return;
  std::vector<std::pair<std::string, bool>> results;
  results.reserve(targets.size());
  for (std::size_t k = 0; k < targets.size(); ++k)
    results.emplace_back(targets[k].device_id, !failures[k] && answers[k]);
  (void)apply_probes(parts.devices, parts.events, results);
}

namespace {

// Runs `tick` (a function giving an awaitable) at once and then every
// `every` on the steady clock, until the task is cancelled.
template <class Tick>
asio::awaitable<Result<>> every_interval(const Clock& clock, std::chrono::milliseconds every, Tick tick) {
  co_await asio::this_coro::throw_if_cancelled(false);
  const auto start = clock.steady();
  auto due = start;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return Result<>{};
    const auto now = clock.steady();
    if (now >= due) {
      auto ticking = tick();
      co_await std::move(ticking);
      due = next_due(start, now, every);
      continue;
    }
    timer.expires_after(due - now);
    auto waiting = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(waiting);
  }
}

}  // namespace

asio::awaitable<Result<>> silence_and_class_watch(Kept<SilenceParts> kept, std::chrono::milliseconds every,
                                                  std::shared_ptr<BlockingPool> pool) {
  const SilenceParts& parts = *kept;
  const Clock& clock = parts.classes.clock;
  SilenceWatch watch{.last_prune = clock.wall_ms()};
  auto running = every_interval(clock, every,
                                [&] { return blocking(*pool, [&] { silence_tick(parts, watch, clock.wall_ms()); }); });
  co_return co_await std::move(running);
}

asio::awaitable<Result<>> device_watch(Kept<DeviceWatchParts> kept, std::chrono::milliseconds interval, Prober prober) {
  auto running = every_interval(kept->clock, interval, [&] { return device_watch_tick(*kept, prober); });
  co_return co_await std::move(running);
}

}  // namespace lab::hub::watches
