/*
 * Writes everything the hub sends on one PC's socket from a single coroutine, so no two writes
 * overlap. Each round looks at the queue, presentation and watch inlets in a shuffled order,
 * serves at most one and starts over; the bell is awaited only when all three had nothing. What
 * was last sent is remembered, so repeated states are not written again.
 */
#include "hub/agent_port/agent_writer.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <variant>

#include "protocol/hub_message.hpp"

namespace lab::hub::agent_port {

namespace asio = boost::asio;

namespace {

constexpr std::uint16_t kNormalClosure = 1000;

enum class Inlet : std::uint8_t { queue, presenting, watch };
// `wrote` means that an inlet had something, even if no message came of it, and asks for a new
// round. `idle` passes on to the next inlet.
enum class Turn : std::uint8_t { idle, wrote, end };

std::minstd_rand& shuffler() {
  // One engine per thread, seeded once, so it needs no lock.
  thread_local std::minstd_rand engine{std::random_device{}()};
  return engine;
}

bool is_reject(const protocol::HubMessage& message) {
  return std::holds_alternative<protocol::hub_message::Reject>(message);
}

class Writer {
 public:
  Writer(net::WsLink& link, WriterInlets inlets) : link_(link), inlets_(std::move(inlets)) {}

  asio::awaitable<void> run() {
    std::array<Inlet, 3> order{Inlet::queue, Inlet::presenting, Inlet::watch};
    for (;;) {
      // A fixed order would let an inlet that is always busy keep the later ones from being
      // served.
      std::shuffle(order.begin(), order.end(), shuffler());
      Turn turn = Turn::idle;
      for (const Inlet inlet : order) {
        switch (inlet) {
          case Inlet::queue: turn = co_await serve_queue(); break;
          case Inlet::presenting: turn = co_await serve_presenting(); break;
          case Inlet::watch: turn = co_await serve_watch(); break;
        }
        if (turn != Turn::idle) break;
      }
      if (turn == Turn::end) co_return;
      if (turn == Turn::idle) {
        auto ringing = inlets_.bell.wait();
        co_await std::move(ringing);
      }
    }
  }

 private:
  asio::awaitable<Turn> serve_queue() {
    auto taken = inlets_.queue.try_receive();
    if (taken.kind == pcs::AgentReceiver::Kind::empty) co_return Turn::idle;
    if (taken.kind == pcs::AgentReceiver::Kind::ended) co_return Turn::end;
    const bool reject = is_reject(*taken.message);
    auto writing = link_.write_text(protocol::write_hub_message(*taken.message));
    auto written = co_await std::move(writing);
    // A reject is the last message a PC gets, so it ends the writer just as a failed write does.
    if (!written || reject) {
      co_await close();
      co_return Turn::end;
    }
    co_return Turn::wrote;
  }

  asio::awaitable<Turn> serve_presenting() {
    if (!presenting_open_) co_return Turn::idle;
    if (inlets_.presenting.closed()) {
      // Unlike the other two inlets, a closed presentation does not end the writer; the flag only
      // takes it out of later rounds.
      presenting_open_ = false;
      co_return Turn::idle;
    }
    if (!inlets_.presenting.changed()) co_return Turn::idle;
    const core::PresentingState state = inlets_.presenting.take();
    if (state.mode != mode_sent_) {
      mode_sent_ = state.mode;
      // Slide numbers count only within one presentation. If slide 7 was sent before the mode
      // became none, slide 7 is sent again in the next one.
      if (!state.mode) slide_sent_.reset();
      auto writing = link_.write_text(protocol::write_hub_message(protocol::hub_message::Present{.mode = state.mode}));
      if (!co_await std::move(writing)) co_return Turn::end;
    }
    // Comes after the mode, so the PC knows of the presentation before its first slide. A slide
    // without bytes is not marked as sent.
    if (state.mode && state.slide && state.slide->bytes && slide_sent_ != state.slide->seq) {
      slide_sent_ = state.slide->seq;
      auto writing = link_.write_binary(state.slide->bytes);
      if (!co_await std::move(writing)) co_return Turn::end;
    }
    co_return Turn::wrote;
  }

  asio::awaitable<Turn> serve_watch() {
    if (inlets_.watch.closed()) {
      co_await drain();
      co_return Turn::end;
    }
    if (!inlets_.watch.changed()) co_return Turn::idle;
    pcs::WatchValue request = inlets_.watch.take();
    // Nothing was written, but `wrote` brings another look at all inlets before waiting.
    if (request == watch_sent_) co_return Turn::wrote;
    watch_sent_ = request;
    protocol::hub_message::Watch watch;
    if (request) watch = {.thumbnails = request->thumbnails, .live = request->live, .control = request->control};
    auto writing = link_.write_text(protocol::write_hub_message(watch));
    if (!co_await std::move(writing)) {
      co_await close();
      co_return Turn::end;
    }
    co_return Turn::wrote;
  }

  // The record is gone: only a reject already queued is still delivered.
  asio::awaitable<void> drain() {
    for (;;) {
      auto taken = inlets_.queue.try_receive();
      if (taken.kind != pcs::AgentReceiver::Kind::message) co_return;
      // Other messages still queued are dropped.
      if (!is_reject(*taken.message)) continue;
      auto writing = link_.write_text(protocol::write_hub_message(*taken.message));
      (void)co_await std::move(writing);
      co_await close();
      co_return;
    }
  }

  asio::awaitable<void> close() {
    auto closing = link_.close(kNormalClosure, "");
    (void)co_await std::move(closing);
  }

  net::WsLink& link_;
  WriterInlets inlets_;
  std::optional<protocol::PresentMode> mode_sent_;
  std::optional<std::uint32_t> slide_sent_;
  bool presenting_open_ = true;
  pcs::WatchValue watch_sent_;
};

}  // namespace

asio::awaitable<void> agent_writer_task(net::WsLink& link, WriterInlets inlets) {
  Writer writer(link, std::move(inlets));
  co_await writer.run();
}

}  // namespace lab::hub::agent_port
