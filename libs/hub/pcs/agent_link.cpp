#include "hub/pcs/agent_link.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lab::hub::pcs {

namespace asio = boost::asio;

AgentSender::AgentSender(std::shared_ptr<detail::QueueCore> core) : core_(std::move(core)) {
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  ++core_->senders;
}

AgentSender::AgentSender(const AgentSender& other) : AgentSender(other.core_) {}

AgentSender& AgentSender::operator=(const AgentSender& other) {
  if (this != &other) {
    AgentSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

AgentSender& AgentSender::operator=(AgentSender&& other) noexcept {
  if (this != &other) {
    release();
    core_ = std::move(other.core_);
  }
  return *this;
}

AgentSender::~AgentSender() {
  release();
}

void AgentSender::release() {
  if (!core_) return;
  bool last = false;
  {
    std::lock_guard lock(core_->mutex);
    last = --core_->senders == 0;
  }
  if (last) core_->receiver_bell.ring();
  core_.reset();
}

std::optional<std::pair<QueueError, protocol::HubMessage>> AgentSender::try_send(protocol::HubMessage message) const {
  if (!core_) return std::pair{QueueError::closed, std::move(message)};
  {
    std::lock_guard lock(core_->mutex);
    if (core_->receiver_gone) return std::pair{QueueError::closed, std::move(message)};
    if (core_->items.size() >= core_->capacity) return std::pair{QueueError::full, std::move(message)};
    core_->items.push_back(std::move(message));
  }
  core_->receiver_bell.ring();
  return std::nullopt;
}

asio::awaitable<bool> AgentSender::send(protocol::HubMessage message) const {
  auto core = core_;
  if (!core) co_return false;
  const core::Bell bell(co_await asio::this_coro::executor);
  for (;;) {
    {
      std::lock_guard lock(core->mutex);
      if (core->receiver_gone) co_return false;
      if (core->items.size() < core->capacity) {
        core->items.push_back(std::move(message));
        break;
      }
      core->waiting_senders.push_back(bell);
    }
    auto waiting = bell.wait();
    co_await std::move(waiting);
  }
  core->receiver_bell.ring();
  co_return true;
}

bool AgentSender::closed() const {
  if (!core_) return true;
  std::lock_guard lock(core_->mutex);
  return core_->receiver_gone;
}

asio::awaitable<void> AgentSender::wait_closed() const {
  auto core = core_;
  if (!core) co_return;
  const core::Bell bell(co_await asio::this_coro::executor);
  // The waiting senders are rung when room is made as well as at the end,
  // so the bell is put back after each ring until the queue has closed.
  for (;;) {
    {
      std::lock_guard lock(core->mutex);
      if (core->receiver_gone) co_return;
      core->waiting_senders.push_back(bell);
    }
    auto waiting = bell.wait();
    co_await std::move(waiting);
  }
}

AgentReceiver::~AgentReceiver() {
  if (!core_) return;
  std::vector<core::Bell> waiting;
  std::deque<protocol::HubMessage> dropped;
  {
    std::lock_guard lock(core_->mutex);
    core_->receiver_gone = true;
    waiting.swap(core_->waiting_senders);
    dropped.swap(core_->items);
  }
  for (const auto& bell : waiting) bell.ring();
}

AgentReceiver::Taken AgentReceiver::try_receive() {
  std::vector<core::Bell> waiting;
  Taken taken;
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->items.empty()) {
      taken.kind = Kind::message;
      taken.message.emplace(std::move(core_->items.front()));
      core_->items.pop_front();
      waiting.swap(core_->waiting_senders);
    } else if (core_->senders == 0) {
      taken.kind = Kind::ended;
    }
  }
  for (const auto& bell : waiting) bell.ring();
  return taken;
}

std::pair<AgentSender, AgentReceiver> new_agent_queue(core::Bell bell, std::size_t capacity) {
  auto shared = std::make_shared<detail::QueueCore>(std::move(bell), capacity);
  return {AgentSender(shared), AgentReceiver(shared)};
}

}  // namespace lab::hub::pcs
