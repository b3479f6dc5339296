/*
 * Runs a whole hub inside the test process, on an io_context whose threads belong to the fixture.
 * The constructor builds the hub's state, starts the threads, then binds and serves a console
 * listener and a TLS agent listener. The threads must run first, because the test thread blocks on
 * futures that coroutines on that io_context complete. Both doors share one state, one blocking
 * pool and one session registry, and the registry is what lets teardown end open sessions before
 * the threads stop.
 */
#include "hub/testing/hub_fixture.hpp"

#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "base/async/blocking.hpp"
#include "base/async/session_registry.hpp"
#include "base/task.hpp"
#include "hub/accounts/pin_hash.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/assembly/startup.hpp"
#include "hub/core/blocking_threads.hpp"
#include "hub/embed/doors.hpp"
#include "hub/net/listeners.hpp"
#include "hub/store/users.hpp"

namespace lab::hub::testing {

namespace asio = boost::asio;

namespace {

const log::Logger kLog{"lab_hub"};

// Turns a failed bind into an empty optional, so callers learn that it failed but not why. The
// address is taken by value because the coroutine frame must own it across the suspension.
asio::awaitable<std::optional<net::TcpListener>> bind_on(asio::any_io_executor executor, std::string address) {
  auto bound = co_await net::TcpListener::bind(executor, address);
  if (!bound) co_return std::nullopt;
  co_return std::move(*bound);
}

// The parameters are values, so the coroutine frame owns the listener and shares the door for as
// long as it serves.
asio::awaitable<void> serve(net::TcpListener listener, net::ListenerPolicy policy, std::shared_ptr<net::Door> door) {
  (void)co_await net::serve_plain(std::move(listener), std::move(policy), std::move(door));
}

asio::awaitable<void> serve_agents(net::TlsListener listener, net::ListenerPolicy policy,
                                   std::shared_ptr<net::Door> door) {
  (void)co_await net::serve_tls(std::move(listener), std::move(policy), std::move(door));
}

// One hash per test binary: Argon2 with the hub's parameters is slow.
const std::string& test_pin_hash() {
  static const std::string hash = accounts::make_pin_hash(kTestPin);
  return hash;
}

}  // namespace

// Member order matters: io comes first because the work guard and the session registry are built
// from it, and it is destroyed last.
struct TestHub::Runtime {
  asio::io_context io;
  // Without the guard, io.run() would return, and its thread end, whenever no handler was pending,
  // such as before the first spawn.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::shared_ptr<assembly::HubState> state;
  std::shared_ptr<BlockingPool> pool = std::make_shared<BlockingPool>(core::kBlockingThreads);
  std::shared_ptr<SessionRegistry> sessions = std::make_shared<SessionRegistry>(io.get_executor());
  std::vector<std::thread> threads;

