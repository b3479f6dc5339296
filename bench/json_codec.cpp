// Reads and writes a realistic mix of console protocol texts with our codec
// and with Boost.JSON on the same inputs, and prints the speeds and ratios.
//
//   lab_bench_json_codec [--iterations N] [--require-ratio R]
//
// Our reader is the whole typed read (parse + conversion into the message
// types); Boost.JSON's is its DOM parse. With --require-ratio the program
// fails when our reader is slower than R times Boost.JSON's parse.
// Every input is also checked to read and to write back byte for byte, so a
// short run doubles as a smoke test.

#include <boost/json/src.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/json_codec.hpp"

// The shapes of the console protocol's PC views, commands and answers.
namespace lab::bench {

using protocol::defaulted;
using protocol::optional;
using protocol::required;

enum class PowerOp : std::uint8_t { shutdown, restart, log_out };
constexpr std::array<std::string_view, 3> enum_names(PowerOp) {
  return {"shutdown", "restart", "log_out"};
}

enum class DevicePresence : std::uint8_t { online, offline, missing };
constexpr std::array<std::string_view, 3> enum_names(DevicePresence) {
  return {"online", "offline", "missing"};
}

struct HandRaise {
  std::optional<std::string> note;
  std::uint64_t since = 0;
  static constexpr std::string_view kName = "HandRaise";
  static constexpr auto members() {
    return std::tuple{optional("note", &HandRaise::note), required("since", &HandRaise::since)};
  }
};

struct PowerPending {
  PowerOp op = PowerOp::shutdown;
  std::uint64_t at = 0;
  static constexpr std::string_view kName = "PowerPending";
  static constexpr auto members() {
    return std::tuple{required("op", &PowerPending::op), required("at", &PowerPending::at)};
  }
};

struct Hardware {
  std::string maker;
  std::string model;
  std::optional<std::string> serial;
  static constexpr std::string_view kName = "Hardware";
  static constexpr auto members() {
    return std::tuple{required("maker", &Hardware::maker), required("model", &Hardware::model),
                      optional("serial", &Hardware::serial)};
  }
};

struct DeviceView {
  std::string id;
  std::string hostname;
  std::optional<std::string> name;
  std::string os;
  std::string agent_version;
  DevicePresence presence = DevicePresence::offline;
  std::optional<std::string> user;
  std::optional<std::string> app;
  bool locked = false;
  std::optional<HandRaise> hand;
  float cpu_percent = 0;
  std::uint32_t mem_used_mb = 0;
  std::uint32_t mem_total_mb = 0;
  bool student_app = false;
  std::uint64_t last_seen = 0;
  std::optional<Hardware> hardware;
  std::optional<PowerPending> power;
  bool internet_off = false;
  std::vector<std::string> blocked;
  bool can_control = false;
  std::optional<std::string> controlled_by;
  bool user_admin = false;
  static constexpr std::string_view kName = "DeviceView";
  static constexpr auto members() {
    return std::tuple{required("id", &DeviceView::id),
                      required("hostname", &DeviceView::hostname),
                      optional("name", &DeviceView::name),
                      required("os", &DeviceView::os),
                      required("agent_version", &DeviceView::agent_version),
                      required("presence", &DeviceView::presence),
                      optional("user", &DeviceView::user),
                      optional("app", &DeviceView::app),
                      required("locked", &DeviceView::locked),
                      optional("hand", &DeviceView::hand),
                      required("cpu_percent", &DeviceView::cpu_percent),
                      required("mem_used_mb", &DeviceView::mem_used_mb),
                      required("mem_total_mb", &DeviceView::mem_total_mb),
                      required("student_app", &DeviceView::student_app),
                      required("last_seen", &DeviceView::last_seen),
                      optional("hardware", &DeviceView::hardware),
                      defaulted("power", &DeviceView::power),
                      defaulted("internet_off", &DeviceView::internet_off),
                      defaulted("blocked", &DeviceView::blocked),
                      defaulted("can_control", &DeviceView::can_control),
                      defaulted("controlled_by", &DeviceView::controlled_by),
                      defaulted("user_admin", &DeviceView::user_admin)};
  }
};

namespace action {
struct Lock {
  std::optional<std::string> message;
  bool blank = false;
  static constexpr std::string_view kTag = "lock";
  static constexpr auto members() {
    return std::tuple{optional("message", &Lock::message), defaulted("blank", &Lock::blank)};
  }
};
struct Unlock {
  static constexpr std::string_view kTag = "unlock";
  static constexpr auto members() { return std::tuple{}; }
};
struct OpenUrl {
  std::string url;
  static constexpr std::string_view kTag = "open_url";
  static constexpr auto members() { return std::tuple{required("url", &OpenUrl::url)}; }
};
struct BlockSites {
  std::vector<std::string> sites;
  static constexpr std::string_view kTag = "block_sites";
  static constexpr auto members() { return std::tuple{required("sites", &BlockSites::sites)}; }
};
}  // namespace action
using Action = std::variant<action::Lock, action::Unlock, action::OpenUrl, action::BlockSites>;

struct CommandFailure {
  std::string device_id;
  std::string error;
  static constexpr std::string_view kName = "CommandFailure";
  static constexpr auto members() {
    return std::tuple{required("device_id", &CommandFailure::device_id), required("error", &CommandFailure::error)};
  }
};

struct CommandResult {
  std::string request_id;
  std::string action;
  std::uint32_t sent = 0;
  std::uint32_t ok = 0;
  std::vector<CommandFailure> failed;
  static constexpr std::string_view kName = "CommandResult";
  static constexpr auto members() {
    return std::tuple{required("request_id", &CommandResult::request_id), required("action", &CommandResult::action),
                      required("sent", &CommandResult::sent), required("ok", &CommandResult::ok),
                      required("failed", &CommandResult::failed)};
  }
};

namespace msg {
struct Hello {
  std::uint16_t protocol = 0;
  static constexpr std::string_view kTag = "hello";
  static constexpr auto members() { return std::tuple{required("protocol", &Hello::protocol)}; }
};
struct Command {
  std::string request_id;
  std::vector<std::string> targets;
  Action action;
  static constexpr std::string_view kTag = "command";
  static constexpr auto members() {
    return std::tuple{required("request_id", &Command::request_id), required("targets", &Command::targets),
                      required("action", &Command::action)};
  }
};
struct Logout {
  static constexpr std::string_view kTag = "logout";
  static constexpr auto members() { return std::tuple{}; }
};
}  // namespace msg
using ConsoleMessage = std::variant<msg::Hello, msg::Command, msg::Logout>;

namespace ev {
struct Done {
  std::string request_id;
  bool ok = false;
  std::optional<std::string> error;
  static constexpr std::string_view kTag = "done";
  static constexpr auto members() {
    return std::tuple{required("request_id", &Done::request_id), required("ok", &Done::ok),
                      optional("error", &Done::error)};
  }
};
struct Snapshot {
  std::vector<DeviceView> devices;
  static constexpr std::string_view kTag = "snapshot";
  static constexpr auto members() { return std::tuple{required("devices", &Snapshot::devices)}; }
};
struct Device {
  DeviceView device;
  static constexpr std::string_view kTag = "device";
  static constexpr auto members() { return std::tuple{required("device", &Device::device)}; }
};
struct CommandResult {
  bench::CommandResult result;
  static constexpr std::string_view kTag = "command_result";
  static constexpr auto members() { return std::tuple{required("result", &CommandResult::result)}; }
};
}  // namespace ev
using ConsoleEvent = std::variant<ev::Done, ev::Snapshot, ev::Device, ev::CommandResult>;

}  // namespace lab::bench

