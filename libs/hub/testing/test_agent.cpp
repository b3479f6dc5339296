#include "hub/testing/test_agent.hpp"

#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/core/pc_key.hpp"
#include "base/files.hpp"
#include "security/fingerprint.hpp"
#include "security/pc_cert.hpp"
#include "security/pem.hpp"

namespace lab::hub::testing {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

Error security_failure(const security::SecurityError& error, std::string_view doing) {
  return std::move(Error(Errc::security, error.display()).with(doing));
}

// A certificate for `device_id` from `issuer`, presented to a hub of the
// lab whose CA is `trusted_ca_pem`.
Result<AgentIdentity> make_identity(const security::LabCa& issuer, const std::string& trusted_ca_pem,
                                    const std::string& device_id) {
  auto request = lab::agent::core::new_pc_key_and_request(device_id);
  if (!request) return std::unexpected(security_failure(request.error(), "make a test key"));
  auto cert = security::issue_pc_cert(issuer, request->csr_pem, device_id);
  if (!cert) return std::unexpected(security_failure(cert.error(), "sign a test certificate"));
  auto der = security::cert_der_from_pem(*cert);
  if (!der) return std::unexpected(security_failure(der.error(), "read a test certificate"));
  auto tls = security::agent_client_tls_config(trusted_ca_pem, *cert, request->key_pem);
  if (!tls) return std::unexpected(security_failure(tls.error(), "make a test agent's TLS configuration"));
  return AgentIdentity{.device_id = device_id,
                       .fingerprint = security::fingerprint(*der),
                       .cert_pem = std::move(*cert),
                       .key_pem = std::move(request->key_pem),
                       .tls = std::move(*tls)};
}

Result<> insert_cert(store::Database& db, const AgentIdentity& identity, std::uint64_t issued, bool revoked) {
  LAB_TRY(auto stmt,
          store::Statement::prepare(db,
                                    "INSERT OR REPLACE INTO certs (fingerprint, device_id, issued, revoked) "
                                    "VALUES (?1, ?2, ?3, ?4)"),
          "enrol a test agent");
  LAB_CHECK(stmt.bind_text(1, identity.fingerprint));
  LAB_CHECK(stmt.bind_text(2, identity.device_id));
  LAB_CHECK(stmt.bind_int64(3, static_cast<std::int64_t>(issued)));
  LAB_CHECK(stmt.bind_int64(4, revoked ? 1 : 0));
  LAB_TRY(bool row, stmt.step(), "enrol a test agent");
  (void)row;
  return {};
}

constexpr std::chrono::milliseconds kConnectLimit{15'000};

}  // namespace

Result<TestLab> TestLab::from_data_folder(const std::filesystem::path& folder) {
  auto cert = files::read_file(folder / "ca.crt");
  if (!cert) return std::unexpected(cert.error().to_error());
  auto key = files::read_file(folder / "ca.key");
  if (!key) return std::unexpected(key.error().to_error());
  auto ca = security::load_lab_ca(*cert, *key);
  if (!ca) return std::unexpected(security_failure(ca.error(), "load the lab CA"));
  return TestLab(std::move(*ca));
}

TestLab TestLab::from_ca(security::LabCa ca) {
  return TestLab(std::move(ca));
}

Result<AgentIdentity> TestLab::identity(const std::string& device_id) const {
  return make_identity(ca_, ca_.cert_pem, device_id);
}

Result<AgentIdentity> TestLab::anonymous() const {
  auto tls = security::client_tls_config(ca_.cert_pem);
  if (!tls) return std::unexpected(security_failure(tls.error(), "make a TLS configuration"));
  return AgentIdentity{.tls = std::move(*tls)};
}

Result<AgentIdentity> TestLab::foreign(const std::string& device_id) const {
  auto other = security::create_lab_ca("Another Lab");
  if (!other) return std::unexpected(security_failure(other.error(), "make another lab CA"));
  return make_identity(*other, ca_.cert_pem, device_id);
}

Result<> enrol(store::Store& store, const AgentIdentity& identity, std::uint64_t issued, bool revoked) {
  return store.with([&](store::Database& db) { return insert_cert(db, identity, issued, revoked); });
}

Result<> enrol(const std::filesystem::path& data_folder, const AgentIdentity& identity, std::uint64_t issued,
               bool revoked) {
  LAB_TRY(auto db, store::Database::open((data_folder / "hub.db").string()), "open hub.db");
  return insert_cert(db, identity, issued, revoked);
}

Result<> enrol(const std::filesystem::path& data_folder, std::span<const AgentIdentity> identities,
               std::uint64_t issued) {
  LAB_TRY(auto db, store::Database::open((data_folder / "hub.db").string()), "open hub.db");
  LAB_CHECK(db.exec("BEGIN IMMEDIATE"), "enrol test agents");
  for (const auto& identity : identities) {
    if (auto added = insert_cert(db, identity, issued, false); !added) {
      (void)db.exec("ROLLBACK");
      return added;
    }
  }
  LAB_CHECK(db.exec("COMMIT"), "enrol test agents");
  return {};
}

// --- TestAgent --------------------------------------------------------------

asio::awaitable<std::expected<TestAgent, lab::agent::link::ConnectError>> TestAgent::connect(
    asio::any_io_executor executor, std::string address, std::string path, const AgentIdentity& identity,
    Headers headers) {
  lab::agent::link::ConnectOptions options;
  options.headers = std::move(headers);
  auto connection =
      co_await lab::agent::link::connect_hub(executor, std::move(address), std::move(path), identity.tls, options);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  co_return TestAgent(std::move(*connection));
}

asio::awaitable<Result<>> TestAgent::send(const protocol::AgentMessage& message) {
  co_return co_await connection_.send_agent_message(message);
}
asio::awaitable<Result<>> TestAgent::send_text(std::string text) {
  co_return co_await connection_.send_text(std::move(text));
}
asio::awaitable<Result<>> TestAgent::send_binary(std::string bytes) {
  co_return co_await connection_.send_binary(std::move(bytes));
}
asio::awaitable<Result<>> TestAgent::ping(std::string payload) {
  co_return co_await connection_.ping(std::move(payload));
}
asio::awaitable<Result<>> TestAgent::close() {
  co_return co_await connection_.close();
}

asio::awaitable<Result<lab::agent::link::HubFrame>> TestAgent::receive(std::chrono::milliseconds within) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, within);
  // Both waits are seen to their end: a frame taken from the connection just
  // as the time ran out is given, not dropped (as `||` would drop it).
  auto reading = asio::co_spawn(executor, connection_.read(), asio::deferred);
  auto waiting = timer.async_wait(asio::deferred);
  auto group = asio::experimental::make_parallel_group(std::move(reading), std::move(waiting));
  auto both = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto [order, failure, frame, timer_error] = co_await std::move(both);
  (void)timer_error;
  if (failure) std::rethrow_exception(failure);
  if (frame) co_return std::move(frame);
  // A read that failed after the time ran out was cancelled by it.
  if (order[0] == 1) co_return fail(Errc::timeout, "nothing from the hub in time");
  co_return frame;
}

