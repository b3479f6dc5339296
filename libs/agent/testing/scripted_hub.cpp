/*
 * Serves a hub on loopback TLS that plays coroutines supplied by a test against whatever connects,
 * and logs what arrives. The constructor starts serving with a ScriptDoor, which picks a script by
 * request path and runs it over a ScriptedPeer wrapping the link. What the peer reads goes through
 * record() into one list, and each addition wakes wait_until(). The test and the serving side
 * share Impl: its mutex guards the list, both scripts and the refusal flag. Serving has to stop
 * before Impl goes away.
 */
#include "agent/testing/scripted_hub.hpp"

#include <atomic>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "hub/core/config.hpp"
#include "hub/core/trust.hpp"
#include "hub/net/door.hpp"
#include "hub/net/ws_link.hpp"
#include "hub/testing/serving.hpp"
#include "hub/testing/test_agent.hpp"
#include "security/pc_cert.hpp"

namespace lab::agent::testing {

namespace asio = boost::asio;
namespace net = hub::net;
using namespace asio::experimental::awaitable_operators;

namespace {

asio::awaitable<void> pause(std::chrono::milliseconds span) {
  asio::steady_timer timer(co_await asio::this_coro::executor, span);
  // Named before it is awaited, here and below, for the g++ 12 reason given in
  // base/async/blocking.hpp. as_tuple makes the timer's error a value, which is then ignored.
  auto waiting = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)co_await std::move(waiting);
}

}  // namespace

struct ScriptedHub::Impl {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Received> received;  // under mutex
  Script script;                   // under mutex
  Script downloads;                // under mutex
  bool refuse = false;             // under mutex
  std::atomic<int> connections{0};
  std::optional<hub::core::Trust> trust;
  std::uint16_t port = 0;
  // Declared last, so it is destroyed before the trust and the state that the door refers to.
  hub::testing::Serving serving;
};

namespace {

// Refers to the fields of Impl instead of copying them, so a script set after serving began still
// reaches the next connection. Impl sits on the heap and the hub cannot be copied, so the
// references stay valid.
class ScriptDoor final : public net::Door {
 public:
  ScriptDoor(ScriptedHub& hub, std::mutex& mutex, ScriptedHub::Script& script, ScriptedHub::Script& downloads,
             bool& refuse, std::atomic<int>& count)
      : hub_(hub), mutex_(mutex), script_(script), downloads_(downloads), refuse_(refuse), count_(count) {}

  asio::awaitable<net::Route> route(net::Request request, net::Peer) override {
    ScriptedHub::Script script;
    const bool download = request.path.starts_with("/share/") || request.path.starts_with("/update/");
    {
      std::lock_guard lock(mutex_);
      // Covers downloads as well as "/agent", and returns before the count goes up: connections()
      // leaves refused requests out.
      if (refuse_) co_return net::Answer{.status = 403};
      // Copied under the lock, so a later set_script() leaves a connection already accepted with
      // its old script.
      script = download ? downloads_ : script_;
    }
    ScriptedHub* hub = &hub_;
    // Agent and download connections share one numbering: "/agent" and then "/share/x" get 1 and
    // 2.
    const int number = ++count_;
    co_return net::Accept{.serve = [hub, script, number, path = std::move(request.path)](net::WsLink link) {
      return run(hub, script, number, path, std::move(link));
    }};
  }

 private:
  // Takes its arguments by value so that the coroutine frame owns them. The peer only refers to
  // the link, and a script written as a lambda reads its captures from the function object, so
  // both must last until the script ends. With no script set, it returns at once and the link goes
  // with the frame.
  static asio::awaitable<void> run(ScriptedHub* hub, ScriptedHub::Script script, int number, std::string path,
                                   net::WsLink link) {
    link.report_control_frames();
    ScriptedPeer peer(*hub, link, number, std::move(path));
    if (script) {
      auto running = script(peer);
      co_await std::move(running);
    }
  }

