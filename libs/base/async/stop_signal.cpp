#include "base/async/stop_signal.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/system/system_error.hpp>

#include "base/async/bell.hpp"

namespace lab {

namespace asio = boost::asio;

// The flag and the waits to wake, under one mutex. A wait sleeps on a bell
// of its own, so that neither fire() nor the cancellation of a wait
// (as the losing side of an `||`) ever reaches into another task's
// executor.
struct StopSignal::Impl {
  explicit Impl(const asio::any_io_executor& executor_in) : executor(executor_in) {}
  asio::any_io_executor executor;
  std::mutex mutex;
  std::unordered_map<std::uint64_t, Bell> waiting;  // under `mutex`, by wait number
  std::uint64_t next_wait = 0;                      // under `mutex`
  std::atomic<bool> fired{false};
};

namespace {

// Takes a wait's bell out of the signal when the wait ends, however it ends:
// after a fire it is already gone; otherwise (a cancelled wait, a task
// dropped while it waits) it would stay until a fire that may never come.
class WaitEntry {
 public:
  WaitEntry(std::shared_ptr<StopSignal::Impl> impl, std::uint64_t number) : impl_(std::move(impl)), number_(number) {}
  WaitEntry(const WaitEntry&) = delete;
  WaitEntry& operator=(const WaitEntry&) = delete;
  ~WaitEntry() {
    std::lock_guard lock(impl_->mutex);
    impl_->waiting.erase(number_);
  }

 private:
  std::shared_ptr<StopSignal::Impl> impl_;
  std::uint64_t number_;
};

}  // namespace

StopSignal::StopSignal(const asio::any_io_executor& executor) : impl_(std::make_shared<Impl>(executor)) {}

void StopSignal::fire() const {
  std::unordered_map<std::uint64_t, Bell> woken;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->fired = true;
    woken.swap(impl_->waiting);
  }
  for (const auto& [number, bell] : woken) bell.ring();
}

bool StopSignal::fired() const noexcept {
  return impl_->fired.load();
}

std::size_t StopSignal::waiting() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->waiting.size();
}

asio::awaitable<void> StopSignal::wait() const {
  auto impl = impl_;
  Bell bell(impl->executor);
  std::uint64_t number = 0;
  {
    std::lock_guard lock(impl->mutex);
    if (impl->fired) co_return;
    number = impl->next_wait++;
    impl->waiting.emplace(number, bell);
  }
  const WaitEntry entry(impl, number);
  while (!impl->fired.load()) {
    auto rung = bell.wait();
    co_await std::move(rung);
    auto asked = cancelled_here();
    const bool cancelled = co_await std::move(asked);
    if (cancelled) throw boost::system::system_error(asio::error::operation_aborted);
  }
}

asio::awaitable<Result<>> until_stopped(asio::awaitable<Result<>> task, StopSignal stop) {
  using namespace asio::experimental::awaitable_operators;
  auto waiting = stop.wait();
  auto ended = co_await (std::move(task) || std::move(waiting));
  if (ended.index() == 1) co_return Result<>{};
  co_return std::move(std::get<0>(ended));
}

}  // namespace lab