asio::awaitable<Fetched> TestAgent::fetch(std::chrono::milliseconds within) {
  Fetched fetched;
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto frame = co_await receive(std::max(left, std::chrono::milliseconds(0)));
    if (!frame) {
      fetched.error = std::move(frame.error());
      co_return fetched;
    }
    switch (frame->kind) {
      case lab::agent::link::HubFrame::Kind::binary:
        fetched.sizes.push_back(frame->data.size());
        fetched.bytes += frame->data;
        break;
      case lab::agent::link::HubFrame::Kind::close:
        fetched.close_frame = true;
        fetched.close_code = frame->close_code;
        co_return fetched;
      case lab::agent::link::HubFrame::Kind::text:
        fetched.error = Error(Errc::protocol, "a text message in a download");
        co_return fetched;
      default: break;
    }
  }
}

protocol::AgentMessage test_hello(const std::string& device_id, std::vector<std::string> features,
                                  std::uint16_t protocol_version) {
  return protocol::agent_message::Hello{.protocol = protocol_version,
                                        .device = protocol::DeviceInfo{.id = device_id,
                                                                       .hostname = "host-" + device_id,
                                                                       .os = "Linux test",
                                                                       .agent_version = "0.1.10",
                                                                       .mac = std::nullopt,
                                                                       .hardware = std::nullopt},
                                        .features = std::move(features)};
}

protocol::AgentMessage heartbeat(std::optional<std::string> user) {
  protocol::AgentState state;
  state.user = std::move(user);
  state.cpu_percent = 12.5F;
  state.mem_used_mb = 2048;
  state.mem_total_mb = 8192;
  return protocol::agent_message::State{.state = std::move(state)};
}

