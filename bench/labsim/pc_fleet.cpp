/*
 * Runs each simulated PC as a coroutine that joins the hub, holds a session and joins again until
 * the fleet stops. The coroutines share one io_context run by one thread, so a session's local
 * state needs no lock. The caller's thread reaches them through atomics (the stop flag, each PC's
 * drop flag, the counters) and through the log, which a mutex guards. stop() joins that thread
 * before the members it uses are destroyed.
 */
#include "labsim/pc_fleet.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "labsim/picture.hpp"
#include "protocol/hub_message.hpp"
#include "protocol/picture_frame.hpp"

namespace lab::labsim {

namespace asio = boost::asio;
namespace am = protocol::agent_message;
namespace hm = protocol::hub_message;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kStateEvery = 5s;
// The longest wait for the hub between two looks at the drop and stop flags.
constexpr auto kLookEvery = 250ms;
constexpr auto kHelloLimit = 10s;

asio::awaitable<void> pause(std::chrono::milliseconds span) {
  asio::steady_timer timer(co_await asio::this_coro::executor, span);
  // as_tuple hands a timer error back as a value, so an aborted wait ends the pause without
  // throwing.
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// A close frame, waited for at most 2 s: the close handshake waits for the
// hub's answer, which a busy or stopping hub may never send.
asio::awaitable<void> close_soon(hub::testing::TestAgent& agent) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, 2s);
  (void)co_await (agent.close() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
}

std::chrono::milliseconds between(std::mt19937& random, int low_ms, int high_ms) {
  return std::chrono::milliseconds(std::uniform_int_distribution<int>(low_ms, high_ms)(random));
}

std::uint64_t wall_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

protocol::AgentMessage state_report(bool locked) {
  // std::get relies on the test heartbeat being a State message and throws otherwise. The lock
  // flag alone is replaced; the rest stays as the heartbeat has it.
  auto report = std::get<am::State>(hub::testing::heartbeat("student"));
  report.state.locked = locked;
  return report;
}

}  // namespace

PcFleet::PcFleet(std::string address, std::vector<hub::testing::AgentIdentity> identities, std::string picture)
    : address_(std::move(address)), picture_(std::move(picture)) {
  pcs_.reserve(identities.size());
  for (auto& identity : identities) {
    // A Pc holds an atomic and can't be moved, so the vector stores pointers to them.
    pcs_.push_back(std::make_unique<Pc>(std::move(identity)));
  }
}

PcFleet::~PcFleet() {
  stop();
}

void PcFleet::start(std::chrono::milliseconds spread) {
  std::mt19937 random(20'261'217);
  for (std::size_t index = 0; index < pcs_.size(); ++index) {
    // Counted before the coroutine exists, so stop() can't read zero while a PC is still waiting
    // to run.
    ++running_;
    asio::co_spawn(io_, run_pc(index, between(random, 0, static_cast<int>(spread.count()))), asio::detached);
  }
  // Started after the spawns: io_context::run() returns once it has no work left, so a thread
  // started earlier could end at once.
  thread_ = std::thread([this] { io_.run(); });
}

