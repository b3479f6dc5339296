#pragma once

// A scripted hub for the hub link's tests: "/agent" over real TLS with a
// lab CA of its own, on loopback, on a runtime thread of its own. Each
// connection runs the script the test set (or is refused with 403), and
// everything the agent sends is recorded.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/core/credentials.hpp"
#include "base/error.hpp"
#include "protocol/agent_message.hpp"
#include "protocol/hub_message.hpp"

namespace lab::hub::net {
class WsLink;
}  // namespace lab::hub::net

namespace lab::agent::testing {

class ScriptedHub;

// One connection, as the script sees it. Every frame it reads is recorded
// with the hub.
class ScriptedPeer {
 public:
  ScriptedPeer(ScriptedHub& hub, hub::net::WsLink& link, int number, std::string path = "/agent")
      : hub_(hub), link_(link), number_(number), path_(std::move(path)) {}

  int number() const { return number_; }  // 1 for the first connection of the hub
  // The path the agent opened ("/agent", "/share/{id}", "/update/{sha256}").
  const std::string& path() const { return path_; }
  // The next agent message within `within`, skipping pings, pongs and
  // binary frames; Errc::timeout, Errc::closed, or the reading error.
  boost::asio::awaitable<Result<protocol::AgentMessage>> read_message(std::chrono::milliseconds within);
  // Reads the hello, then sends a welcome for `lab` at `hub_time` (none:
  // the real clock).
  boost::asio::awaitable<Result<>> welcome(std::string lab = "Room 7", std::optional<std::uint64_t> hub_time = {});
  boost::asio::awaitable<Result<>> send(protocol::HubMessage message);
  boost::asio::awaitable<Result<>> send_text(std::string text);
  boost::asio::awaitable<Result<>> send_binary(std::string bytes);
  boost::asio::awaitable<Result<>> close();
  // Reads and records until the agent ends the connection.
  boost::asio::awaitable<void> read_to_end();
  // Keeps the connection open without reading (no pong either).
  boost::asio::awaitable<void> hold(std::chrono::milliseconds span);

 private:
  ScriptedHub& hub_;
  hub::net::WsLink& link_;
  int number_;
  std::string path_;
};

class ScriptedHub {
 public:
  using Script = std::function<boost::asio::awaitable<void>(ScriptedPeer&)>;

  // What the agent sent, in order, over every connection.
  struct Received {
    int connection = 0;
    enum class Kind { text, binary, close, end } kind = Kind::text;
    std::string data;  // a text's JSON; a binary frame's bytes
  };

  ScriptedHub();
  ~ScriptedHub();
  ScriptedHub(const ScriptedHub&) = delete;
  ScriptedHub& operator=(const ScriptedHub&) = delete;

  // "127.0.0.1:<port>".
  std::string address() const;
  // Credentials of this hub's lab for `device_id`.
  core::LabCredentials credentials(const std::string& device_id) const;
  // A certificate of this lab for a certificate request.
  std::string issue(const std::string& csr_pem, const std::string& device_id) const;

  // The script of every connection from now on; refused: 403.
  void set_script(Script script);
  // The script of the downloads from now on: connections to "/share/{id}"
  // and "/update/{sha256}" run it (the peer's path names the share or the
  // package) instead of the "/agent" script.
  void set_download_script(Script script);
  void refuse_with_403();

  int connections() const;
  std::vector<Received> received() const;
  // The agent messages received, parsed, with their connection.
  std::vector<std::pair<int, protocol::AgentMessage>> messages() const;
  // Waits until `condition` holds on what was received, within `limit`.
  bool wait_until(const std::function<bool(const std::vector<Received>&)>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // For ScriptedPeer.
  void record(Received received);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A download script: each of `messages` as one binary message, then a close,
// or (`close` false) the connection held.
ScriptedHub::Script send_binary_messages(std::vector<std::string> messages, bool close = true);

}  // namespace lab::agent::testing
