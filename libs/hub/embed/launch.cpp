#include "hub/embed/launch.hpp"

#include <chrono>
#include <cstdlib>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/async/blocking.hpp"
#include "base/async/session_registry.hpp"
#include "base/log.hpp"
#include "base/socket_address.hpp"
#include "base/task.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/assembly/startup.hpp"
#include "hub/embed/doors.hpp"
#include "hub/net/listeners.hpp"
#include "hub/net/report_client.hpp"
#include "hub/usage/usage_sampler.hpp"

namespace lab::hub::embed {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
const log::Logger kLog{"tutorbay_lib"};

// How long the open sessions have to end after a stop before the usage
// counts are saved without them; the program's own grace is longer.
constexpr std::chrono::milliseconds kSessionsGrace{300};

std::optional<std::filesystem::path> absolute_env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// The console door on whichever listener the console address got: plain,
// or TLS when the hub has a console TLS configuration.
asio::awaitable<Result<>> serve_console_listener(std::optional<net::TcpListener> plain,
                                                 std::optional<net::TlsListener> tls, net::ListenerPolicy policy,
                                                 std::shared_ptr<net::Door> door) {
  if (tls) co_return co_await net::serve_tls(std::move(*tls), std::move(policy), std::move(door));
  co_return co_await net::serve_plain(std::move(*plain), std::move(policy), std::move(door));
}

}  // namespace

namespace {

const log::Logger kUsageLog{"lab_hub::usage"};
const log::Logger kWatchLog{"lab_hub"};

// Runs the sampler until `abort` fires; `ended` goes with this task, which
// tells the stop that no sample runs any more.
asio::awaitable<void> run_sampler(std::shared_ptr<assembly::HubState> state, std::shared_ptr<BlockingPool> pool,
                                  usage::ReportPost post, StopSignal abort, OneShotSender<bool> ended) {
  auto parts = keep(state, state->sampler_parts());
  auto sampling = until_stopped(usage::usage_sampler(std::move(parts), std::move(pool), std::move(post)), abort);
  auto sampled = co_await std::move(sampling);
  if (!sampled) kUsageLog.error("usage sampler stopped: {}", sampled.error().describe());
  (void)ended;
}

// Runs one watch until `abort` fires; `ended` goes with this task.
asio::awaitable<void> run_watch(asio::awaitable<Result<>> watch, std::string_view name, StopSignal abort,
                                OneShotSender<bool> ended) {
  auto watching = until_stopped(std::move(watch), abort);
  auto watched = co_await std::move(watching);
  if (!watched) kWatchLog.error("{} stopped: {}", name, watched.error().describe());
  (void)ended;
}

}  // namespace

BackgroundTasks BackgroundTasks::start(const std::shared_ptr<assembly::HubState>& state,
                                       std::shared_ptr<BlockingPool> pool, const asio::any_io_executor& executor,
                                       usage::ReportPost post, std::optional<watches::Prober> prober) {
  BackgroundTasks tasks;
  tasks.state_ = state;
  tasks.pool_ = pool;
  tasks.abort_sampler_.emplace(executor);
  auto [ended, ended_receiver] = make_one_shot<bool>(executor);
  tasks.sampler_ended_.emplace(std::move(ended_receiver));
  asio::co_spawn(executor,
                 run_sampler(state, std::move(pool), std::move(post), *tasks.abort_sampler_, std::move(ended)),
                 LogTaskFailure{kUsageLog, "usage sampler"});

  tasks.abort_watches_.emplace(executor);
  auto [silence_ended, silence_receiver] = make_one_shot<bool>(executor);
  tasks.watches_ended_.push_back(std::move(silence_receiver));
  asio::co_spawn(executor,
                 run_watch(watches::silence_and_class_watch(keep(state, state->silence_parts()),
                                                            state->config.silence_check_every, tasks.pool_),
                           "silence and class watch", *tasks.abort_watches_, std::move(silence_ended)),
                 LogTaskFailure{kWatchLog, "silence and class watch"});
  if (auto every = state->config.probe_every) {
    auto [device_ended, device_receiver] = make_one_shot<bool>(executor);
    tasks.watches_ended_.push_back(std::move(device_receiver));
    asio::co_spawn(executor,
                   run_watch(watches::device_watch(keep(state, state->device_watch_parts()), *every,
                                                   prober ? *prober : watches::tcp_prober()),
                             "device watch", *tasks.abort_watches_, std::move(device_ended)),
                   LogTaskFailure{kWatchLog, "device watch"});
  }
  return tasks;
}

asio::awaitable<void> BackgroundTasks::stop() {
  if (!state_) co_return;
  if (abort_sampler_) abort_sampler_->fire();
  if (abort_watches_) abort_watches_->fire();
  for (auto& ended : watches_ended_) {
    auto ending = ended.wait();
    co_await std::move(ending);
  }
  if (sampler_ended_) {
    auto ending = sampler_ended_->wait();
    co_await std::move(ending);
  }
  // The counts of the minutes since the last save are kept.
  auto flushing = blocking(*pool_, [state = state_] { core::flush_usage(state->usage); });
  co_await std::move(flushing);
  state_.reset();
}

usage::ReportPost https_report_post(std::chrono::milliseconds timeout) {
  return [timeout](usage::ReportRequest request) {
    return net::https_post(net::HttpsPost{.url = std::move(request.url),
                                          .headers = std::move(request.headers),
                                          .body = std::move(request.body),
                                          .timeout = timeout});
  };
}

std::optional<std::filesystem::path> program_data_dir() {
  if (auto xdg = absolute_env_path("XDG_DATA_HOME")) return *xdg / "org.ploven.roomkeep";
  if (auto home = absolute_env_path("HOME")) return *home / ".local" / "share" / "org.ploven.roomkeep";
  return std::nullopt;
}