  ScriptedHub& hub_;
  std::mutex& mutex_;
  ScriptedHub::Script& script_;
  ScriptedHub::Script& downloads_;
  bool& refuse_;
  std::atomic<int>& count_;
};

}  // namespace

ScriptedHub::ScriptedHub() : impl_(std::make_unique<Impl>()) {
  ManualClock clock(SystemClock().wall_ms());
  auto trust = hub::core::Trust::open(hub::core::HubConfig{}, clock);
  LAB_VERIFY(trust.has_value());
  impl_->trust.emplace(std::move(*trust));
  // Port 0 lets the system choose a free port, so hubs can run side by side; the chosen one is
  // kept for address().
  impl_->port =
      impl_->serving.serve_tls("127.0.0.1:0", impl_->trust->agent_tls.get(), {}, {.name = "agent"},
                               std::make_shared<ScriptDoor>(*this, impl_->mutex, impl_->script, impl_->downloads,
                                                            impl_->refuse, impl_->connections));
  LAB_VERIFY(impl_->port != 0);
}

ScriptedHub::~ScriptedHub() {
  // Scripts still running call record(), which needs impl_, so serving stops while impl_ is
  // intact.
  impl_->serving.stop();
}

std::string ScriptedHub::address() const {
  return "127.0.0.1:" + std::to_string(impl_->port);
}

core::LabCredentials ScriptedHub::credentials(const std::string& device_id) const {
  auto identity = hub::testing::TestLab::from_ca(impl_->trust->ca).identity(device_id);
  LAB_VERIFY(identity.has_value());
  return {.ca_pem = impl_->trust->ca.cert_pem, .cert_pem = identity->cert_pem, .key_pem = identity->key_pem};
}

std::string ScriptedHub::issue(const std::string& csr_pem, const std::string& device_id) const {
  auto cert = security::issue_pc_cert(impl_->trust->ca, csr_pem, device_id);
  LAB_VERIFY(cert.has_value());
  return *cert;
}

// Also lifts a refusal, which set_download_script() does not: after refuse_with_403(), downloads
// stay refused until this is called.
void ScriptedHub::set_script(Script script) {
  std::lock_guard lock(impl_->mutex);
  impl_->script = std::move(script);
  impl_->refuse = false;
}

void ScriptedHub::set_download_script(Script script) {
  std::lock_guard lock(impl_->mutex);
  impl_->downloads = std::move(script);
}

void ScriptedHub::refuse_with_403() {
  std::lock_guard lock(impl_->mutex);
  impl_->refuse = true;
}

int ScriptedHub::connections() const {
  return impl_->connections.load();
}

std::vector<ScriptedHub::Received> ScriptedHub::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

std::vector<std::pair<int, protocol::AgentMessage>> ScriptedHub::messages() const {
  std::vector<std::pair<int, protocol::AgentMessage>> parsed;
  for (const auto& item : received()) {
    // Texts that do not parse are left out too, so the result can be shorter than the texts in
    // received().
    if (item.kind != Received::Kind::text) continue;
    if (auto message = protocol::read_agent_message(item.data)) parsed.emplace_back(item.connection, *message);
  }
  return parsed;
}

// Blocks the calling thread. The condition runs with the mutex held, so it must use the list it is
// given: calling received() or messages() from it would lock the mutex twice. Only record() wakes
// the wait, and at the limit the condition's last value is returned.
bool ScriptedHub::wait_until(const std::function<bool(const std::vector<Received>&)>& condition,
                             std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return condition(impl_->received); });
}

void ScriptedHub::record(Received received) {
  std::lock_guard lock(impl_->mutex);
  impl_->received.push_back(std::move(received));
  impl_->changed.notify_all();
}

