/*
 * Runs a pipe client as coroutines on the given executor while the test's thread blocks on
 * promises and a condition variable. connect() spawns connect_into, which stores the client in the
 * shared State, fulfils the promise and then carries on as the read loop; that loop appends each
 * frame to `received` and wakes the waits. Writes and the close are handed to the same executor.
 * The blocking calls must therefore come from a thread that does not run the executor, or they
 * would wait for work only that thread could do.
 */
#include "agent/testing/scripted_app.hpp"

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

namespace lab::agent::testing {

namespace asio = boost::asio;

// Held by both the ScriptedApp and its reader coroutine, so the reader can finish after the app
// object is gone. The atomics are set by the test's thread and read by the reader without the
// mutex. `client` is filled in once, before connect() returns.
struct ScriptedApp::State {
  asio::any_io_executor executor;
  std::optional<platform::PipeClient> client;
  std::atomic<bool> stop_reading{false};
  std::atomic<bool> forget_slides{false};
  std::atomic<bool> forget_pieces{false};
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<Received> received;  // under mutex
  bool ended = false;              // under mutex
};

namespace {

asio::awaitable<void> read_frames(std::shared_ptr<ScriptedApp::State> state) {
  const auto connection = state->client->connection;
  // Frames whose bytes are forgotten are read into the same buffer each
  // time; a kept payload takes the buffer's memory with it.
  std::string payload;
  while (!state->stop_reading) {
    auto reading = protocol::read_session_frame_into(connection, payload);
    auto kind = co_await std::move(reading);
    if (!kind) break;
    // The size is taken before the payload is moved out, so it holds for forgotten frames too: a
    // forgotten slide of 5000 bytes is recorded with size 5000 and an empty payload.
    ScriptedApp::Received got{.kind = *kind, .size = payload.size()};
    const bool forget = (*kind == protocol::SessionFrameKind::slide && state->forget_slides) ||
                        (*kind == protocol::SessionFrameKind::file_piece && state->forget_pieces);
    if (!forget) got.payload = std::exchange(payload, {});
    if (got.kind == protocol::SessionFrameKind::json) {
      // A JSON frame that does not decode is still recorded, without a message: it counts for
      // wait_for_frames, and statuses() passes over it.
      if (auto message = protocol::decode_to_session(got.payload)) got.message = std::move(*message);
    }
    std::lock_guard lock(state->mutex);
    state->received.push_back(std::move(got));
    state->changed.notify_all();
  }
  // `ended` stands for the connection ending while the app was still reading. After stop_reading()
  // it is no longer set, so a later wait_for_end runs to its limit and gives false.
  if (state->stop_reading) co_return;
  std::lock_guard lock(state->mutex);
  state->ended = true;
  state->changed.notify_all();
}

asio::awaitable<void> connect_into(std::string name, std::shared_ptr<ScriptedApp::State> state,
                                   std::promise<Result<>>* done) {
  auto connecting = platform::PipeClient::connect(state->executor, std::move(name));
  auto client = co_await std::move(connecting);
  if (!client) {
    done->set_value(std::unexpected(std::move(client).error()));
    co_return;
  }
  // The client must be in place before the promise is fulfilled, because send_raw and close use it
  // as soon as connect() returns.
  state->client.emplace(std::move(*client));
  done->set_value({});
  co_await read_frames(state);
}

// Connection and bytes are taken by value so that the coroutine's frame keeps them alive until the
// write has finished.
asio::awaitable<void> write_bytes(platform::PipeConnection connection, std::string bytes, std::promise<bool>* done) {
  auto writing = connection.write(bytes);
  auto written = co_await std::move(writing);
  done->set_value(written.has_value());
}

}  // namespace

protocol::from_session::Hello ScriptedApp::full_hello() {
  return {.protocol = protocol::kSessionProtocol,
          .version = "0.1.10",
          .capture = "gdi",
          .slides = true,
          .files = true,
          .control = true};
}

Result<std::unique_ptr<ScriptedApp>> ScriptedApp::connect(asio::any_io_executor executor, const std::string& name) {
  auto state = std::make_shared<State>();
  state->executor = executor;
  std::promise<Result<>> done;
  auto connected = done.get_future();
  asio::co_spawn(executor, connect_into(name, state, &done), asio::detached);
  if (connected.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return fail(Errc::timeout, "the scripted app could not connect in time");
  }
  LAB_CHECK(connected.get());
  return std::unique_ptr<ScriptedApp>(new ScriptedApp(std::move(state)));
}

Result<std::unique_ptr<ScriptedApp>> ScriptedApp::connect_when_served(asio::any_io_executor executor,
                                                                      const std::string& name,
                                                                      std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A path that exists may not accept connections yet, so a failed connect is tried again until
    // the deadline. The clock is read only after an attempt, so an existing path gets at least
    // one, and the last may overrun: with a limit of 30 s, an attempt begun at 29 s can last until
    // about 39 s.
    if (std::filesystem::exists(name)) {
      auto app = connect(executor, name);
      if (app || std::chrono::steady_clock::now() >= until) return app;
    } else if (std::chrono::steady_clock::now() >= until) {
      return fail(Errc::timeout, "nothing served " + name + " in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

ScriptedApp::~ScriptedApp() {
  close();
}

bool ScriptedApp::send_raw(std::string bytes) {
  std::promise<bool> done;
  auto written = done.get_future();
  asio::co_spawn(state_->executor, write_bytes(state_->client->connection, std::move(bytes), &done), asio::detached);
  return written.get();
}

bool ScriptedApp::send(const protocol::FromSession& message) {
  return send_raw(protocol::encode_from_session(message));
}

void ScriptedApp::forget_slide_bytes() {
  state_->forget_slides = true;
}

void ScriptedApp::forget_file_piece_bytes() {
  state_->forget_pieces = true;
}

void ScriptedApp::stop_reading() {
  state_->stop_reading = true;
}

void ScriptedApp::close() {
  const auto connection = state_->client->connection;
  std::promise<void> done;
  // Closes on the executor, where the reads and writes are also started. The destructor calls
  // close() again after an explicit one, so closing the connection has to bear being repeated.
  asio::post(state_->executor, [&done, connection] {
    connection.close();
    done.set_value();
  });
  done.get_future().wait_for(std::chrono::seconds(10));
}

bool ScriptedApp::wait_for_frames(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // The end of the connection also stops the wait, as no more frames can come. The count is then
  // checked again: waiting for 3 with 2 received and the connection ended gives false without
  // using up the limit.
  state_->changed.wait_for(lock, limit, [&] { return state_->received.size() >= count || state_->ended; });
  return state_->received.size() >= count;
}

bool ScriptedApp::wait_for_end(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->ended; });
}

std::vector<ScriptedApp::Received> ScriptedApp::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

std::vector<protocol::SessionStatus> ScriptedApp::statuses() const {
  std::vector<protocol::SessionStatus> statuses;
  // Works on the copy received() returns, so the reader is not held up during the scan.
  for (const auto& frame : received()) {
    if (!frame.message) continue;
    if (const auto* status = std::get_if<protocol::to_session::Status>(&*frame.message)) {
      statuses.push_back(status->status);
    }
  }
  return statuses;
}

const platform::PipeClient& ScriptedApp::client() const {
  // The reference is into the State, so it must not be used after the ScriptedApp is destroyed.
  return *state_->client;
}

}  // namespace lab::agent::testing
