#include "hub/core/blocking.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lab::hub::core {

namespace asio = boost::asio;

struct BlockingPool::Impl {
  explicit Impl(std::size_t threads) : pool(threads) {}
  asio::thread_pool pool;
};

BlockingPool::BlockingPool(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

BlockingPool::~BlockingPool() {
  impl_->pool.join();
}

void BlockingPool::shut_down() {
  impl_->pool.stop();
  impl_->pool.join();
}

asio::any_io_executor BlockingPool::executor() const {
  return impl_->pool.get_executor();
}

namespace detail {
namespace {

// Hands `work` to the pool; once it has run, the handler goes back to its
// own executor (the caller's), which is kept busy until then.
struct StartBlocking {
  BlockingPool* pool;

  template <class Handler>
  void operator()(Handler handler, std::function<void()>* work) const {
    auto resume = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(pool->executor(), [handler = std::move(handler), resume = std::move(resume), work]() mutable {
      (*work)();
      auto executor = resume.get_executor();
      asio::post(executor, std::move(handler));
    });
  }
};

}  // namespace

asio::awaitable<void> run_blocking(BlockingPool& pool, std::function<void()> work) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(StartBlocking{&pool}, asio::use_awaitable,
                                                                        &work);
}

}  // namespace detail
}  // namespace lab::hub::core
