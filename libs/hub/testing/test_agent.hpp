#pragma once

// The test agent: a PC as the hub's tests and the simulated lab see it. It
// holds lab credentials (or none, or a foreign CA's), enrols them in a hub's
// certs table, and speaks to the agent listener over real TLS through the
// agent's own connect_hub.
//
// The async core (TestAgent, fetch_download) lets many agents share one
// io_context; BlockingAgent and the blocking helpers run one agent on an
// io_context of their own for plain tests. Every wait has a deadline.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "agent/link/hub_connection.hpp"
#include "base/error.hpp"
#include "hub/store/database.hpp"
#include "protocol/agent_message.hpp"
#include "protocol/hub_message.hpp"
#include "security/lab_ca.hpp"
#include "security/tls.hpp"

namespace lab::hub::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What a test agent presents: its device id, the fingerprint of its
// certificate (empty without one) and its TLS client configuration, which
// trusts the lab CA it was made for.
struct AgentIdentity {
  std::string device_id;
  std::string fingerprint;
  std::string cert_pem;
  std::string key_pem;
  security::TlsContext tls;
};

// A lab CA as the tests hold it, to make identities for its hub.
class TestLab {
 public:
  // The CA of a hub's data folder ("ca.crt" and "ca.key").
  [[nodiscard]] static Result<TestLab> from_data_folder(const std::filesystem::path& folder);
  static TestLab from_ca(security::LabCa ca);

  const security::LabCa& ca() const { return ca_; }

  // A certificate for `device_id` signed by the lab CA (not yet enrolled).
  [[nodiscard]] Result<AgentIdentity> identity(const std::string& device_id) const;
  // A client that presents no certificate.
  [[nodiscard]] Result<AgentIdentity> anonymous() const;
  // A certificate of another CA, presented to this lab's hub.
  [[nodiscard]] Result<AgentIdentity> foreign(const std::string& device_id) const;

 private:
  explicit TestLab(security::LabCa ca) : ca_(std::move(ca)) {}
  security::LabCa ca_;
};

// Adds (or replaces) the identity's certs row with these `issued` (ms since
// 1970) and `revoked` values: in a hub's store, or in the "hub.db" of a hub
// data folder while tutorbay runs on it.
[[nodiscard]] Result<> enrol(store::Store& store, const AgentIdentity& identity, std::uint64_t issued,
                             bool revoked = false);
[[nodiscard]] Result<> enrol(const std::filesystem::path& data_folder, const AgentIdentity& identity,
                             std::uint64_t issued, bool revoked = false);
// Many identities in one transaction on a data folder's "hub.db".
[[nodiscard]] Result<> enrol(const std::filesystem::path& data_folder, std::span<const AgentIdentity> identities,
                             std::uint64_t issued);

// What one download gave: each binary message's size and all bytes in order,
// whether a close frame ended it, and the error that ended it otherwise.
struct Fetched {
  std::vector<std::size_t> sizes;
  std::string bytes;
  bool close_frame = false;
  std::optional<std::uint16_t> close_code;
  std::optional<Error> error;  // none after a close frame
};

// The hello of a test PC: protocol 1 (unless told), the device with its id,
// a host name, os and agent version, and these features (the agent's own
// four by default).
protocol::AgentMessage test_hello(const std::string& device_id,
                                  std::vector<std::string> features = protocol::agent_features(),
                                  std::uint16_t protocol_version = protocol::kAgentProtocol);
// A heartbeat state report: unlocked, `user` signed in (or nobody).
protocol::AgentMessage heartbeat(std::optional<std::string> user = std::nullopt);

// How a test agent answers a command.
struct AckPolicy {
  // failed: ok false with no error text.
  enum class Kind : std::uint8_t { ok, error, failed, silence };
  Kind kind = Kind::ok;
  std::string error;                   // for Kind::error
  std::chrono::milliseconds delay{0};  // before the answer
};

// One connection of a test agent.
class TestAgent {
 public:
  // Connects to `path` on the agent listener at `address` ("127.0.0.1:7401")
  // with the extra headers given.
  static boost::asio::awaitable<std::expected<TestAgent, agent::link::ConnectError>> connect(
      boost::asio::any_io_executor executor, std::string address, std::string path, const AgentIdentity& identity,
      Headers headers = {});

  boost::asio::awaitable<Result<>> send(const protocol::AgentMessage& message);
  boost::asio::awaitable<Result<>> send_text(std::string text);
  boost::asio::awaitable<Result<>> send_binary(std::string bytes);
  boost::asio::awaitable<Result<>> ping(std::string payload = {});
  boost::asio::awaitable<Result<>> close();

  // The next frame within `within`; Errc::timeout when none came.
  boost::asio::awaitable<Result<agent::link::HubFrame>> receive(std::chrono::milliseconds within);
  // Reads a download to its end (a close frame or the end of the stream)
  // within `within`.
  boost::asio::awaitable<Fetched> fetch(std::chrono::milliseconds within);

