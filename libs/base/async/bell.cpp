#include "base/async/bell.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lab {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {
struct WaitingBells;
}

// The bell keeps no Asio I/O object: a ring only hands the waiter's
// completion to its own executor. So ringing is safe at any time, also
// while a runtime that is going away destroys the tasks that hold the bell.
struct Bell::Impl {
  ~Impl();

  std::mutex mutex;
  bool rung = false;                                 // under `mutex`
  std::move_only_function<void(error_code)> waiter;  // under `mutex`; posts the waiter's completion
  std::uint64_t generation = 0;                      // under `mutex`; tells a cancellation which wait it meant
  // The runtime of the last wait, which drops a waiter left when it shuts
  // down. Set under `mutex`.
  std::shared_ptr<WaitingBells> runtime;
};

namespace {

// The bells that have waited on one runtime (execution context). A waiter
// owns its task and the task often owns the bell: when the runtime shuts down
// with the task still waiting, nothing else would ever destroy that task, so
// the runtime's shutdown drops every waiter, as it does for its own timers
// and sockets.
struct WaitingBells {
  std::mutex mutex;
  bool shut = false;                      // under `mutex`
  std::unordered_set<Bell::Impl*> bells;  // under `mutex`

  void leave(Bell::Impl* bell) {
    std::lock_guard lock(mutex);
    bells.erase(bell);
  }

  void shut_down() {
    std::vector<std::move_only_function<void(error_code)>> dropped;
    {
      std::lock_guard lock(mutex);
      shut = true;
      for (auto* bell : bells) {
        std::lock_guard bell_lock(bell->mutex);
        if (bell->waiter) dropped.push_back(std::exchange(bell->waiter, nullptr));
      }
      bells.clear();
    }
    // Destroyed outside the locks: a task that goes may take its bell along.
    dropped.clear();
  }
};

class BellService : public asio::execution_context::service {
 public:
  using key_type = BellService;
  inline static asio::execution_context::id id;

  explicit BellService(asio::execution_context& context)
      : asio::execution_context::service(context), waiting_(std::make_shared<WaitingBells>()) {}

  const std::shared_ptr<WaitingBells>& waiting() const { return waiting_; }

 private:
  void shutdown() override { waiting_->shut_down(); }

  std::shared_ptr<WaitingBells> waiting_;
};

template <class Executor>
std::shared_ptr<WaitingBells> waiting_bells_of(const Executor& executor) {
  auto& context = asio::query(executor, asio::execution::context);
  return asio::use_service<BellService>(context).waiting();
}

}  // namespace

Bell::Impl::~Impl() {
  if (runtime) runtime->leave(this);
}

Bell::Bell(const asio::any_io_executor&) : impl_(std::make_shared<Impl>()) {}

void Bell::ring() const {
  std::move_only_function<void(error_code)> waiter;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->waiter) {
      impl_->rung = true;
      return;
    }
    waiter = std::exchange(impl_->waiter, nullptr);
  }
  waiter(error_code{});
}

namespace {

struct InitiateWait {
  std::shared_ptr<Bell::Impl> impl;

  template <class Handler>
  void operator()(Handler handler) const {
    auto executor = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto runtime = waiting_bells_of(executor);
    auto complete = [executor, handler = std::move(handler)](error_code ec) mutable {
      asio::post(executor, [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
    };
    std::shared_ptr<WaitingBells> previous;
    {
      std::lock_guard lock(impl->mutex);
      if (impl->runtime != runtime) previous = std::exchange(impl->runtime, runtime);
    }
    if (previous) previous->leave(impl.get());
    // The runtime's lock, then the bell's: the order of its shutdown.
    std::unique_lock runtime_lock(runtime->mutex);
    // A runtime that has shut down keeps no waits: the task is dropped.
    if (runtime->shut) return;
    runtime->bells.insert(impl.get());
    std::unique_lock lock(impl->mutex);
    runtime_lock.unlock();
    if (impl->rung) {
      impl->rung = false;
      lock.unlock();
      complete(error_code{});
      return;
    }
    const std::uint64_t generation = ++impl->generation;
    impl->waiter = std::move(complete);
    lock.unlock();
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<Bell::Impl>(impl), generation](asio::cancellation_type) {
        auto impl = weak.lock();
        if (!impl) return;
        std::move_only_function<void(error_code)> waiter;
        {
          std::lock_guard lock(impl->mutex);
          if (impl->generation != generation || !impl->waiter) return;
          waiter = std::exchange(impl->waiter, nullptr);
        }
        waiter(asio::error::operation_aborted);
      });
    }
  }
};

}  // namespace

asio::awaitable<void> Bell::wait() const {
  auto impl = impl_;
  auto waiting =
      asio::async_initiate<const asio::use_awaitable_t<>, void(error_code)>(InitiateWait{impl}, asio::use_awaitable);
  try {
    co_await std::move(waiting);
  } catch (const boost::system::system_error&) {
    // A cancelled wait ends quietly; what the bell was about stays where the
    // ringer left it.
  }
}

asio::awaitable<bool> cancelled_here() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace lab
