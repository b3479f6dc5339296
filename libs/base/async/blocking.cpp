#include "base/async/blocking.hpp"

#include <deque>
#include <mutex>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lab {

namespace asio = boost::asio;

// The work handed over waits in a queue of the pool's own, not in the thread
// pool's: a shut-down can then destroy what never started. Waiting work holds
// its caller's coroutine, and that coroutine often holds the pool; left in
// the thread pool, the two would keep each other alive.
struct BlockingPool::Impl {
  explicit Impl(std::size_t threads) : pool(threads) {}

  // Queues `job` and wakes a thread for it.
  void hand_over(std::unique_ptr<Job> job) {
    {
      const std::lock_guard lock(mutex);
      waiting.push_back(std::move(job));
    }
    asio::post(pool, [this] { run_next(); });
  }

  void run_next() {
    std::unique_ptr<Job> job;
    {
      const std::lock_guard lock(mutex);
      if (waiting.empty()) return;  // dropped by a shut-down
      job = std::move(waiting.front());
      waiting.pop_front();
    }
    job->run();
  }

  asio::thread_pool pool;
  std::mutex mutex;
  std::deque<std::unique_ptr<Job>> waiting;
};

BlockingPool::BlockingPool(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

BlockingPool::~BlockingPool() {
  impl_->pool.join();
}

void BlockingPool::shut_down() {
  std::deque<std::unique_ptr<Job>> dropped;
  {
    const std::lock_guard lock(impl_->mutex);
    dropped.swap(impl_->waiting);
  }
  impl_->pool.stop();
  impl_->pool.join();
  // Last: the dropped work may hold the last owner of this pool.
  dropped.clear();
}

void BlockingPool::hand_over(std::unique_ptr<Job> job) {
  impl_->hand_over(std::move(job));
}

namespace detail {
namespace {

// Work and the caller to resume once it has run; the caller's executor is
// kept busy until then.
template <class Handler>
class ResumingJob final : public BlockingPool::Job {
 public:
  ResumingJob(Handler handler, std::function<void()>* work)
      : handler_(std::move(handler)),
        resume_(asio::make_work_guard(asio::get_associated_executor(handler_))),
        work_(work) {}

  void run() override {
    (*work_)();
    auto executor = resume_.get_executor();
    asio::post(executor, std::move(handler_));
  }

 private:
  Handler handler_;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> resume_;
  std::function<void()>* work_;
};

struct StartBlocking {
  BlockingPool* pool;

  template <class Handler>
  void operator()(Handler handler, std::function<void()>* work) const {
    pool->hand_over(std::make_unique<ResumingJob<Handler>>(std::move(handler), work));
  }
};

}  // namespace

asio::awaitable<void> run_blocking(BlockingPool& pool, std::function<void()> work) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(StartBlocking{&pool}, asio::use_awaitable,
                                                                        &work);
}

}  // namespace detail
}  // namespace lab
