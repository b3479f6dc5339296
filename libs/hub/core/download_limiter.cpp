#include "hub/core/download_limiter.hpp"

#include <list>
#include <map>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lab::hub::core {

namespace asio = boost::asio;

namespace {

// A counting semaphore that coroutines on any thread wait on in turn. A
// permit given back goes to the longest waiter; a waiter that is cancelled
// leaves the line, or passes on the permit it was just given.
class Semaphore {
 public:
  explicit Semaphore(std::size_t permits) : free_(permits) {}

  // True once a permit is held; false when the wait was cancelled. A wait
  // whose coroutine is destroyed before it ends leaves the line too.
  asio::awaitable<bool> acquire() {
    std::shared_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      if (free_ > 0 && line_.empty()) {
        --free_;
        co_return true;
      }
      waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
      line_.push_back(waiter);
    }
    InLine in_line{this, waiter};
    auto [ec] = co_await waiter->ready.async_receive(asio::as_tuple(asio::use_awaitable));
    if (!ec) {
      in_line.waiter.reset();
      co_return true;
    }
    co_return false;
  }

  void release() {
    std::lock_guard lock(mutex_);
    release_locked();
  }

 private:
  struct Waiter {
    explicit Waiter(const asio::any_io_executor& executor) : ready(executor, 1) {}
    asio::experimental::concurrent_channel<void(boost::system::error_code)> ready;
    bool granted = false;
  };

  // A waiter that gives up leaves the line, or passes on the permit it was
  // just given.
  struct InLine {
    Semaphore* semaphore;
    std::shared_ptr<Waiter> waiter;
    ~InLine() {
      if (!waiter) return;
      std::lock_guard lock(semaphore->mutex_);
      if (waiter->granted) {
        semaphore->release_locked();
      } else {
        semaphore->line_.remove(waiter);
      }
    }
  };

  void release_locked() {
    if (line_.empty()) {
      ++free_;
      return;
    }
    auto next = std::move(line_.front());
    line_.pop_front();
    next->granted = true;
    (void)next->ready.try_send(boost::system::error_code{});
  }

  std::mutex mutex_;
  std::size_t free_;
  std::list<std::shared_ptr<Waiter>> line_;
};

// One permit, given back when dropped.
class Permit {
 public:
  explicit Permit(std::shared_ptr<Semaphore> semaphore) : semaphore_(std::move(semaphore)) {}
  Permit(Permit&&) noexcept = default;
  Permit& operator=(Permit&&) = delete;
  ~Permit() {
    if (semaphore_) semaphore_->release();
  }

 private:
  std::shared_ptr<Semaphore> semaphore_;
};

struct PcTurns {
  std::shared_ptr<Semaphore> running = std::make_shared<Semaphore>(1);
  std::size_t reservations = 0;
};

}  // namespace

struct DownloadLimiter::Impl {
  std::shared_ptr<Semaphore> running = std::make_shared<Semaphore>(kDownloadsRunning);
  mutable std::mutex mutex;
  std::map<std::string, PcTurns> pcs;

  void release_turn(const std::string& device_id) {
    std::lock_guard lock(mutex);
    auto found = pcs.find(device_id);
    if (found == pcs.end()) return;
    if (--found->second.reservations == 0) pcs.erase(found);
  }
};

struct DownloadTurn::Impl {
  std::shared_ptr<DownloadLimiter::Impl> limiter;
  std::shared_ptr<Semaphore> pc_running;
  std::string device_id;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (limiter) limiter->release_turn(device_id);
  }
};

struct DownloadSlot::Permits {
  Permit pc;
  Permit hub;
};

DownloadTurn::DownloadTurn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DownloadTurn::DownloadTurn(DownloadTurn&&) noexcept = default;
DownloadTurn& DownloadTurn::operator=(DownloadTurn&&) noexcept = default;
DownloadTurn::~DownloadTurn() = default;
const std::string& DownloadTurn::device_id() const {
  return impl_->device_id;
}

DownloadSlot::DownloadSlot(DownloadTurn turn, std::unique_ptr<Permits> permits)
    : permits_(std::move(permits)), turn_(std::move(turn)) {}
DownloadSlot::DownloadSlot(DownloadSlot&&) noexcept = default;
DownloadSlot& DownloadSlot::operator=(DownloadSlot&&) noexcept = default;
DownloadSlot::~DownloadSlot() = default;

DownloadLimiter::DownloadLimiter() : impl_(std::make_shared<Impl>()) {}
DownloadLimiter::~DownloadLimiter() = default;

std::size_t DownloadLimiter::reservations(const std::string& device_id) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->pcs.find(device_id);
  return found == impl_->pcs.end() ? 0 : found->second.reservations;
}

std::optional<DownloadTurn> reserve_download_turn(DownloadLimiter& limiter, std::string device_id) {
  auto& impl = *limiter.impl_;
  std::lock_guard lock(impl.mutex);
  PcTurns& pc = impl.pcs[device_id];
  if (pc.reservations >= kDownloadsReservedPerPc) return std::nullopt;
  ++pc.reservations;
  auto turn = std::make_unique<DownloadTurn::Impl>();
  turn->limiter = limiter.impl_;
  turn->pc_running = pc.running;
  turn->device_id = std::move(device_id);
  return DownloadTurn(std::move(turn));
}

asio::awaitable<Result<DownloadSlot>> acquire_download_slot(DownloadTurn turn) {
  // The PC's own permit first, so a PC waiting behind its own download never
  // holds a hub-wide permit.
  auto pc_semaphore = turn.impl_->pc_running;
  if (!co_await pc_semaphore->acquire()) co_return fail(Errc::cancelled, "the wait for a download slot ended");
  Permit pc(pc_semaphore);
  auto hub_semaphore = turn.impl_->limiter->running;
  if (!co_await hub_semaphore->acquire()) co_return fail(Errc::cancelled, "the wait for a download slot ended");
  Permit hub(hub_semaphore);
  co_return DownloadSlot(std::move(turn),
                         std::make_unique<DownloadSlot::Permits>(DownloadSlot::Permits{std::move(pc), std::move(hub)}));
}

}  // namespace lab::hub::core