asio::awaitable<Result<protocol::HubMessage>> TestAgent::receive_message(std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto frame = co_await receive(std::max(left, std::chrono::milliseconds(0)));
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    if (frame->kind == lab::agent::link::HubFrame::Kind::close)
      co_return fail(Errc::closed, "the hub closed the connection");
    if (frame->kind != lab::agent::link::HubFrame::Kind::text) continue;
    co_return protocol::parse_hub_message_json(frame->data);
  }
}

asio::awaitable<Result<protocol::hub_message::Welcome>> TestAgent::say_hello(protocol::AgentMessage hello,
                                                                             std::chrono::milliseconds within) {
  auto sending = send(hello);
  LAB_CO_CHECK(co_await std::move(sending));
  auto message = co_await receive_message(within);
  if (!message) co_return std::unexpected(std::move(message.error()));
  if (auto* welcome = std::get_if<protocol::hub_message::Welcome>(&*message)) co_return std::move(*welcome);
  co_return fail(Errc::refused, protocol::write_hub_message(*message));
}

asio::awaitable<Result<protocol::Command>> TestAgent::answer_command(AckPolicy policy,
                                                                     std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto message = co_await receive_message(std::max(left, std::chrono::milliseconds(0)));
    if (!message) co_return std::unexpected(std::move(message.error()));
    auto* command = std::get_if<protocol::hub_message::Command>(&*message);
    if (!command) continue;
    if (policy.delay.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, policy.delay);
      auto waiting = timer.async_wait(asio::as_tuple(asio::use_awaitable));
      (void)co_await std::move(waiting);
    }
    if (policy.kind != AckPolicy::Kind::silence) {
      protocol::CommandAck ack{.command_id = command->command.id, .ok = policy.kind == AckPolicy::Kind::ok};
      if (policy.kind == AckPolicy::Kind::error) ack.error = policy.error;
      const protocol::AgentMessage answer = protocol::agent_message::Ack{.ack = std::move(ack)};
      auto sending = send(answer);
      LAB_CO_CHECK(co_await std::move(sending));
    }
    co_return std::move(command->command);
  }
}

asio::awaitable<Result<std::string>> TestAgent::send_renewal(const std::string& device_id) {
  auto request = lab::agent::core::new_pc_key_and_request(device_id);
  if (!request) co_return std::unexpected(security_failure(request.error(), "make a renewal request"));
  const protocol::AgentMessage renew = protocol::agent_message::Renew{.csr_pem = request->csr_pem};
  auto sending = send(renew);
  LAB_CO_CHECK(co_await std::move(sending));
  co_return std::move(request->key_pem);
}

asio::awaitable<Joined> join_hub(asio::any_io_executor executor, std::string address, const AgentIdentity& identity,
                                 std::function<bool()> keep_trying, std::mt19937& random, JoinPlan plan) {
  Joined joined;
  while (keep_trying()) {
    // Each awaitable is a named value: gcc 12 destroys temporaries inside a
    // co_await expression twice.
    auto connecting = TestAgent::connect(executor, address, std::string("/agent"), identity);
    auto connected = co_await std::move(connecting);
    if (connected) {
      auto hello = test_hello(identity.device_id);
      auto greeting = connected->say_hello(std::move(hello), plan.hello_within);
      auto welcome = co_await std::move(greeting);
      if (welcome) {
        joined.agent.emplace(std::move(*connected));
        co_return joined;
      }
    }
    ++joined.failures;
    const auto pause =
        std::uniform_int_distribution<std::int64_t>(plan.pause_low.count(), plan.pause_high.count())(random);
    asio::steady_timer timer(executor, std::chrono::milliseconds(pause));
    auto waiting = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)co_await std::move(waiting);
  }
  co_return joined;
}

asio::awaitable<std::expected<Fetched, lab::agent::link::ConnectError>> fetch_download(
    asio::any_io_executor executor, std::string address, std::string path, const AgentIdentity& identity,
    std::chrono::milliseconds within, Headers headers) {
  auto agent = co_await TestAgent::connect(executor, std::move(address), std::move(path), identity, std::move(headers));
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  co_return co_await agent->fetch(within);
}

// --- The blocking layer -------------------------------------------------------

