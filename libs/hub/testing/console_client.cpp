#include "hub/testing/console_client.hpp"

#include <span>
#include <utility>

#include "protocol/upload_frame.hpp"

namespace lab::hub::testing {

namespace pr = protocol;

std::optional<std::string> answered_request_id(const pr::ConsoleEvent& event) {
  if (auto* auth = std::get_if<pr::ev::Auth>(&event)) return auth->request_id;
  if (auto* done = std::get_if<pr::ev::Done>(&event)) return done->request_id;
  if (auto* result = std::get_if<pr::ev::CommandResult>(&event)) return result->result.request_id;
  if (auto* audit = std::get_if<pr::ev::Audit>(&event)) return audit->request_id;
  if (auto* preview = std::get_if<pr::ev::UsagePreview>(&event)) return preview->request_id;
  if (auto* update = std::get_if<pr::ev::Update>(&event)) return update->request_id;
  return std::nullopt;
}

std::unique_ptr<ConsoleClient> ConsoleClient::connect(const std::string& host, std::uint16_t port,
                                                      std::optional<std::string> origin) {
  std::unique_ptr<ConsoleClient> client(new ConsoleClient(WsClient::connect(host, port, std::move(origin))));
  if (client->status() == 101) client->welcome_ = client->next_as<pr::ev::Welcome>();
  return client;
}

bool ConsoleClient::send(const pr::ConsoleMessage& message) {
  return ws_->write_text(pr::serialize_console_message(message));
}

bool ConsoleClient::send_upload(const std::string& share_id, std::uint16_t file_index, std::string_view data) {
  auto frame = pr::build_upload_frame(share_id, file_index,
                                      std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  if (!frame) return false;
  return ws_->write_binary(std::string(frame->begin(), frame->end()));
}

bool ConsoleClient::send_file(const std::string& share_id, std::uint16_t file_index, std::string_view bytes,
                              std::size_t piece) {
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    if (!send_upload(share_id, file_index, bytes.substr(at, piece))) return false;
  }
  return true;
}

std::optional<pr::DeviceView> ConsoleClient::device_event(const std::string& id,
                                                          const std::function<bool(const pr::DeviceView&)>& wanted,
                                                          std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto event = next(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    if (!event) continue;
    if (auto* device = std::get_if<pr::ev::Device>(&*event);
        device && device->device.id == id && wanted(device->device)) {
      return device->device;
    }
  }
  return std::nullopt;
}

std::optional<pr::ConsoleEvent> ConsoleClient::next(std::chrono::milliseconds limit) {
  if (!kept_.empty()) {
    auto event = std::move(kept_.front());
    kept_.pop_front();
    return event;
  }
  auto message = ws_->read_message(limit);
  if (!message || message->binary) return std::nullopt;
  auto event = pr::deserialize_console_event(message->data);
  if (!event) return std::nullopt;
  return std::move(*event);
}

std::optional<std::string> ConsoleClient::next_binary(std::chrono::milliseconds limit) {
  if (!kept_.empty()) return std::nullopt;
  auto message = ws_->read_message(limit);
  if (!message) return std::nullopt;
  if (!message->binary) {
    if (auto event = pr::deserialize_console_event(message->data)) kept_.push_back(std::move(*event));
    return std::nullopt;
  }
  return std::move(message->data);
}

std::optional<ConsoleClient::Message> ConsoleClient::next_message(std::chrono::milliseconds limit) {
  if (!kept_.empty()) {
    auto event = std::move(kept_.front());
    kept_.pop_front();
    return Message(std::move(event));
  }
  auto message = ws_->read_message(limit);
  if (!message) return std::nullopt;
  if (message->binary) return Message(std::move(message->data));
  auto event = pr::deserialize_console_event(message->data);
  if (!event) return std::nullopt;
  return Message(std::move(*event));
}

std::optional<pr::ConsoleEvent> ConsoleClient::request(const pr::ConsoleMessage& message,
                                                       std::chrono::milliseconds limit) {
  // The request id of the message, found the same way as an answer's: the
  // messages that carry one all name it "request_id".
  std::optional<std::string> wanted;
  std::visit(
      [&](const auto& variant) {
        if constexpr (requires { variant.request_id; }) wanted = variant.request_id;
      },
      message);
  if (!wanted || !send(message)) return std::nullopt;
  const auto end = std::chrono::steady_clock::now() + limit;
  std::deque<pr::ConsoleEvent> before;
  std::optional<pr::ConsoleEvent> answer;
  // Events kept earlier come first; the answer may be among them.
  while (!kept_.empty()) {
    auto event = std::move(kept_.front());
    kept_.pop_front();
    if (!answer && answered_request_id(event) == wanted) {
      answer = std::move(event);
    } else {
      before.push_back(std::move(event));
    }
  }
  while (!answer) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    auto read = ws_->read_message(std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
    if (!read) break;
    if (read->binary) continue;
    auto event = pr::deserialize_console_event(read->data);
    if (!event) continue;
    if (answered_request_id(*event) == wanted) {
      answer = std::move(*event);
    } else {
      before.push_back(std::move(*event));
    }
  }
  kept_ = std::move(before);
  return answer;
}

std::optional<pr::ev::Done> ConsoleClient::request_done(const pr::ConsoleMessage& message,
                                                        std::chrono::milliseconds limit) {
  auto answer = request(message, limit);
  if (!answer) return std::nullopt;
  if (auto* done = std::get_if<pr::ev::Done>(&*answer)) return std::move(*done);
  return std::nullopt;
}

std::optional<pr::AuthResult> ConsoleClient::auth_answer(const pr::ConsoleMessage& message) {
  auto answer = request(message);
  if (!answer) return std::nullopt;
  auto* auth = std::get_if<pr::ev::Auth>(&*answer);
  if (!auth) return std::nullopt;
  return std::move(auth->result);
}

std::optional<pr::AuthResult> ConsoleClient::setup(const std::string& name, const std::string& pin,
                                                   const std::string& lab_name) {
  return auth_answer(pr::msg::Setup{.request_id = request_id(), .name = name, .pin = pin, .lab_name = lab_name});
}

std::optional<pr::AuthResult> ConsoleClient::login(const std::string& name, const std::string& pin) {
  return auth_answer(pr::msg::Login{.request_id = request_id(), .name = name, .pin = pin});
}

std::optional<pr::AuthResult> ConsoleClient::resume(const std::string& token) {
  return auth_answer(pr::msg::Resume{.request_id = request_id(), .token = token});
}

std::vector<pr::ConsoleEvent> ConsoleClient::drain(std::chrono::milliseconds quiet) {
  std::vector<pr::ConsoleEvent> events;
  while (auto event = next(quiet)) events.push_back(std::move(*event));
  return events;
}

bool ConsoleClient::quiet_for(std::chrono::milliseconds span) {
  return kept_.empty() && ws_->quiet_for(span);
}

std::vector<std::string> event_types(const std::vector<pr::ConsoleEvent>& events) {
  std::vector<std::string> types;
  for (const auto& event : events) types.emplace_back(pr::console_event_type(event));
  return types;
}

}  // namespace lab::hub::testing