  // The wait below is itself a coroutine on io, so it is skipped when no thread runs, as when
  // start_hub failed in the constructor.
  ~Runtime() {
    // As the hub stops: every session is asked to end and given a moment to
    // clean up, then the runtime stops.
    if (!threads.empty()) {
      sessions->cancel_all();
      // The future is given 3 s against the coroutine's 2 s, so the coroutine's own limit normally
      // ends the wait first, while a stuck runtime still cannot hang the test here.
      auto leaving = asio::co_spawn(io, sessions->wait_until_empty(std::chrono::seconds(2)), asio::use_future);
      leaving.wait_for(std::chrono::seconds(3));
    }
    work.reset();
    // Makes run() return without draining queued handlers; what is left of them is destroyed with
    // io.
    io.stop();
    for (auto& thread : threads) thread.join();
    // Work still on the pool ends before the tasks that wait for it go with
    // the runtime.
    pool->shut_down();
  }
};

// Throws when a step fails. The destructor of TestHub does not run then, but runtime_ is already a
// complete member, so ~Runtime still joins the threads.
TestHub::TestHub(TestHubOptions options) : runtime_(std::make_unique<Runtime>()) {
  auto started = assembly::start_hub(std::move(options.config), clock_);
  if (!started) throw std::runtime_error("the test hub did not start: " + started.error().describe());
  runtime_->state = std::move(*started);
  // Zero threads is raised to one, since the get() calls below would otherwise wait forever. The
  // raw Runtime pointer stays valid because ~Runtime joins the threads.
  for (unsigned i = 0; i < std::max(1u, options.threads); ++i)
    runtime_->threads.emplace_back([runtime = runtime_.get()] { runtime->io.run(); });

  // Port 0 lets the kernel pick a free port, so hubs in parallel tests do not collide.
  const std::string address = options.console_on_any_address ? "[::]:0" : "127.0.0.1:0";
  auto listener = asio::co_spawn(runtime_->io, bind_on(runtime_->io.get_executor(), address), asio::use_future).get();
  if (!listener) throw std::runtime_error("the test hub could not bind " + address);
  // Read now, because the listener is moved into serve below.
  console_port_ = listener->local_port().value_or(0);
  console::ConsoleDoorOptions door_options;
  if (options.login_deadline) door_options.login_deadline = *options.login_deadline;
  auto door = embed::make_console_door(runtime_->state, runtime_->pool, runtime_->sessions, door_options);
  asio::co_spawn(
      runtime_->io,
      serve(std::move(*listener), console::console_listener_policy(runtime_->state->config), std::move(door)),
      LogTaskFailure{kLog, "test console listener"});

  auto agent_bound =
      asio::co_spawn(runtime_->io, bind_on(runtime_->io.get_executor(), "127.0.0.1:0"), asio::use_future).get();
  if (!agent_bound) throw std::runtime_error("the test hub could not bind its agent listener");
  agent_port_ = agent_bound->local_port().value_or(0);
  auto agent_listener = net::make_tls_listener(std::move(*agent_bound), runtime_->state->trust.agent_tls.get(), {});
  if (!agent_listener) throw std::runtime_error("the test hub could not make its agent listener");
  auto agent_door = embed::make_agent_door(runtime_->state, runtime_->pool, runtime_->sessions, options.pairing);
  asio::co_spawn(runtime_->io,
                 serve_agents(std::move(*agent_listener), agent_port::agent_listener_policy(), std::move(agent_door)),
                 LogTaskFailure{kLog, "test agent listener"});
  // Uses the CA from the hub's own state, so test identities come from the same CA.
  lab_ = std::make_unique<TestLab>(TestLab::from_ca(runtime_->state->trust.ca));
}

// Defaulted here because unique_ptr needs the complete Runtime to delete it. Runtime goes before
// clock_, which is declared earlier.
TestHub::~TestHub() = default;

assembly::HubState& TestHub::state() {
  return *runtime_->state;
}

std::shared_ptr<assembly::HubState> TestHub::shared_state() {
  return runtime_->state;
}

BlockingPool& TestHub::pool() {
  return *runtime_->pool;
}

std::size_t TestHub::open_sessions() const {
  return runtime_->sessions->size();
}

std::string TestHub::agent_address() const {
  return "127.0.0.1:" + std::to_string(agent_port_);
}

// The lab makes the identity first, then enrol records it in the store; a failure of either is
// thrown.
AgentIdentity TestHub::enrolled(const std::string& device_id, bool revoked, std::optional<std::uint64_t> issued) {
  auto identity = lab_->identity(device_id);
  if (!identity) throw std::runtime_error(identity.error().describe());
  if (auto added = enrol(runtime_->state->store, *identity, issued.value_or(clock_.wall_ms()), revoked); !added) {
    throw std::runtime_error(added.error().describe());
  }
  return std::move(*identity);
}

std::unique_ptr<ConsoleClient> TestHub::connect() {
  return ConsoleClient::connect("127.0.0.1", console_port_);
}

// Capturing by reference works because the caller blocks until the handler has run. Calling this
// from the sole runtime thread would deadlock, and an exception from `fn` would leave io.run() and
// end the process.
void TestHub::run_on_hub(const std::function<void()>& fn) {
  std::promise<void> done;
  asio::post(runtime_->io, [&] {
    fn();
    done.set_value();
  });
  done.get_future().get();
}

boost::asio::any_io_executor TestHub::executor() {
  return runtime_->io.get_executor();
}

// The creation time comes from the manual clock, so a test that needs another time sets the clock
// first.
void TestHub::add_account(const std::string& name, protocol::Role role) {
  auto inserted = store::insert_user(runtime_->state->store, name, role, test_pin_hash(), clock_.wall_ms());
  if (!inserted) throw std::runtime_error("could not add the test account: " + inserted.error().describe());
}

}  // namespace lab::hub::testing
