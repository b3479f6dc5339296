#include "agent/program/blocking.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lab::agent::program::detail {

namespace asio = boost::asio;

namespace {
asio::awaitable<void> run_here(std::function<void()> work) {
  work();
  co_return;
}
}  // namespace

asio::awaitable<void> run_blocking(asio::thread_pool& pool, std::function<void()> work) {
  // The completion comes back through the caller's executor.
  auto running = asio::co_spawn(pool, run_here(std::move(work)), asio::use_awaitable);
  co_await std::move(running);
}

}  // namespace lab::agent::program::detail