asio::awaitable<Result<protocol::AgentMessage>> ScriptedPeer::read_message(std::chrono::milliseconds within) {
  // One timer serves the whole loop, so skipped frames do not extend the limit: with 10 s allowed,
  // a ping after 4 s leaves 6 s.
  asio::steady_timer timer(co_await asio::this_coro::executor, within);
  for (;;) {
    auto reading = link_.read();
    auto waiting = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // Whichever finishes first cancels the other; index 1 is the timer. A timeout records nothing.
    auto first = co_await (std::move(reading) || std::move(waiting));
    if (first.index() == 1) co_return fail(Errc::timeout, "no message from the agent");
    auto frame = std::get<0>(std::move(first));
    if (!frame) {
      hub_.record({.connection = number_, .kind = ScriptedHub::Received::Kind::end, .data = frame.error().describe()});
      co_return std::unexpected(std::move(frame).error());
    }
    if (frame->kind == net::WsFrame::Kind::control) continue;
    if (frame->kind == net::WsFrame::Kind::binary) {
      hub_.record({.connection = number_, .kind = ScriptedHub::Received::Kind::binary, .data = frame->data});
      continue;
    }
    // Recorded before parsing, so a malformed text still shows in received() although the caller
    // gets an error.
    hub_.record({.connection = number_, .kind = ScriptedHub::Received::Kind::text, .data = frame->data});
    auto message = protocol::read_agent_message(frame->data);
    if (!message) co_return std::unexpected(std::move(message).error());
    co_return std::move(*message);
  }
}

// Any message that parses counts as the hello; its type is not checked.
asio::awaitable<Result<>> ScriptedPeer::welcome(std::string lab, std::optional<std::uint64_t> hub_time) {
  auto reading = read_message(std::chrono::seconds(10));
  auto hello = co_await std::move(reading);
  if (!hello) co_return std::unexpected(std::move(hello).error());
  auto sending = send(protocol::hub_message::Welcome{.lab_name = std::move(lab),
                                                     .hub_time = hub_time.value_or(SystemClock().wall_ms())});
  co_return co_await std::move(sending);
}

asio::awaitable<Result<>> ScriptedPeer::send(protocol::HubMessage message) {
  auto writing = link_.write_text_flushed(protocol::write_hub_message(message));
  co_return co_await std::move(writing);
}

// Sends the text as given, without write_hub_message(), so a script can send what is not a valid
// message.
asio::awaitable<Result<>> ScriptedPeer::send_text(std::string text) {
  auto writing = link_.write_text_flushed(std::move(text));
  co_return co_await std::move(writing);
}

asio::awaitable<Result<>> ScriptedPeer::send_binary(std::string bytes) {
  auto writing = link_.write_binary(std::move(bytes));
  co_return co_await std::move(writing);
}

asio::awaitable<Result<>> ScriptedPeer::close() {
  auto closing = link_.close(1000, "");
  co_return co_await std::move(closing);
}

asio::awaitable<void> ScriptedPeer::read_to_end() {
  for (;;) {
    auto reading = read_message(std::chrono::hours(1));
    auto message = co_await std::move(reading);
    // A text rejected as invalid_input does not stop the reading; any other error does, including
    // the timeout after an hour without a message.
    if (!message && message.error().code() != Errc::invalid_input) co_return;
  }
}

asio::awaitable<void> ScriptedPeer::hold(std::chrono::milliseconds span) {
  co_await pause(span);
}

ScriptedHub::Script send_binary_messages(std::vector<std::string> messages, bool close) {
  return [messages = std::move(messages), close](ScriptedPeer& peer) -> asio::awaitable<void> {
    for (const auto& message : messages) {
      auto sending = peer.send_binary(message);
      // A failed send ends the script at once, skipping both the close and the hold.
      if (!co_await std::move(sending)) co_return;
    }
    if (close) {
      auto closing = peer.close();
      co_await std::move(closing);
    }
    // Reached after a close too, so the script keeps its link for another 30 s either way.
    co_await peer.hold(std::chrono::seconds(30));
  };
}

}  // namespace lab::agent::testing
