#include "hub/testing/console_crowd.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace lab::hub::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Ws = websocket::stream<beast::tcp_stream>;

struct ConsoleCrowd::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::vector<std::unique_ptr<Ws>> connections;
  std::thread runner;

  mutable std::mutex mutex;
  std::map<std::string, std::uint64_t, std::less<>> by_type;  // under `mutex`
  std::uint64_t in_all = 0;                                   // under `mutex`
  std::chrono::steady_clock::time_point last_message;         // under `mutex`

  ~Impl() {
    work.reset();
    io.stop();
    if (runner.joinable()) runner.join();
  }

  void count(const std::string& text) {
    // The hub writes "type" first: {"type":"device",...}
    constexpr std::string_view kStart = R"({"type":")";
    std::string_view type;
    if (text.starts_with(kStart)) {
      const auto end = text.find('"', kStart.size());
      if (end != std::string::npos) type = std::string_view(text).substr(kStart.size(), end - kStart.size());
    }
    std::lock_guard lock(mutex);
    ++in_all;
    last_message = std::chrono::steady_clock::now();
    auto it = by_type.find(type);
    if (it == by_type.end()) it = by_type.emplace(std::string(type), 0).first;
    ++it->second;
  }
};

namespace {

asio::awaitable<bool> open_one(Ws& ws, std::string host, std::uint16_t port) {
  auto [cec] = co_await beast::get_lowest_layer(ws).async_connect(tcp::endpoint(asio::ip::make_address(host), port),
                                                                  asio::as_tuple(asio::use_awaitable));
  if (cec) co_return false;
  auto [hec] =
      co_await ws.async_handshake(host + ":" + std::to_string(port), "/console", asio::as_tuple(asio::use_awaitable));
  co_return !hec;
}

asio::awaitable<void> read_all(ConsoleCrowd::Impl* impl, Ws* ws) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, size] = co_await ws->async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    impl->count(beast::buffers_to_string(buffer.data()));
    buffer.consume(size);
  }
}

asio::awaitable<bool> write_one(Ws* ws, std::shared_ptr<const std::string> text) {
  ws->text(true);
  auto [ec, size] = co_await ws->async_write(asio::buffer(*text), asio::as_tuple(asio::use_awaitable));
  (void)size;
  co_return !ec;
}

}  // namespace

ConsoleCrowd::ConsoleCrowd(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ConsoleCrowd::~ConsoleCrowd() = default;

std::unique_ptr<ConsoleCrowd> ConsoleCrowd::connect(const std::string& host, std::uint16_t port, std::size_t count,
                                                    std::chrono::milliseconds limit) {
  auto impl = std::make_unique<Impl>();
  auto* raw = impl.get();
  raw->runner = std::thread([raw] { raw->io.run(); });
  std::unique_ptr<ConsoleCrowd> crowd(new ConsoleCrowd(std::move(impl)));
  for (std::size_t i = 0; i < count; ++i) {
    auto ws = std::make_unique<Ws>(raw->io);
    auto opened = asio::co_spawn(raw->io, open_one(*ws, host, port), asio::use_future);
    if (opened.wait_for(limit) != std::future_status::ready || !opened.get()) return nullptr;
    asio::co_spawn(raw->io, read_all(raw, ws.get()), asio::detached);
    raw->connections.push_back(std::move(ws));
  }
  if (!crowd->wait_for("welcome", count, limit)) return nullptr;
  return crowd;
}

bool ConsoleCrowd::send_to_all(const std::string& text) {
  auto shared = std::make_shared<const std::string>(text);
  std::vector<std::future<bool>> writes;
  for (auto& ws : impl_->connections)
    writes.push_back(asio::co_spawn(impl_->io, write_one(ws.get(), shared), asio::use_future));
  bool all = true;
  for (auto& write : writes) all = write.get() && all;
  return all;
}

std::uint64_t ConsoleCrowd::received(const std::string& type) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->by_type.find(type);
  return it == impl_->by_type.end() ? 0 : it->second;
}

std::uint64_t ConsoleCrowd::received_in_all() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->in_all;
}

bool ConsoleCrowd::wait_for(const std::string& type, std::uint64_t count, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (received(type) < count) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::chrono::steady_clock::time_point ConsoleCrowd::wait_quiet(std::chrono::milliseconds quiet) {
  for (;;) {
    std::chrono::steady_clock::time_point last;
    {
      std::lock_guard lock(impl_->mutex);
      last = impl_->last_message;
    }
    if (std::chrono::steady_clock::now() - last >= quiet) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace lab::hub::testing