std::expected<std::unique_ptr<BlockingAgent>, lab::agent::link::ConnectError> BlockingAgent::connect(
    const std::string& address, const std::string& path, const AgentIdentity& identity, Headers headers) {
  std::unique_ptr<BlockingAgent> blocking(new BlockingAgent);
  auto connected = run_for(
      blocking->io_, TestAgent::connect(blocking->io_.get_executor(), address, path, identity, std::move(headers)),
      kConnectLimit);
  if (!connected)
    return std::unexpected(lab::agent::link::ConnectError{.error = Error(Errc::timeout, "no answer in time")});
  if (!*connected) return std::unexpected(std::move(connected->error()));
  blocking->agent_.emplace(std::move(**connected));
  return blocking;
}

BlockingAgent::~BlockingAgent() {
  agent_.reset();
  io_.restart();
  io_.poll();
}

namespace {

template <class T>
T or_timeout(std::optional<T> result) {
  if (result) return std::move(*result);
  return std::unexpected(Error(Errc::timeout, "the operation did not end in time"));
}

}  // namespace

Result<> BlockingAgent::send(const protocol::AgentMessage& message) {
  return or_timeout(run_for(io_, agent_->send(message), kConnectLimit));
}
Result<> BlockingAgent::send_text(std::string text) {
  return or_timeout(run_for(io_, agent_->send_text(std::move(text)), kConnectLimit));
}
Result<> BlockingAgent::send_binary(std::string bytes) {
  return or_timeout(run_for(io_, agent_->send_binary(std::move(bytes)), kConnectLimit));
}
Result<> BlockingAgent::ping(std::string payload) {
  return or_timeout(run_for(io_, agent_->ping(std::move(payload)), kConnectLimit));
}
Result<lab::agent::link::HubFrame> BlockingAgent::receive(std::chrono::milliseconds within) {
  return or_timeout(run_for(io_, agent_->receive(within), within + kConnectLimit));
}
Fetched BlockingAgent::fetch(std::chrono::milliseconds within) {
  auto fetched = run_for(io_, agent_->fetch(within), within + kConnectLimit);
  if (fetched) return std::move(*fetched);
  return Fetched{.error = Error(Errc::timeout, "the download did not end in time")};
}

Result<protocol::HubMessage> BlockingAgent::receive_message(std::chrono::milliseconds within) {
  return or_timeout(run_for(io_, agent_->receive_message(within), within + kConnectLimit));
}
Result<protocol::hub_message::Welcome> BlockingAgent::say_hello(protocol::AgentMessage hello,
                                                                std::chrono::milliseconds within) {
  return or_timeout(run_for(io_, agent_->say_hello(std::move(hello), within), within + kConnectLimit));
}
Result<protocol::Command> BlockingAgent::answer_command(AckPolicy policy, std::chrono::milliseconds within) {
  return or_timeout(run_for(io_, agent_->answer_command(std::move(policy), within), within + kConnectLimit));
}
Result<std::string> BlockingAgent::send_renewal(const std::string& device_id) {
  return or_timeout(run_for(io_, agent_->send_renewal(device_id), kConnectLimit));
}

RouteAnswer try_route(const std::string& address, const std::string& path, const AgentIdentity& identity,
                      Headers headers) {
  asio::io_context io;
  auto connected =
      run_for(io, TestAgent::connect(io.get_executor(), address, path, identity, std::move(headers)), kConnectLimit);
  if (!connected) return RouteAnswer{.error = Error(Errc::timeout, "no answer in time")};
  if (*connected) return RouteAnswer{.status = 101};
  const auto& refused = connected->error();
  return RouteAnswer{.status = refused.status.value_or(0),
                     .body = refused.body,
                     .connection = refused.header("connection"),
                     .error = refused.error};
}

std::expected<Fetched, lab::agent::link::ConnectError> fetch_download_blocking(const std::string& address,
                                                                               const std::string& path,
                                                                               const AgentIdentity& identity,
                                                                               std::chrono::milliseconds within,
                                                                               Headers headers) {
  asio::io_context io;
  auto fetched = run_for(io, fetch_download(io.get_executor(), address, path, identity, within, std::move(headers)),
                         within + kConnectLimit);
  if (!fetched)
    return std::unexpected(lab::agent::link::ConnectError{.error = Error(Errc::timeout, "no answer in time")});
  return std::move(*fetched);
}

}  // namespace lab::hub::testing