  // The next hub message within `within`, skipping pings, pongs and binary
  // frames; Errc::closed at a close frame or the end.
  boost::asio::awaitable<Result<protocol::HubMessage>> receive_message(std::chrono::milliseconds within);
  // Sends `hello` and reads the welcome that answers it; the hub's message
  // when it is another one fails with Errc::refused and its JSON.
  boost::asio::awaitable<Result<protocol::hub_message::Welcome>> say_hello(protocol::AgentMessage hello,
                                                                           std::chrono::milliseconds within);
  // Waits for the next command and answers it by `policy`; the command.
  boost::asio::awaitable<Result<protocol::Command>> answer_command(AckPolicy policy, std::chrono::milliseconds within);
  // Answers a renew the hub sent with a new key's certificate request; the
  // new key in PEM.
  boost::asio::awaitable<Result<std::string>> send_renewal(const std::string& device_id);

  agent::link::HubConnection& connection() { return connection_; }

 private:
  explicit TestAgent(agent::link::HubConnection connection) : connection_(std::move(connection)) {}
  agent::link::HubConnection connection_;
};

// How a PC comes online: how long it waits for the welcome, and the random
// pause before it tries again after a failed connect or hello.
struct JoinPlan {
  std::chrono::milliseconds hello_within{10'000};
  std::chrono::milliseconds pause_low{500};
  std::chrono::milliseconds pause_high{1'000};
};

// A PC that came online, or none when it gave up; the connects and hellos
// that failed on the way.
struct Joined {
  std::optional<TestAgent> agent;
  std::uint64_t failures = 0;
};

// Connects to "/agent" at `address` and says the test hello, as a real PC
// does: a connect or hello that fails (a hub busy with other handshakes
// drops new connections) is tried again after a random pause from `random`,
// as long as `keep_trying` says so before each attempt.
boost::asio::awaitable<Joined> join_hub(boost::asio::any_io_executor executor, std::string address,
                                        const AgentIdentity& identity, std::function<bool()> keep_trying,
                                        std::mt19937& random, JoinPlan plan = {});

// Connects to a download route and reads it to its end.
boost::asio::awaitable<std::expected<Fetched, agent::link::ConnectError>> fetch_download(
    boost::asio::any_io_executor executor, std::string address, std::string path, const AgentIdentity& identity,
    std::chrono::milliseconds within, Headers headers = {});

// One test agent on an io_context of its own; each call runs it until done
// or past its deadline.
class BlockingAgent {
 public:
  static std::expected<std::unique_ptr<BlockingAgent>, agent::link::ConnectError> connect(const std::string& address,
                                                                                          const std::string& path,
                                                                                          const AgentIdentity& identity,
                                                                                          Headers headers = {});
  ~BlockingAgent();

  Result<> send(const protocol::AgentMessage& message);
  Result<> send_text(std::string text);
  Result<> send_binary(std::string bytes);
  Result<> ping(std::string payload = {});
  Result<agent::link::HubFrame> receive(std::chrono::milliseconds within = std::chrono::seconds(5));
  Fetched fetch(std::chrono::milliseconds within = std::chrono::seconds(10));
  Result<protocol::HubMessage> receive_message(std::chrono::milliseconds within = std::chrono::seconds(5));
  Result<protocol::hub_message::Welcome> say_hello(protocol::AgentMessage hello,
                                                   std::chrono::milliseconds within = std::chrono::seconds(5));
  Result<protocol::Command> answer_command(AckPolicy policy,
                                           std::chrono::milliseconds within = std::chrono::seconds(5));
  Result<std::string> send_renewal(const std::string& device_id);
  // Between calls nothing runs on the agent's io_context: it reads nothing,
  // as a PC that stopped reading.

 private:
  BlockingAgent() = default;
  boost::asio::io_context io_;
  std::optional<TestAgent> agent_;
};

// How the hub answered one request to a route.
struct RouteAnswer {
  std::uint16_t status = 0;    // 101 when upgraded; 0 when no HTTP answer came
  std::string body;            // a refusal's body
  std::string connection;      // a refusal's "connection" header
  std::optional<Error> error;  // why it was not upgraded
};

// Asks for `path` and drops the connection at once when it is upgraded.
RouteAnswer try_route(const std::string& address, const std::string& path, const AgentIdentity& identity,
                      Headers headers = {});

// Runs `task` on `io` (from the calling thread) until it is done; none when
// it is not done within `limit`.
template <class T>
std::optional<T> run_for(boost::asio::io_context& io, boost::asio::awaitable<T> task, std::chrono::milliseconds limit);

// fetch_download on an io_context of its own.
std::expected<Fetched, agent::link::ConnectError> fetch_download_blocking(
    const std::string& address, const std::string& path, const AgentIdentity& identity,
    std::chrono::milliseconds within = std::chrono::seconds(10), Headers headers = {});

namespace detail {
template <class T>
boost::asio::awaitable<void> keep_result(boost::asio::awaitable<T> task, std::shared_ptr<std::optional<T>> result) {
  result->emplace(co_await std::move(task));
}
}  // namespace detail

template <class T>
std::optional<T> run_for(boost::asio::io_context& io, boost::asio::awaitable<T> task, std::chrono::milliseconds limit) {
  auto kept = std::make_shared<std::optional<T>>();
  boost::asio::co_spawn(io, detail::keep_result(std::move(task), kept), [](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
  });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!*kept && std::chrono::steady_clock::now() < deadline) {
    io.restart();
    io.run_one_until(deadline);
  }
  return std::move(*kept);
}

}  // namespace lab::hub::testing
