/*
 * Plays a set of simulated PCs against a hub on the local machine, steered by JSON lines read from
 * a stream. serve() makes the identities, enrols the paired PCs and hands everything to Served,
 * whose one io_context thread runs a coroutine per PC: connect, hello, then a session until it
 * ends, and again. The reading thread only checks an instruction and posts it, so PC state is
 * changed on the io_context's thread alone. What the hub sends, and how pairings and downloads
 * went, is written out as one JSON line each. End of input stops the run.
 */
#include "labsim/serve.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <thread>
#include <utility>
#include <variant>

#include <sodium/crypto_hash_sha256.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/temp_folder.hpp"
#include "hub/testing/test_agent.hpp"
#include "labsim/pairing_pc.hpp"
#include "labsim/picture.hpp"
#include "protocol/agent_message.hpp"
#include "protocol/hub_message.hpp"
#include "protocol/json.hpp"
#include "protocol/picture_frame.hpp"

namespace lab::labsim {

namespace asio = boost::asio;
namespace am = protocol::agent_message;
namespace hm = protocol::hub_message;
namespace json = protocol::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A state goes out at least this often while a session's loop is free to turn, and sooner when one
// is marked as changed.
constexpr auto kStateEvery = 5s;
// The longest a session waits for a frame before it looks at its flags again, and how often a PC
// that is offline or unpaired checks whether it may connect.
constexpr auto kLookEvery = 50ms;
// The countdown given to a power command, and to a scripted one that names no "ms_left".
constexpr std::uint32_t kPowerMs = 30'000;

// Wall-clock time, for values that leave this process (a picture's taken_at, the enrolment). Due
// times use Clock instead, which a change of the system time does not move.
std::uint64_t wall_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// How a PC answers the commands it gets.
struct Answer {
  // With none the command is still printed but the hub gets no ack; error sends a refusal carrying
  // the text below and leaves the PC's state as it was.
  enum class Kind : std::uint8_t { ok, error, none } kind = Kind::ok;
  std::string error;
  std::chrono::milliseconds delay{0};
};

// How a PC answers a share once it has fetched the files.
struct ShareAnswer {
  // The error text is sent only with the failed status.
  protocol::DeliveryStatus status = protocol::DeliveryStatus::delivered;
  std::string error;
};

// Two lower-case digits a byte, high half first: 0xAF gives "af", as 0xAF >> 4 is 10 and 0xAF & 15
// is 15. The result is 64 characters for an input of any length, empty included.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// An answer waiting for its delay to pass. The action travels with it because the state follows
// the command when the ack is sent, not when the command arrives.
struct PendingAck {
  Clock::time_point due;
  am::Ack ack;
  bool ok = true;
  protocol::Action action;
};

// One scripted PC; touched only on the io_context's thread.
struct ServedPc {
  std::string device_id;
  std::string hostname;
  hub::testing::AgentIdentity identity;
  protocol::AgentState state;
  // When the countdown in state.power was set; report() subtracts the time since then, so the two
  // must be set together.
  Clock::time_point power_since;
  Answer answer;
  ShareAnswer share_answer;
  // The outer optional says whether the hand is up, the inner one whether it has a note: an
  // engaged outer with an empty inner is a hand raised without a word.
  std::optional<std::optional<std::string>> hand;  // raised, with its note
  bool hand_dirty = false;                         // the hub is still to hear of the hand
  bool online = true;
  bool pictures = true;  // answers a watch with pictures
  bool changed = false;  // a new state to report now
  // Outside the lab until a pairing is approved; meanwhile its identity
  // presents no certificate.
  bool paired = true;
  // Withdraws the pairing under way, if any (owned by Served).
  asio::cancellation_signal* pairing = nullptr;
  // What the PC's next hello says of it beyond the test agent's defaults.
  std::optional<std::string> agent_version;
  std::optional<std::string> mac;
  std::optional<protocol::Hardware> hardware;
};

// Owns the PCs and the thread they run on. start() must be followed by stop() before destruction,
// since destroying a std::thread that is still joinable ends the program.
class Served {
 public:
  Served(const ServeSettings& settings, std::ostream& out, std::vector<ServedPc> pcs)
      : address_("127.0.0.1:" + std::to_string(settings.agent_port)),
        picture_(padded_jpeg(settings.thumb_bytes)),
        live_picture_(settings.live_jpeg.empty() ? picture_ : stampable_jpeg(settings.live_jpeg)),
        out_(out) {
    // Each PC gets its own allocation, so the references the coroutines hold stay good; the vector
    // itself does not change after this, which lets instruct() read its size from another thread.
    for (auto& pc : pcs) pcs_.push_back(std::make_unique<ServedPc>(std::move(pc)));
  }