namespace lab::protocol {
template <>
struct TaggedTraits<bench::Action> {
  static constexpr std::string_view kName = "Action";
  static constexpr std::string_view kTagKey = "kind";
  static constexpr bool kIndexTags = true;
};
template <>
struct TaggedTraits<bench::ConsoleMessage> {
  static constexpr std::string_view kName = "ConsoleMessage";
  static constexpr std::string_view kTagKey = "type";
  static constexpr bool kIndexTags = false;
};
template <>
struct TaggedTraits<bench::ConsoleEvent> {
  static constexpr std::string_view kName = "ConsoleEvent";
  static constexpr std::string_view kTagKey = "type";
  static constexpr bool kIndexTags = false;
};
}  // namespace lab::protocol

namespace lab::bench {
namespace {

std::string hex_id(unsigned seed) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  std::uint64_t state = 0x9e3779b97f4a7c15ULL * (seed + 1);
  for (int k = 0; k < 32; ++k) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    id.push_back(kHex[state & 0xF]);
  }
  return id;
}

DeviceView make_device(unsigned k) {
  DeviceView view;
  view.id = hex_id(k);
  view.hostname = "LAB-PC-" + std::to_string(100 + k);
  if (k % 3 == 0) view.name = "Row " + std::to_string(k / 10 + 1) + " seat " + std::to_string(k % 10 + 1);
  view.os = "Windows 11 Pro 23H2 (build 22631)";
  view.agent_version = "0.1.10";
  view.presence = k % 7 == 0 ? DevicePresence::offline : DevicePresence::online;
  if (view.presence == DevicePresence::online) {
    view.user = "student" + std::to_string(k);
    view.app = k % 2 == 0 ? "Web Browser" : "Notes \"draft\" — chapter 3";
    view.student_app = true;
  }
  view.locked = k % 5 == 0;
  if (k % 11 == 0) view.hand = HandRaise{"Need help with task 4", 1'734'390'000'000ULL + k};
  view.cpu_percent = static_cast<float>(k % 100) + 0.25F * static_cast<float>(k % 4);
  view.mem_used_mb = 3000 + 37 * k;
  view.mem_total_mb = 16'384;
  view.last_seen = 1'734'393'600'000ULL + 1000ULL * k;
  view.hardware = Hardware{"Contoso", "OptiDesk 7000", "SN" + std::to_string(900'000 + k)};
  if (k % 13 == 0) view.power = PowerPending{PowerOp::restart, 1'734'393'630'000ULL};
  view.internet_off = k % 4 == 0;
  if (k % 6 == 0) view.blocked = {"example.com", "example.org", "games.example.net"};
  view.can_control = true;
  return view;
}

struct Corpus {
  std::vector<std::string> events;
  std::vector<std::string> messages;
  std::size_t bytes = 0;
};

// One round of a busy lesson on a lab of 60 PCs: a snapshot, each PC's view
// changing once, twenty commands with their results and forty plain answers.
Corpus make_corpus() {
  Corpus corpus;
  ev::Snapshot snapshot;
  for (unsigned k = 0; k < 60; ++k) snapshot.devices.push_back(make_device(k));
  corpus.events.push_back(protocol::write_json(ConsoleEvent(snapshot)));
  for (unsigned k = 0; k < 60; ++k) {
    DeviceView view = make_device(k);
    view.cpu_percent += 1.5F;
    corpus.events.push_back(protocol::write_json(ConsoleEvent(ev::Device{view})));
  }
  for (unsigned k = 0; k < 20; ++k) {
    std::string request_id = "3f2b8c1e-9a4d-4e7b-b1c2-" + hex_id(1000 + k).substr(0, 12);
    std::vector<std::string> targets;
    for (unsigned t = 0; t < 1 + k % 8; ++t) targets.push_back(hex_id(t + k));
    Action action = k % 4 == 0   ? Action(action::Lock{"Eyes on the board, please.", false})
                    : k % 4 == 1 ? Action(action::Unlock{})
                    : k % 4 == 2 ? Action(action::OpenUrl{"https://example.com/lesson/" + std::to_string(k)})
                                 : Action(action::BlockSites{{"example.net", "example.org"}});
    corpus.messages.push_back(protocol::write_json(ConsoleMessage(msg::Command{request_id, targets, action})));
    CommandResult result{
        request_id, "lock", static_cast<std::uint32_t>(targets.size()), static_cast<std::uint32_t>(targets.size()), {}};
    if (k % 3 == 0) {
      result.ok -= 1;
      result.failed.push_back({targets.front(), "PC did not answer"});
    }
    corpus.events.push_back(protocol::write_json(ConsoleEvent(ev::CommandResult{result})));
  }
  for (unsigned k = 0; k < 40; ++k) {
    ev::Done done{"7c9e6679-7425-40de-944b-" + hex_id(2000 + k).substr(0, 12), k % 5 != 0, std::nullopt};
    if (!done.ok) done.error = "Only lab admins can do this.";
    corpus.events.push_back(protocol::write_json(ConsoleEvent(done)));
  }
  corpus.messages.push_back(R"({"type":"hello","protocol":1})");
  corpus.messages.push_back(R"({"type":"logout"})");
  for (const auto& text : corpus.events) corpus.bytes += text.size();
  for (const auto& text : corpus.messages) corpus.bytes += text.size();
  return corpus;
}

volatile std::size_t g_sink = 0;

// The best of three timed runs of `rounds` rounds, in seconds.
template <class F>
double best_seconds(int rounds, F&& run) {
  double best = 1e300;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) run();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

// Checks that every text reads and writes back byte for byte.
bool check_round_trip(const Corpus& corpus) {
  bool ok = true;
  auto check = [&](const std::string& text, auto read) {
    auto value = read(text);
    if (!value) {
      std::fprintf(stderr, "does not read: %s\n", value.error().c_str());
      ok = false;
    } else if (protocol::write_json(*value) != text) {
      std::fprintf(stderr, "does not write back: %s\n", text.substr(0, 120).c_str());
      ok = false;
    }
  };
  for (const auto& text : corpus.events) check(text, protocol::read_json<ConsoleEvent>);
  for (const auto& text : corpus.messages) check(text, protocol::read_json<ConsoleMessage>);
  return ok;
}

int run(int iterations, double required_ratio) {
  const Corpus corpus = make_corpus();
  if (!check_round_trip(corpus)) return 1;

  std::vector<ConsoleEvent> events;
  std::vector<ConsoleMessage> messages;
  std::vector<boost::json::value> documents;
  for (const auto& text : corpus.events) {
    events.push_back(*protocol::read_json<ConsoleEvent>(text));
    documents.push_back(boost::json::parse(text));
  }
  for (const auto& text : corpus.messages) {
    messages.push_back(*protocol::read_json<ConsoleMessage>(text));
    documents.push_back(boost::json::parse(text));
  }

  const double ours_read = best_seconds(iterations, [&] {
    for (const auto& text : corpus.events) g_sink = g_sink + protocol::read_json<ConsoleEvent>(text)->index();
    for (const auto& text : corpus.messages) g_sink = g_sink + protocol::read_json<ConsoleMessage>(text)->index();
  });
  const double boost_read = best_seconds(iterations, [&] {
    for (const auto& text : corpus.events) g_sink = g_sink + boost::json::parse(text).as_object().size();
    for (const auto& text : corpus.messages) g_sink = g_sink + boost::json::parse(text).as_object().size();
  });
  const double ours_write = best_seconds(iterations, [&] {
    for (const auto& event : events) g_sink = g_sink + protocol::write_json(event).size();
    for (const auto& message : messages) g_sink = g_sink + protocol::write_json(message).size();
  });
  const double boost_write = best_seconds(iterations, [&] {
    for (const auto& document : documents) g_sink = g_sink + boost::json::serialize(document).size();
  });

  const double megabytes = static_cast<double>(corpus.bytes) * iterations / 1e6;
  std::printf("console protocol mix: %zu texts, %zu bytes per round, %d rounds (best of 3)\n",
              corpus.events.size() + corpus.messages.size(), corpus.bytes, iterations);
  std::printf("reader  ours (parse + typed read) %9.1f MB/s   boost::json::parse     %9.1f MB/s   ratio %.2f\n",
              megabytes / ours_read, megabytes / boost_read, boost_read / ours_read);
  std::printf("writer  ours (typed write)        %9.1f MB/s   boost::json::serialize %9.1f MB/s   ratio %.2f\n",
              megabytes / ours_write, megabytes / boost_write, boost_write / ours_write);
  if (required_ratio > 0 && boost_read / ours_read < required_ratio) {
    std::fprintf(stderr, "reader ratio %.2f is below %.2f\n", boost_read / ours_read, required_ratio);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace lab::bench

int main(int argc, char** argv) {
  int iterations = 200;
  double required_ratio = 0;
  for (int k = 1; k < argc; ++k) {
    std::string_view argument = argv[k];
    if (argument == "--iterations" && k + 1 < argc) {
      iterations = std::max(1, std::atoi(argv[++k]));
    } else if (argument == "--require-ratio" && k + 1 < argc) {
      required_ratio = std::atof(argv[++k]);
    } else {
      std::fprintf(stderr, "usage: %s [--iterations N] [--require-ratio R]\n", argv[0]);
      return 2;
    }
  }
  return lab::bench::run(iterations, required_ratio);
}
