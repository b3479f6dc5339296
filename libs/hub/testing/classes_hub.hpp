#pragma once

// Test support for the classes and watching tests: a hub state from
// start_hub (in memory, on a ManualClock), PCs put in its devices table with
// a live connection whose three inlets the test reads, the console events
// sent meanwhile, and the audit rows.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "base/async/bell.hpp"
#include "base/broadcast.hpp"
#include "base/ip_address.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/assembly/startup.hpp"
#include "hub/classes/class_service.hpp"
#include "hub/classes/presenting.hpp"
#include "hub/classes/watch_plan.hpp"
#include "hub/pcs/agent_link.hpp"
#include "hub/pcs/device_records.hpp"

namespace lab::hub::testing {

// The writer's ends of one PC's connection.
struct FakePc {
  explicit FakePc(pcs::AgentReceiver queue_in, pcs::WatchReceiver watch_in, pcs::PresentingReceiver presenting_in)
      : queue(std::move(queue_in)), watch(std::move(watch_in)), presenting(std::move(presenting_in)) {
    (void)watch.take();  // the value the PC connected with
    (void)presenting.take();
  }
  pcs::AgentReceiver queue;
  pcs::WatchReceiver watch;
  pcs::PresentingReceiver presenting;

  // The newest request published since the last look, if one was.
  std::optional<pcs::WatchValue> published() {
    if (!watch.changed()) return std::nullopt;
    return std::optional<pcs::WatchValue>(std::in_place, watch.take());
  }
  std::optional<core::PresentingState> shown() {
    return presenting.changed() ? std::optional(presenting.take()) : std::nullopt;
  }
};

struct PcOptions {
  bool online = true;
  std::set<std::string> features = {"control"};
  bool can_control = true;
  std::optional<std::string> name;
  std::optional<std::string> peer;  // the last connection's IP address, "127.0.0.1"
};

class ClassesHub {
 public:
  explicit ClassesHub(core::HubConfig config = {}) {
    auto started = assembly::start_hub(std::move(config), clock_);
    if (!started) throw std::runtime_error("the test hub did not start: " + started.error().describe());
    state_ = std::move(*started);
    events_ = std::make_unique<Subscriber<protocol::ConsoleEvent>>(state_->events.subscribe());
  }

  assembly::HubState& state() { return *state_; }
  std::shared_ptr<assembly::HubState> state_pointer() { return state_; }
  ManualClock& clock() { return clock_; }
  classes::WatchParts watch() { return state_->watch_parts(); }
  classes::ClassParts classes() { return state_->class_parts(); }
  classes::PresentParts present() { return state_->present_parts(); }

  // Puts a PC in the devices table; an online one gets a connection whose
  // ends the test reads through pc(id).
  void add_pc(const std::string& id, PcOptions options = {}) {
    core::DeviceRecord record;
    record.pc_view.id = id;
    record.pc_view.hostname = "host-" + id;
    record.pc_view.name = options.name;
    record.pc_view.can_control = options.can_control;
    record.pc_view.presence = options.online ? protocol::Presence::online : protocol::Presence::offline;
    record.pc_view.last_seen = clock_.wall_ms();
    record.last_peer_addr = options.peer ? IpAddress::parse(*options.peer) : std::nullopt;
    if (options.online) {
      const Bell bell(io_.get_executor());
      auto queue = pcs::new_agent_queue(bell);
      auto watch = new_cell<pcs::WatchValue>(bell, std::nullopt);
      auto presenting = new_cell<core::PresentingState>(bell, core::PresentingState{});
      record.link = std::make_shared<pcs::AgentLink>(pcs::AgentLink{.link_id = ++links_,
                                                                    .queue = std::move(queue.first),
                                                                    .watch = std::move(watch.first),
                                                                    .presenting = std::move(presenting.first),
                                                                    .features = std::move(options.features)});
      pcs_.insert_or_assign(
          id, std::make_unique<FakePc>(std::move(queue.second), std::move(watch.second), std::move(presenting.second)));
    }
    state_->devices.write([&](core::DeviceTable& table) { (void)pcs::put_device(table, id, std::move(record)); });
  }

  // Changes one PC's record in place.
  void change(const std::string& id, const std::function<void(core::DeviceRecord&)>& fn) {
    state_->devices.write([&](core::DeviceTable& table) { fn(*pcs::find_device(table, id)); });
  }

  FakePc& pc(const std::string& id) { return *pcs_.at(id); }

  const core::DeviceRecord record(const std::string& id) {
    return state_->devices.read([&](const core::DeviceTable& table) { return *pcs::find_device(table, id); });
  }

  // A PC's kept picture, as the agent service keeps one.
  void give_picture(const std::string& id, std::string frame) {
    auto item = std::make_shared<const core::PictureItem>(core::PictureItem{id, std::move(frame)});
    (void)state_->devices.keep_picture(id, clock_.wall_ms(), 0, std::move(item));
  }

  // The console events sent since the last call.
  std::vector<protocol::ConsoleEvent> events() {
    std::vector<protocol::ConsoleEvent> out;
    for (;;) {
      auto received = events_->try_receive();
      using Kind = Received<protocol::ConsoleEvent>::Kind;
      if (received.kind == Kind::empty || received.kind == Kind::closed) break;
      if (received.item) out.push_back(*received.item);
    }
    return out;
  }

  std::vector<protocol::AuditEntry> rows(const std::string& action) {
    return state_->audit.read(audit::kAuditPageMax, 0, std::nullopt, action).entries;
  }

  core::WatchState watching() {
    return state_->watching.with([](core::WatchState& state) { return state; });
  }

 private:
  ManualClock clock_;
  boost::asio::io_context io_;
  std::shared_ptr<assembly::HubState> state_;
  std::unique_ptr<Subscriber<protocol::ConsoleEvent>> events_;
  std::map<std::string, std::unique_ptr<FakePc>> pcs_;
  std::uint64_t links_ = 0;
};

// The requests the hub asks of PCs.
inline const core::WatchRequest kThumbnails{.thumbnails = {.every_ms = 1000, .width = 480}};
inline const core::WatchRequest kLive{.thumbnails = {.every_ms = 100, .width = 1280}, .live = true};
// A request published that asks for nothing (thumbnails null, live false,
// control false).
inline const std::optional<pcs::WatchValue> kAskedNothing{std::in_place};
inline const core::WatchRequest kControlled{
    .thumbnails = {.every_ms = 100, .width = 1280}, .live = true, .control = true};

}  // namespace lab::hub::testing