  void start() {
    // Spawned before the thread starts: run() returns as soon as it has no work, so it must find
    // the coroutines waiting.
    for (std::size_t k = 0; k < pcs_.size(); ++k) asio::co_spawn(io_, run_pc(k), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

  void stop() {
    stopping_ = true;
    // Sessions waiting for a frame wake within kLookEvery, see the flag and close their
    // connections; this leaves them time for it. Whatever is still under way afterwards, such as a
    // long download, is cut off by io_.stop().
    std::this_thread::sleep_for(300ms);
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Applies one instruction line on the PCs' thread; false with a reason for a bad one.
  std::optional<std::string> instruct(const std::string& line) {
    auto parsed = json::parse(line);
    if (!parsed) return "not JSON: " + parsed.error();
    const json::Value* pc = parsed->find("pc");
    if (!pc || pc->kind() != json::Kind::u64 || pc->as_u64() == 0 || pc->as_u64() > pcs_.size())
      return "\"pc\" must be a PC's number from 1";
    // Taken out before the value is moved into the handler, as pc points into that value. Numbers
    // start at 1, so {"pc":1} is index 0.
    const std::size_t index = pc->as_u64() - 1;
    // The device fields of a line are applied before its "pair", so a pairing started by the same
    // line already describes the PC with them. No value returned means the line was queued, not
    // that it has taken effect.
    asio::post(io_, [this, index, value = std::move(*parsed)] {
      apply(*pcs_[index], value);
      if (const auto* pair = value.find("pair")) pair_or_withdraw(index, *pair);
    });
    return std::nullopt;
  }

 private:
  // Merges one instruction into the PC: a key that is absent leaves its part untouched, while null
  // clears where null is accepted. Sessions notice the result on their next turn.
  static void apply(ServedPc& pc, const json::Value& value) {
    if (const auto* state = value.find("state")) {
      auto text = [&](const char* key, std::optional<std::string>& into) {
        if (const auto* v = state->find(key)) into = v->is_null() ? std::nullopt : std::optional(v->as_string());
      };
      auto flag = [&](const char* key, bool& into) {
        if (const auto* v = state->find(key)) into = v->as_bool();
      };
      text("user", pc.state.user);
      text("app", pc.state.app);
      flag("student_app", pc.state.student_app);
      flag("can_control", pc.state.can_control);
      flag("locked", pc.state.locked);
      flag("internet_off", pc.state.internet_off);
      flag("user_admin", pc.state.user_admin);
      if (const auto* v = state->find("blocked")) {
        // The list is replaced, not added to, so an empty array unblocks everything.
        pc.state.blocked.clear();
        for (const auto& site : v->as_array()) pc.state.blocked.push_back(site.as_string());
      }
      if (const auto* v = state->find("power")) {
        if (v->is_null()) {
          pc.state.power.reset();
        } else {
          const std::string& op = v->find("op")->as_string();
          // An op other than "restart" or "log_out" counts as a shutdown.
          pc.state.power = protocol::PowerCountdown{
              .op = op == "restart"   ? protocol::PowerOp::restart
                    : op == "log_out" ? protocol::PowerOp::log_out
                                      : protocol::PowerOp::shutdown,
              .ms_left = static_cast<std::uint32_t>(v->find("ms_left") ? v->find("ms_left")->as_u64() : kPowerMs)};
          pc.power_since = Clock::now();
        }
      }
      pc.changed = true;
    }
    if (const auto* answer = value.find("answer")) {
      if (answer->kind() == json::Kind::string) {
        // A string other than "none" means ok. An error text from an earlier instruction may stay
        // behind, but it is not sent while the kind is ok.
        pc.answer.kind = answer->as_string() == "none" ? Answer::Kind::none : Answer::Kind::ok;
      } else if (const auto* error = answer->find("error")) {
        pc.answer.kind = Answer::Kind::error;
        pc.answer.error = error->as_string();
      }
    }
    // Counts for commands that arrive from now on; acks already queued keep their due time.
    if (const auto* delay = value.find("delay_ms")) pc.answer.delay = std::chrono::milliseconds(delay->as_u64());
    if (const auto* hand = value.find("hand")) {
      if (hand->is_null()) {
        pc.hand.reset();
      } else {
        const auto* note = hand->find("note");
        // {"hand":{}} and {"hand":{"note":null}} both raise the hand without a note; only
        // {"hand":null} lowers it.
        pc.hand = note && !note->is_null() ? std::optional(note->as_string()) : std::nullopt;
      }
      pc.hand_dirty = true;
    }
    if (const auto* online = value.find("online")) pc.online = online->as_bool();
    if (const auto* pictures = value.find("pictures")) pc.pictures = pictures->as_bool();
    // These are read when the PC next says hello or pairs, so a PC that is connected must go
    // offline and back for the hub to hear of them. A null "mac" or "hardware" returns to the test
    // agent's default, since describe() overrides only what is set.
    if (const auto* device = value.find("device")) {
      if (const auto* v = device->find("agent_version")) pc.agent_version = v->as_string();
      if (const auto* v = device->find("mac")) pc.mac = v->is_null() ? std::nullopt : std::optional(v->as_string());
      if (const auto* v = device->find("hardware")) {
        if (v->is_null()) {
          pc.hardware.reset();
        } else {
          const auto* serial = v->find("serial");
          pc.hardware = protocol::Hardware{
              .maker = v->find("maker")->as_string(),
              .model = v->find("model")->as_string(),
              .serial = serial && !serial->is_null() ? std::optional(serial->as_string()) : std::nullopt};
        }
      }
    }
    if (const auto* files = value.find("files")) {
      if (files->kind() == json::Kind::string) {
        // The whole answer is replaced, which also drops the error of an earlier failure.
        pc.share_answer = {.status = files->as_string() == "waiting" ? protocol::DeliveryStatus::waiting
                                                                     : protocol::DeliveryStatus::delivered};
      } else if (const auto* error = files->find("error")) {
        pc.share_answer = {.status = protocol::DeliveryStatus::failed, .error = error->as_string()};
      }
    }
  }

  // What the PC says of itself in its hello and when it pairs.
  static protocol::DeviceInfo describe(const ServedPc& pc) {
    // Starts from the test agent's hello so that fields not scripted here keep its values.
    auto hello = hub::testing::test_hello(pc.device_id);
    protocol::DeviceInfo device = std::get<am::Hello>(hello).device;
    device.hostname = pc.hostname;
    if (pc.agent_version) device.agent_version = *pc.agent_version;
    if (pc.mac) device.mac = pc.mac;
    if (pc.hardware) device.hardware = pc.hardware;
    return device;
  }

  // {"pair": "123456"} starts a pairing of a PC outside the lab (a PC whose
  // pairing is under way starts again); {"pair": null} withdraws it.
  void pair_or_withdraw(std::size_t index, const json::Value& pair) {
    ServedPc& pc = *pcs_[index];
    if (pc.pairing) {
      // Clearing the pointer is how run_pairing() learns that it was withdrawn: it compares
      // pc.pairing with its own signal. A new pairing below stores a different signal, so the old
      // coroutine cannot take it for its own.
      pc.pairing->emit(asio::cancellation_type::terminal);
      pc.pairing = nullptr;
    }
    if (pair.is_null()) return;
    if (pc.paired) {
      print(pc, R"({"type":"paired","paired":{"ok":false,"error":"this PC is in the lab already"}})");
      return;
    }
    // A signal stays alive as long as the io_context: the cancelled
    // coroutine still holds its slot while it unwinds.
    pc.pairing = signals_.emplace_back(std::make_unique<asio::cancellation_signal>()).get();
    // The code is passed by value because the JSON it comes from is gone once the posted handler
    // returns, long before the coroutine ends.
    asio::co_spawn(io_, run_pairing(index, pair.as_string(), pc.pairing),
                   asio::bind_cancellation_slot(pc.pairing->slot(), [this, index](const std::exception_ptr& failed) {
                     // Cancelled at one of its waits: the connection is gone.
                     if (failed) print(*pcs_[index], R"({"type":"paired","paired":{"ok":false,"error":"withdrawn"}})");
                   }));
  }

  asio::awaitable<void> run_pairing(std::size_t index, std::string code, asio::cancellation_signal* mine) {
    ServedPc& pc = *pcs_[index];
    auto pairing = pair_pc(address_, describe(pc), std::move(code), state_.path() / pc.device_id);
    auto paired = co_await std::move(pairing);
    const bool withdrawn = pc.pairing != mine;
    // Left alone when withdrawn, as it may by then belong to a newer pairing.
    if (!withdrawn) pc.pairing = nullptr;
    std::string report = R"({"type":"paired","paired":{"ok":)";
    if (withdrawn && !paired) {
      report += R"(false,"error":"withdrawn"}})";
    } else if (paired) {
      // Reached even if the withdrawal came while the pairing was succeeding: the PC then has a
      // valid identity and counts as paired. The identity is set ahead of the flag that lets
      // run_pc() connect with it.
      pc.identity = std::move(*paired);
      pc.paired = true;
      report += "true,\"error\":null}}";
    } else {
      report += "false,\"error\":";
      // The reason is free text, so it is escaped as JSON; the fixed texts in the other branches
      // need none.
      json::write_string(report, paired.error().describe());
      report += "}}";
    }
    print(pc, report);
  }

  // The message must already be JSON, as it is put in unescaped: a line reads
  // {"pc":"SIM-0001","message":{...}}. The flush lets a reader on the other end of a pipe see each
  // line at once.
  void print(const ServedPc& pc, const std::string& message) {
    std::lock_guard lock(out_mutex_);
    out_ << R"({"pc":")" << pc.device_id << R"(","message":)" << message << "}\n" << std::flush;
  }

  // The state after an accepted command.
  static void follow(ServedPc& pc, const protocol::Action& action) {
    // Actions without a branch here are acknowledged but change nothing in the state.
    std::visit(
        [&](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, protocol::action::Lock>) pc.state.locked = true;
          if constexpr (std::is_same_v<A, protocol::action::Unlock>) pc.state.locked = false;
          if constexpr (std::is_same_v<A, protocol::action::Internet>) pc.state.internet_off = !a.on;
          if constexpr (std::is_same_v<A, protocol::action::BlockSites>) pc.state.blocked = a.sites;
          if constexpr (std::is_same_v<A, protocol::action::CancelPower>) pc.state.power.reset();
          if constexpr (std::is_same_v<A, protocol::action::LowerHand>) {
            pc.hand.reset();
            // Makes the session tell the hub that the hand is down, as it would after a scripted
            // lowering.
            pc.hand_dirty = true;
          }
          if constexpr (std::is_same_v<A, protocol::action::Power>) {
            pc.state.power = protocol::PowerCountdown{.op = a.op, .ms_left = kPowerMs};
            pc.power_since = Clock::now();
          }
        },
        action);
  }

  protocol::AgentMessage report(const ServedPc& pc) {
    // Works on a copy, so the stored ms_left stays the full countdown. With 30000 stored and 12000
    // ms gone it reports 18000; subtracting from the stored value would count the same time again
    // at the next report. The difference is signed and held at 0, so a finished countdown does not
    // wrap round.
    protocol::AgentState state = pc.state;
    state.cpu_percent = 12.5F;
    state.mem_used_mb = 2048;
    state.mem_total_mb = 8192;
    if (state.power) {
      const auto gone = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pc.power_since).count();
      state.power->ms_left = static_cast<std::uint32_t>(std::max<std::int64_t>(0, state.power->ms_left - gone));
    }
    return am::State{.state = std::move(state)};
  }

  asio::awaitable<void> pause(std::chrono::milliseconds span) {
    asio::steady_timer timer(co_await asio::this_coro::executor, span);
    // as_tuple turns a failed wait into a value that is ignored here, instead of an exception that
    // would end the PC's coroutine.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }

  // The life of one PC. A refused connection, a failed hello or an ended session all lead back to
  // the top after a short pause, so the PC keeps trying until the run stops or it is told to go
  // offline.
  asio::awaitable<void> run_pc(std::size_t index) {
    auto& pc = *pcs_[index];
    auto executor = co_await asio::this_coro::executor;
    while (!stopping_) {
      if (!pc.online || !pc.paired) {
        co_await pause(kLookEvery);
        continue;
      }
      auto connecting = hub::testing::TestAgent::connect(executor, address_, std::string("/agent"), pc.identity);
      auto connected = co_await std::move(connecting);
      if (!connected) {
        co_await pause(200ms);
        continue;
      }
      auto hello = hub::testing::test_hello(pc.device_id);
      std::get<am::Hello>(hello).device = describe(pc);
      auto greeting = connected->say_hello(std::move(hello), 10s);
      auto welcome = co_await std::move(greeting);
      if (!welcome) {
        co_await pause(200ms);
        continue;
      }
      // A hand that is up is announced again on each new connection; one that is down needs no
      // message.
      pc.hand_dirty = pc.hand.has_value();
      auto session_run = session(*connected, pc);
      co_await std::move(session_run);
      co_await pause(100ms);
    }
  }

  // One connection, from the welcome to its end. Each turn sends what is due (acks, hand, state,
  // picture) and then waits for one frame, no longer than until the next thing is due. Returning
  // for whatever reason leaves run_pc() to connect again.
  asio::awaitable<void> session(hub::testing::TestAgent& agent, ServedPc& pc) {
    std::optional<protocol::ThumbSettings> thumbs;
    // Due at once, so a new session reports its state on its first turn.
    auto next_state = Clock::now();
    auto next_thumb = Clock::time_point::max();
    // Sorted by due time, which is why looking at the front is enough. If a command at 0 ms has a
    // 500 ms delay and one at 100 ms has none, the second is moved from 100 to 500.
    std::deque<PendingAck> acks;
    for (;;) {
      if (stopping_ || !pc.online) {
        auto closing = agent.close();
        (void)co_await std::move(closing);
        co_return;
      }
      auto now = Clock::now();
      while (!acks.empty() && acks.front().due <= now) {
        PendingAck pending = std::move(acks.front());
        acks.pop_front();
        // The state changes just before the ack is sent and is marked as changed after it, so the
        // hub gets the ack first and the new state later in the same turn.
        if (pending.ok) follow(pc, pending.action);
        const protocol::AgentMessage ack = pending.ack;
        auto acking = agent.send(ack);
        if (!co_await std::move(acking)) co_return;
        if (pending.ok) pc.changed = true;
      }
      if (pc.hand_dirty) {
        const protocol::AgentMessage hand = pc.hand ? protocol::AgentMessage(am::HandRaised{.note = *pc.hand})
                                                    : protocol::AgentMessage(am::HandLowered{});
        auto sending = agent.send(hand);
        if (!co_await std::move(sending)) co_return;
        pc.hand_dirty = false;
      }
      if (pc.changed || now >= next_state) {
        pc.changed = false;
        const protocol::AgentMessage state = report(pc);
        auto reporting = agent.send(state);
        if (!co_await std::move(reporting)) co_return;
        // Counted from the start of this turn, and restarted by an early report as well.
        next_state = now + kStateEvery;
      }
      if (thumbs && pc.pictures && now >= next_thumb) {
        const auto width = std::clamp<std::uint16_t>(thumbs->width, 16, protocol::kMaxThumbnailSide);
        // A fresh copy each time, because the stamp is written into the bytes. Widths up to and
        // including 640 get the padded picture, larger ones the live one.
        std::string picture = width > 640 ? live_picture_ : picture_;
        stamp_picture(picture, steady_ns());
        // The height is worked out as 16:9 from the clamped width: 640 gives 360, and the smallest
        // width, 16, gives 9.
        auto frame = protocol::write_thumbnail_frame({.taken_at = wall_ms(),
                                                      .width = width,
                                                      .height = static_cast<std::uint16_t>(width * 9 / 16),
                                                      .format = protocol::kFormatJpeg,
                                                      .picture = picture});
        auto sending = agent.send_binary(std::move(frame));
        if (!co_await std::move(sending)) co_return;
        // The floor of 10 ms holds a watch with a tiny interval, or 0, to at most 100 pictures a
        // second.
        next_thumb = now + std::chrono::milliseconds(std::max<std::uint32_t>(thumbs->every_ms, 10));
      }
      now = Clock::now();
      // With pictures off, next_thumb may lie in the past for good; leaving it out keeps the loop
      // from spinning on 1 ms waits. The kLookEvery bound is what lets scripted changes and a stop
      // be noticed in time.
      auto until = std::min({next_state, pc.pictures ? next_thumb : Clock::time_point::max(), now + kLookEvery});
      if (!acks.empty()) until = std::min(until, acks.front().due);
      auto receiving = agent.receive(
          std::max(std::chrono::duration_cast<std::chrono::milliseconds>(until - now), std::chrono::milliseconds(1)));
      auto frame = co_await std::move(receiving);
      if (!frame) {
        // A timeout only means that something may be due; other errors end the session.
        if (frame.error().code() == Errc::timeout) continue;
        co_return;
      }
      if (frame->kind == lab::agent::link::HubFrame::Kind::close) co_return;
      if (frame->kind != lab::agent::link::HubFrame::Kind::text) continue;
      auto message = protocol::parse_hub_message_json(frame->data);
      if (!message) continue;
      // Printed before it is acted on, so commands that will get no answer show up too.
      print(pc, frame->data);
      if (auto* command = std::get_if<hm::Command>(&*message)) {
        if (pc.answer.kind == Answer::Kind::none) continue;
        const bool ok = pc.answer.kind == Answer::Kind::ok;
        // Kind, error and delay are fixed when the command arrives; instructions that come while
        // the ack waits do not alter it.
        PendingAck pending{.due = Clock::now() + pc.answer.delay,
                           .ack = am::Ack{.ack = {.command_id = command->command.id,
                                                  .ok = ok,
                                                  .error = ok ? std::nullopt : std::optional(pc.answer.error)}},
                           .ok = ok,
                           .action = command->command.action};
        // Acks keep their order: a later one is never due before an earlier one.
        if (!acks.empty()) pending.due = std::max(pending.due, acks.back().due);
        acks.push_back(std::move(pending));
      } else if (auto* watch = std::get_if<hm::Watch>(&*message)) {
        thumbs = watch->thumbnails;
        // The first picture goes out on the next turn; a watch without thumbnails stops them.
        next_thumb = thumbs ? Clock::now() : Clock::time_point::max();
      } else if (auto* files = std::get_if<hm::Files>(&*message)) {
        // Fetched whole, as the agent's download would, then answered as told.
        auto fetching = hub::testing::fetch_download(co_await asio::this_coro::executor, address_,
                                                     "/share/" + files->share_id, pc.identity, 120s);
        // The session does nothing else while this runs, so acks, states and pictures wait for the
        // download. The share answer is read afterwards, so an instruction that arrives meanwhile
        // still counts.
        auto fetched = co_await std::move(fetching);
        std::string report = R"({"share_id":")" + files->share_id + R"(",)";
        if (fetched && !fetched->error) {
          report += R"("bytes":)" + std::to_string(fetched->bytes.size()) + R"(,"sha256":")" +
                    sha256_hex(fetched->bytes) + R"("})";
        } else {
          report += R"("error":true})";
        }
        print(pc, R"({"type":"fetched","fetched":)" + report + "}");
        const protocol::AgentMessage status = am::FilesStatus{
            .share_id = files->share_id,
            .status = pc.share_answer.status,
            .error = pc.share_answer.status == protocol::DeliveryStatus::failed ? std::optional(pc.share_answer.error)
                                                                                : std::nullopt};
        auto answering = agent.send(status);
        if (!co_await std::move(answering)) co_return;
      } else if (std::holds_alternative<hm::Reject>(*message)) {
        co_return;
      }
    }
  }