void PcFleet::stop() {
  stopping_ = true;
  // Covers a fleet that was not started and a second call, such as the destructor's after an
  // explicit stop().
  if (!thread_.joinable()) return;
  // Each PC sees the flag within its next look (250 ms) or at the end of a
  // connection attempt (10 s at most per step); stragglers after that are
  // dropped with the io_context.
  const auto deadline = Clock::now() + 40s;
  while (running_ > 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  io_.stop();
  thread_.join();
}

void PcFleet::churn(double probability, std::mt19937& random) {
  std::bernoulli_distribution drop(probability);
  for (auto& pc : pcs_) {
    if (drop(random)) pc->drop = true;
  }
}

FleetLog PcFleet::take_log() {
  std::lock_guard lock(window_mutex_);
  return std::exchange(log_, FleetLog{});
}

FleetCounts PcFleet::counts() const {
  // Each counter is loaded on its own, so the figures may be a few messages apart while the PCs
  // run.
  return {.connects = connects_,
          .connect_failures = connect_failures_,
          .rejects = rejects_,
          .commands = commands_,
          .acks = acks_,
          .watches = watches_,
          .thumbnails = thumbnails_};
}

asio::awaitable<void> PcFleet::run_pc(std::size_t index, std::chrono::milliseconds start_after) {
  auto& pc = *pcs_[index];
  // A seed of its own for each PC keeps their random pauses from running in step: index 0 gives 1,
  // index 1 gives 7920.
  std::mt19937 random(static_cast<std::uint32_t>(index) * 7919U + 1U);
  co_await pause(start_after);
  auto executor = co_await asio::this_coro::executor;
  while (!stopping_) {
    auto joining = hub::testing::join_hub(executor, address_, pc.identity, [this] { return !stopping_.load(); }, random,
                                          {.hello_within = kHelloLimit});
    auto joined = co_await std::move(joining);
    connect_failures_ += joined.failures;
    if (!joined.agent) break;
    ++connects_;
    ++online_;
    // churn() also marks PCs that are offline; clearing the flag here keeps such an old mark from
    // ending the new connection.
    pc.drop = false;
    co_await session(*joined.agent, index);
    --online_;
    if (!stopping_) co_await pause(between(random, 100, 1000));
  }
  --running_;
}

asio::awaitable<void> PcFleet::session(hub::testing::TestAgent& agent, std::size_t index) {
  auto& pc = *pcs_[index];
  bool locked = false;
  std::optional<protocol::ThumbSettings> thumbs;
  auto next_state = Clock::now();
  // The far end of the clock means that no thumbnail is due; a watch message with settings brings
  // it to now.
  auto next_thumb = Clock::time_point::max();
  // A state report at once, then every 5 s.
  for (;;) {
    // exchange() uses the mark up, so it costs one connection, not the next one too.
    const bool dropping = pc.drop.exchange(false);
    if (dropping) {
      std::lock_guard lock(window_mutex_);
      log_.dropped.push_back(pc.identity.device_id);
    }
    if (stopping_ || dropping) {
      co_await close_soon(agent);
      co_return;
    }
    auto now = Clock::now();
    if (now >= next_state) {
      const protocol::AgentMessage report = state_report(locked);
      auto reporting = agent.send(report);
      if (!co_await std::move(reporting)) co_return;
      // Adding to the due time keeps the 5 s rhythm free of drift. Reports missed in a stall are
      // skipped: one due at 10 s but handled at 17 s would put the next at 15 s, so it becomes 22
      // s.
      next_state += kStateEvery;
      if (next_state < now) next_state = now + kStateEvery;
    }
    if (thumbs && now >= next_thumb) {
      std::string picture = picture_;
      stamp_picture(picture, steady_ns());
      // The height follows at 16:9 in whole pixels: a width of 320 gives 180, the smallest width
      // 16 gives 9.
      const auto width = std::clamp<std::uint16_t>(thumbs->width, 16, protocol::kMaxThumbnailSide);
      auto frame = protocol::write_thumbnail_frame({.taken_at = wall_ms(),
                                                    .width = width,
                                                    .height = static_cast<std::uint16_t>(width * 9 / 16),
                                                    .format = protocol::kFormatJpeg,
                                                    .picture = picture});
      auto sending = agent.send_binary(std::move(frame));
      if (!co_await std::move(sending)) co_return;
      ++thumbnails_;
      // At least 10 ms apart, whatever the hub asks for. A PC that fell behind gets one thumbnail
      // due at once instead of a burst of all it missed.
      next_thumb += std::chrono::milliseconds(std::max<std::uint32_t>(thumbs->every_ms, 10));
      if (next_thumb < now) next_thumb = now;
    }
    now = Clock::now();
    const auto until = std::min({next_state, next_thumb, now + kLookEvery});
    // At least 1 ms: the cast cuts a remainder such as 0.4 ms to zero, and a due time already past
    // would give a negative wait.
    auto frame = co_await agent.receive(
        std::max(std::chrono::duration_cast<std::chrono::milliseconds>(until - now), std::chrono::milliseconds(1)));
    if (!frame) {
      // A timeout is the normal way back to the flags and due times; another error means the
      // connection is over.
      if (frame.error().code() == Errc::timeout) continue;
      co_return;
    }
    if (frame->kind == lab::agent::link::HubFrame::Kind::close) co_return;
    if (frame->kind != lab::agent::link::HubFrame::Kind::text) continue;
    auto message = protocol::parse_hub_message_json(frame->data);
    if (!message) continue;
    if (auto* command = std::get_if<hm::Command>(&*message)) {
      ++commands_;
      if (std::holds_alternative<protocol::action::Lock>(command->command.action)) locked = true;
      if (std::holds_alternative<protocol::action::Unlock>(command->command.action)) locked = false;
      // Each message and each awaitable is a named value: gcc 12 destroys
      // temporaries inside a co_await expression twice.
      const protocol::AgentMessage ack = am::Ack{.ack = {.command_id = command->command.id, .ok = true}};
      auto acking = agent.send(ack);
      if (!co_await std::move(acking)) co_return;
      ++acks_;
      {
        std::lock_guard lock(window_mutex_);
        log_.acks.push_back({pc.identity.device_id, std::string(protocol::action_name(command->command.action))});
      }
      // The new lock state goes out at once and leaves `next_state` alone, so the periodic report
      // still comes when due.
      const protocol::AgentMessage report = state_report(locked);
      auto reporting = agent.send(report);
      if (!co_await std::move(reporting)) co_return;
    } else if (auto* watch = std::get_if<hm::Watch>(&*message)) {
      thumbs = watch->thumbnails;
      if (thumbs) {
        ++watches_;
        next_thumb = Clock::now();
      } else {
        next_thumb = Clock::time_point::max();
      }
    } else if (std::holds_alternative<hm::Reject>(*message)) {
      ++rejects_;
      co_return;
    }
  }
}

}  // namespace lab::labsim
