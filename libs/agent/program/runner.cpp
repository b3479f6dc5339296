#include "agent/program/runner.hpp"

#include <optional>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/core/credentials.hpp"
#include "agent/link/run_agent.hpp"
#include "agent/pairing/pairing.hpp"
#include "agent/program/logging.hpp"
#include "agent/program/pc_side.hpp"
#include "agent/program/version.hpp"
#include "base/clock.hpp"
#include "base/log.hpp"
#include "platform/host.hpp"
#include "platform/os_name.hpp"
#include "platform/single_instance_lock.hpp"

namespace lab::agent::program {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

const log::Logger kLog{"seatwarden"};

constexpr std::string_view kReportClosing =
    "\nCopy all of this into the test sheet, or send it to the PLOVEN Lab team.\n";

asio::awaitable<Result<>> wait_forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  auto waiting = timer.async_wait(asio::use_awaitable);
  co_await std::move(waiting);
  co_return Result<>{};
}

protocol::DeviceInfo describe_pc(const AgentSettings& settings, PcSide& pc) {
  protocol::DeviceInfo device;
  device.id = settings.device_id;
  device.hostname = platform::host_name().value_or("unknown");
  device.os = platform::os_name();
  device.agent_version = std::string(agent_version());
  device.mac = pc.mac_address();
  device.hardware = pc.read_hardware_info();
  return device;
}

std::string hardware_text(const std::optional<protocol::Hardware>& hardware) {
  if (!hardware) return {};
  std::string text = hardware->maker;
  if (!hardware->model.empty()) text += (text.empty() ? "" : " ") + hardware->model;
  return text;
}

asio::awaitable<Result<>> normal_run(AgentSettings settings, protocol::DeviceInfo device, StopSignal stop,
                                     RunnerParts& parts) {
  // One agent per state folder: two with one certificate would evict each
  // other from the hub for ever.
  const auto lock_path = settings.state_dir / kLockFile;
  auto locking = blocking(parts.pool, [&]() -> Result<platform::SingleInstanceLock> {
    std::error_code ignored;
    std::filesystem::create_directories(settings.state_dir, ignored);
    return platform::SingleInstanceLock::acquire(lock_path);
  });
  auto lock = co_await std::move(locking);
  if (!lock) {
    if (lock.error().code() == Errc::already_exists) {
      co_return fail(Errc::already_exists,
                     "another seatwarden is already running with the state folder " + settings.state_dir.string());
    }
    co_return std::unexpected(std::move(lock).error());
  }

  if (!device.mac) kLog.info("no wired network card found; Wake-on-LAN will not work for this PC");

  auto waiting = not_paired_notice(parts.pool, settings.state_dir, parts.not_paired_every);
  auto stopping = stop.wait();
  auto first = co_await (std::move(waiting) || std::move(stopping));
  if (first.index() == 1) co_return Result<>{};
  auto credentials = std::move(std::get<0>(first));
  if (!credentials) co_return std::unexpected(std::move(credentials).error());

  kLog.info("paired; connecting to the lab");
  kLog.info("this PC does not take updates from the hub (not installed by a package manager, or updates = false)");

  const auto executor = co_await asio::this_coro::executor;
  core::AppEventQueue events(executor);
  auto sessions = parts.pc.new_app_sessions();
  if (settings.restart_student_app) {
    asio::co_spawn(executor, parts.pc.watch_student_app(sessions, parts.pool), CrashLog{});
  }
  asio::co_spawn(
      executor,
      start_session_pipe(parts.pc, settings.session_socket, sessions, events, settings.student_app_check, parts.pool),
      CrashLog{});
  const bool admin = parts.pc.is_admin();
  PcSide& pc = parts.pc;
  if (admin) {
    auto cleaning = blocking(parts.pool, [&pc] { pc.clean_up_lesson_leftovers(); });
    co_await std::move(cleaning);
  }

  auto control = parts.pc.new_pc_control(settings.enable_power, sessions, parts.pool);
  auto linking = parts.link(LinkStart{.settings = settings,
                                      .device = device,
                                      .credentials = std::move(*credentials),
                                      .sessions = sessions,
                                      .events = events,
                                      .control = std::move(control),
                                      .finder = parts.finder,
                                      .pool = parts.pool});
  auto stopped = stop.wait();
  auto ended = co_await (std::move(linking) || std::move(stopped));
  if (ended.index() == 0) co_return std::move(std::get<0>(ended));
  kLog.info("stopping");
  if (admin) {
    auto cleaning = blocking(parts.pool, [&pc] { pc.clean_up_lesson_leftovers(); });
    co_await std::move(cleaning);
  }
  co_return Result<>{};
}