  std::string address_;
  // Must stay declared ahead of live_picture_, which is initialised from it when no live JPEG is
  // given.
  std::string picture_;
  std::string live_picture_;
  std::ostream& out_;
  std::mutex out_mutex_;
  std::vector<std::unique_ptr<ServedPc>> pcs_;
  // The credentials of the PCs that paired, as the agent keeps them.
  TempFolder state_{"labsim-pairing"};
  std::vector<std::unique_ptr<asio::cancellation_signal>> signals_;
  // Declared after the PCs and signals so that it is destroyed before them: coroutines still
  // suspended in it refer to both.
  asio::io_context io_;
  std::thread thread_;
  // Atomic because stop() sets it from the caller's thread while the coroutines read it on theirs.
  std::atomic<bool> stopping_{false};
};

}  // namespace

// Returns 1 if the setup fails or an instruction was refused, else 0.
int serve(const ServeSettings& settings, std::istream& in, std::ostream& out) {
  auto lab = hub::testing::TestLab::from_data_folder(settings.data_folder);
  if (!lab) {
    std::fprintf(stderr, "labsim: read the lab CA: %s\n", lab.error().describe().c_str());
    return 1;
  }
  std::vector<ServedPc> pcs;
  std::vector<hub::testing::AgentIdentity> identities;
  // Paired PCs come first: with 3 paired and 2 unpaired, SIM-0001 to SIM-0003 get certificates and
  // SIM-0004 and SIM-0005 start without one.
  for (std::size_t k = 1; k <= settings.pcs + settings.unpaired; ++k) {
    char id[16];
    std::snprintf(id, sizeof id, "SIM-%04zu", k);
    const bool paired = k <= settings.pcs;
    auto identity = paired ? lab->identity(id) : lab->anonymous();
    if (!identity) {
      std::fprintf(stderr, "labsim: make a PC certificate: %s\n", identity.error().describe().c_str());
      return 1;
    }
    // Copied before the identity is moved into its PC below. Unpaired PCs are left out, as they
    // are not to be enrolled.
    if (paired) identities.push_back(*identity);
    ServedPc pc{.device_id = id,
                .hostname = k <= settings.hostnames.size() ? settings.hostnames[k - 1] : "host-" + std::string(id),
                .identity = std::move(*identity)};
    pc.state.student_app = true;
    pc.state.can_control = true;
    pc.paired = paired;
    pcs.push_back(std::move(pc));
  }
  // Done before start(), so no PC connects before it is enrolled.
  if (auto enrolled = hub::testing::enrol(settings.data_folder, identities, wall_ms()); !enrolled) {
    std::fprintf(stderr, "labsim: enrol the PCs: %s\n", enrolled.error().describe().c_str());
    return 1;
  }
  Served served(settings, out, std::move(pcs));
  served.start();
  int status = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (auto bad = served.instruct(line)) {
      std::fprintf(stderr, "labsim: instruction refused: %s\n", bad->c_str());
      // A refused line does not end the run; the later ones are still carried out and the exit
      // status tells of it.
      status = 1;
    }
  }
  served.stop();
  return status;
}

}  // namespace lab::labsim