namespace {

// The listener's bound address, read back from its text ("0.0.0.0:7401",
// "[::]:7401").
std::optional<asio::ip::tcp::endpoint> endpoint_of(std::string_view text) {
  const auto parts = SocketAddress::parse(text);
  if (!parts) return std::nullopt;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(parts->host, ec);
  if (ec) return std::nullopt;
  return asio::ip::tcp::endpoint(address, parts->port);
}

}  // namespace

std::optional<std::filesystem::path> hub_data_dir() {
  auto program = program_data_dir();
  if (!program) return std::nullopt;
  return *program / "hub";
}

asio::awaitable<HubEnd> run_embedded_hub(std::optional<std::filesystem::path> data_dir, core::HubEnvironment env,
                                         StopSignal stop, std::shared_ptr<BlockingPool> pool) {
  const auto executor = co_await asio::this_coro::executor;
  const std::string console_address = core::hub_bind_address(env);
  const std::string agent_address = core::agent_bind_address(env);

  // A hub that cannot bind ends the program that has nothing else to do.
  auto console_tcp = co_await net::TcpListener::bind(executor, console_address);
  if (!console_tcp) {
    kLog.error("embedded hub not started on {}: {}", console_address, console_tcp.error().describe());
    co_return HubEnd::failed;
  }
  auto agent_tcp = co_await net::TcpListener::bind(executor, agent_address);
  if (!agent_tcp) {
    kLog.error("embedded hub not started on {}: {}", agent_address, agent_tcp.error().describe());
    co_return HubEnd::failed;
  }
  kLog.info("embedded hub: console on {}, agents on {}", console_address, agent_address);
  // Reports go only over verified https; anything else turns them off.
  if (core::report_target_from(env).refused)
    kLog.warn("usage reports off: LAB_REPORT_URL is not an absolute https URL with a host");
  if (core::wake_target_from(env).refused)
    kLog.warn("LAB_WAKE_TARGET is not an IPv4 address with a port; Wake-on-LAN goes to 255.255.255.255:9");
  if (auto bound_console = console_tcp->local_address(), bound_agent = agent_tcp->local_address();
      bound_console && bound_agent) {
    kLog.info("embedded hub bound console={} agents={}", *bound_console, *bound_agent);
  }

  // Opening hub.db and making the hub's keys block: they run on the pool.
  auto starting = blocking(*pool, [config = core::launcher_config(std::move(data_dir), env)]() mutable {
    return assembly::start_hub(std::move(config));
  });
  auto started = co_await std::move(starting);
  if (!started) {
    kLog.error("embedded hub could not open its data: {}", started.error().describe());
    co_return HubEnd::failed;
  }
  std::shared_ptr<assembly::HubState> state = std::move(*started);

  // The hub is announced on the LAN with the agent listener's address.
  if (auto bound = agent_tcp->local_address(); bound) {
    if (auto endpoint = endpoint_of(*bound)) {
      state->announcement.announce_hub(state->lab, state->trust.lab_fingerprint, *endpoint);
    }
  }
  auto background = BackgroundTasks::start(state, pool, executor, https_report_post(state->config.report_timeout));

  auto agent_listener = net::make_tls_listener(std::move(*agent_tcp), state->trust.agent_tls.get());
  if (!agent_listener) {
    kLog.error("embedded hub stopped: {}", agent_listener.error().describe());
    auto stopping = background.stop();
    co_await std::move(stopping);
    co_return HubEnd::failed;
  }
  std::optional<net::TcpListener> console_plain;
  std::optional<net::TlsListener> console_tls;
  if (state->trust.console_tls) {
    auto listener = net::make_tls_listener(std::move(*console_tcp), state->trust.console_tls->get());
    if (!listener) {
      kLog.error("embedded hub stopped: {}", listener.error().describe());
      auto stopping = background.stop();
      co_await std::move(stopping);
      co_return HubEnd::failed;
    }
    console_tls.emplace(std::move(*listener));
  } else {
    console_plain.emplace(std::move(*console_tcp));
  }

  auto sessions = std::make_shared<SessionRegistry>(executor);
  auto console_door = make_console_door(state, pool, sessions);
  auto agent_door = make_agent_door(state, pool, sessions);
  // Both listeners run in this task until both have ended. The two tasks
  // are made apart from the co_await: g++ 12 destroys temporaries of a
  // co_await expression twice.
  auto console_serving =
      until_stopped(serve_console_listener(std::move(console_plain), std::move(console_tls),
                                           console::console_listener_policy(state->config), std::move(console_door)),
                    stop);
  auto agent_serving =
      until_stopped(net::serve_tls(std::move(*agent_listener), agent_port::agent_listener_policy(), agent_door), stop);
  auto [console_end, agent_end] = co_await (std::move(console_serving) && std::move(agent_serving));

  // The open sessions end before the last counts are saved.
  sessions->cancel_all();
  auto ending = sessions->wait_until_empty(kSessionsGrace);
  if (!co_await std::move(ending)) kLog.debug("sessions still open after the stop grace open={}", sessions->size());
  // The sampler ends, then the day's counts are saved.
  auto stopping = background.stop();
  co_await std::move(stopping);
  // The goodbyes leave before the program ends.
  state->announcement.withdraw();
  state.reset();
  if (!console_end) {
    kLog.error("embedded hub stopped: {}", console_end.error().describe());
    co_return HubEnd::failed;
  }
  if (!agent_end) {
    kLog.error("embedded hub stopped: {}", agent_end.error().describe());
    co_return HubEnd::failed;
  }
  kLog.info("embedded hub stopped");
  co_return HubEnd::stopped;
}

}  // namespace lab::hub::embed
