#pragma once

// A teacher's console for tests: the "/console" WebSocket with the console
// protocol's types on top. Events are read in the order the hub sent them;
// a request matched by its request_id leaves the events that came before
// its answer for the next reads.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hub/testing/clients.hpp"
#include "protocol/console.hpp"

namespace lab::hub::testing {

using namespace std::chrono_literals;

// The request_id an event answers: `auth`, `done`, `command_result`,
// `audit`, `usage_preview` and an `update` that answers a check_update.
std::optional<std::string> answered_request_id(const protocol::ConsoleEvent& event);

class ConsoleClient {
 public:
  // The Origin the desktop shell's pages send.
  static constexpr const char* kShellOrigin = "lab://localhost";

  // Connects to "/console" and reads the welcome. `status()` tells a refused
  // upgrade; welcome() is none when no welcome came.
  static std::unique_ptr<ConsoleClient> connect(const std::string& host, std::uint16_t port,
                                                std::optional<std::string> origin = kShellOrigin);

  WsClient& ws() { return *ws_; }
  int status() const { return ws_->status(); }
  const std::optional<protocol::ev::Welcome>& welcome() const { return welcome_; }

  bool send(const protocol::ConsoleMessage& message);
  bool send_text(const std::string& text) { return ws_->write_text(text); }
  bool send_binary(const std::string& bytes) { return ws_->write_binary(bytes); }
  // One upload frame: a piece of file `file_index` of share `share_id`.
  bool send_upload(const std::string& share_id, std::uint16_t file_index, std::string_view data);
  // Sends `bytes` as upload frames of `piece` data bytes each, in order;
  // true when every frame was written.
  bool send_file(const std::string& share_id, std::uint16_t file_index, std::string_view bytes,
                 std::size_t piece = 262'144);

  // The waits are generous: they only run out when a test fails, and a
  // loaded machine under the sanitizers can take seconds for a PIN check.
  // The next event; none after `limit`, when the connection ended, or when
  // the next message is binary or does not read as an event (it is taken).
  std::optional<protocol::ConsoleEvent> next(std::chrono::milliseconds limit = 15s);
  // The next event when it is an E; none otherwise (the event is taken).
  template <class E>
  std::optional<E> next_as(std::chrono::milliseconds limit = 15s) {
    auto event = next(limit);
    if (!event) return std::nullopt;
    if (auto* typed = std::get_if<E>(&*event)) return std::move(*typed);
    return std::nullopt;
  }
  // The next `device` event of PC `id` that `wanted` accepts, skipping every
  // other event; none after `limit`.
  std::optional<protocol::DeviceView> device_event(const std::string& id,
                                                   const std::function<bool(const protocol::DeviceView&)>& wanted,
                                                   std::chrono::milliseconds limit = 15s);
  // The next binary message (a picture); none after `limit` or when the
  // next message is a text (it is kept).
  std::optional<std::string> next_binary(std::chrono::milliseconds limit = 15s);

  // The next message as it came: an event, or a binary message's bytes (a
  // picture). None after `limit` or when the connection ended; a text that
  // does not read as an event is taken and gives none as well.
  using Message = std::variant<protocol::ConsoleEvent, std::string>;
  std::optional<Message> next_message(std::chrono::milliseconds limit = 5s);

  // Sends `message` and waits for the event that answers its request_id;
  // events that arrive first are kept for next().
  std::optional<protocol::ConsoleEvent> request(const protocol::ConsoleMessage& message,
                                                std::chrono::milliseconds limit = 20s);
  // The `done` answer to `message`; none when the answer is not a done.
  std::optional<protocol::ev::Done> request_done(const protocol::ConsoleMessage& message,
                                                 std::chrono::milliseconds limit = 20s);

  // The sign-in requests; each gives the AuthResult of the hub's `auth`
  // answer and leaves the events after it (the login sequence) for next().
  std::optional<protocol::AuthResult> setup(const std::string& name, const std::string& pin,
                                            const std::string& lab_name = "");
  std::optional<protocol::AuthResult> login(const std::string& name, const std::string& pin);
  std::optional<protocol::AuthResult> resume(const std::string& token);

  // Every event that arrives until nothing more comes for `quiet`.
  std::vector<protocol::ConsoleEvent> drain(std::chrono::milliseconds quiet = 300ms);
  // True when nothing arrives and the connection stays open for `span`.
  bool quiet_for(std::chrono::milliseconds span);
  // True when the hub ends the connection within `limit`.
  bool closed_within(std::chrono::milliseconds limit) { return ws_->closed_within(limit); }
  std::optional<WsCloseFrame> close_frame() const { return ws_->close_frame(); }

 private:
  explicit ConsoleClient(std::unique_ptr<WsClient> ws) : ws_(std::move(ws)) {}
  std::optional<protocol::AuthResult> auth_answer(const protocol::ConsoleMessage& message);

  std::unique_ptr<WsClient> ws_;
  std::optional<protocol::ev::Welcome> welcome_;
  // Events read while looking for a request's answer.
  std::deque<protocol::ConsoleEvent> kept_;
  int next_request_ = 1;

 public:
  // A fresh request id for this client ("r1", "r2", ...).
  std::string request_id() { return "r" + std::to_string(next_request_++); }
};

// The "type" names of a list of events, for readable assertions.
std::vector<std::string> event_types(const std::vector<protocol::ConsoleEvent>& events);

}  // namespace lab::hub::testing