asio::awaitable<Result<>> run_hub_link(LinkStart start) {
  discovery::HubFinder finder = start.finder;
  link::AgentContext context{
      .hub = start.settings.hub,
      .state_dir = start.settings.state_dir,
      .device = start.device,
      .heartbeat = std::chrono::duration_cast<std::chrono::milliseconds>(start.settings.heartbeat),
      .app_sessions = start.sessions,
      .pc = *start.control,
      .app_events = start.events,
      .lan_search =
          [finder](std::string fingerprint, std::optional<std::string> remembered) {
            return discovery::lan_search(finder, std::move(fingerprint), std::move(remembered));
          },
      .clock = SystemClock::instance(),
      .sleep = link::timer_sleeper(),
      .extra = link::random_extra(),
      .pool = start.pool};
  // The agent's io_context runs on more than one thread: the link and every
  // task it starts (the connection's reader, the forwarding tasks, the LAN
  // probes) share one strand, as the link's state requires.
  const auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto running = asio::co_spawn(strand, link::run_agent(context, std::move(start.credentials)), asio::use_awaitable);
  co_await std::move(running);
  co_return Result<>{};
}

}  // namespace

LinkEntry waiting_link() {
  return [](LinkStart) { return wait_forever(); };
}

LinkEntry hub_link() {
  return [](LinkStart start) { return run_hub_link(std::move(start)); };
}

asio::awaitable<Result<>> run_command(Args args, StopSignal stop, RunnerParts& parts) {
  PcSide& pc = parts.pc;
  const auto& paths = parts.paths;
  auto merging = blocking(parts.pool, [&] { return build_settings(args, paths, pc); });
  auto merged = co_await std::move(merging);
  if (!merged) co_return std::unexpected(std::move(merged).error());
  const AgentSettings settings = std::move(*merged);

  kLog.debug("looking up this PC's network card and hardware");
  auto describing = blocking(parts.pool, [&] { return describe_pc(settings, pc); });
  const protocol::DeviceInfo device = co_await std::move(describing);
  kLog.info("this PC hostname={} os={} hardware={} mac={}", device.hostname, device.os, hardware_text(device.hardware),
            device.mac.value_or(""));

  if (!args.command || args.command->kind == Subcommand::service) {
    auto running = normal_run(settings, device, std::move(stop), parts);
    co_return co_await std::move(running);
  }
  switch (args.command->kind) {
    case Subcommand::pair: {
      pairing::PairingRequest request{.hub = settings.hub,
                                      .code = args.command->code,
                                      .device = device,
                                      .state_dir = settings.state_dir,
                                      .lan = parts.finder,
                                      .out = parts.out};
      // The agent's io runs on two threads: a subcommand's connection, timers
      // and LAN probes must never run at once, so each subcommand that has
      // them runs on a strand, as the normal run's link does.
      const auto strand = asio::make_strand(co_await asio::this_coro::executor);
      auto pairing_run =
          asio::co_spawn(strand, pairing::pair_with_hub(strand, std::move(request)), asio::use_awaitable);
      co_return co_await std::move(pairing_run);
    }
    case Subcommand::find: {
      const auto strand = asio::make_strand(co_await asio::this_coro::executor);
      auto listing = asio::co_spawn(strand, discovery::list_hubs(parts.finder, parts.out), asio::use_awaitable);
      co_return co_await std::move(listing);
    }
    case Subcommand::unpair: {
      const auto state_dir = settings.state_dir;
      auto forgetting = blocking(parts.pool, [&state_dir]() -> Result<> {
        if (auto forgot = core::forget_credentials(state_dir); !forgot)
          return std::unexpected(forgot.error().to_error());
        // Already gone is as good as deleted.
        (void)core::remove_file_at(state_dir / "last-hub");
        return {};
      });
      auto forgot = co_await std::move(forgetting);
      if (!forgot) co_return forgot;
      parts.out("This PC has forgotten its lab. Pair it again with: seatwarden pair <code>\n");
      co_return Result<>{};
    }
    case Subcommand::doctor:
    case Subcommand::report: {
      const auto form = args.command->kind == Subcommand::report ? CheckForm::report : CheckForm::check;
      const auto strand = asio::make_strand(co_await asio::this_coro::executor);
      auto checking =
          asio::co_spawn(strand, pc.doctor(settings, form, parts.finder.look, parts.pool), asio::use_awaitable);
      std::string text = co_await std::move(checking);
      if (form == CheckForm::report) text += kReportClosing;
      parts.out(text);
      co_return Result<>{};
    }
    case Subcommand::secure_data:
    case Subcommand::service: co_return Result<>{};
  }
  co_return Result<>{};
}

}  // namespace lab::agent::program
