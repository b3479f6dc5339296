// Reads and writes a realistic mix of console protocol texts with the console
// codec (deserialize_console_event and friends) and with Boost.JSON on the same
// inputs, and prints the speeds and ratios.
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
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/console.hpp"
#include "protocol/json_codec.hpp"
#include "protocol/records.hpp"

namespace lab::bench {
namespace {

using protocol::Action;
using protocol::CommandResult;
using protocol::ConsoleEvent;
using protocol::ConsoleMessage;
using protocol::DeviceView;
using protocol::HandRaise;
using protocol::Hardware;
using protocol::PowerOp;
using protocol::PowerPending;
using protocol::Presence;
namespace action = protocol::action;
namespace ev = protocol::ev;
namespace msg = protocol::msg;

// Turns the codec's error into plain text, so check_round_trip can print a failure from either
// reader the same way.
template <class T>
std::expected<T, std::string> as_text(Result<T> result) {
  if (!result) return std::unexpected(result.error().describe());
  return std::move(*result);
}

// The two overloads let check_round_trip write back whichever variant type a reader returned.
std::string write(const ConsoleEvent& event) {
  return protocol::write_console_event(event);
}
std::string write(const ConsoleMessage& message) {
  return protocol::serialize_console_message(message);
}

// Makes a repeatable 32-digit id from a seed with a 64-bit xorshift, taking the low four bits of
// the state for each digit. Equal seeds give equal ids, which lets commands refer to devices made
// elsewhere.
std::string hex_id(unsigned seed) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // Adding 1 keeps seed 0 from producing an all-zero state, which xorshift can never leave.
  std::uint64_t state = 0x9e3779b97f4a7c15ULL * (seed + 1);
  for (int k = 0; k < 32; ++k) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    id.push_back(kHex[state & 0xF]);
  }
  return id;
}

// Builds the view of PC number k. Each optional part depends on k modulo a different number, so
// the devices carry varied combinations of fields. PC 0 meets every "== 0" condition: it is
// offline, locked, has a raised hand, a pending restart and blocked sites.
DeviceView make_device(unsigned k) {
  DeviceView view;
  view.id = hex_id(k);
  view.hostname = "LAB-PC-" + std::to_string(100 + k);
  // Ten seats to a row, both counted from 1: k = 12 becomes "Row 2 seat 3".
  if (k % 3 == 0) view.name = "Row " + std::to_string(k / 10 + 1) + " seat " + std::to_string(k % 10 + 1);
  view.os = "Windows 11 Pro 23H2 (build 22631)";
  view.agent_version = "0.1.10";
  view.presence = k % 7 == 0 ? Presence::offline : Presence::online;
  // An offline PC keeps the defaults for these fields, so the corpus holds both filled and
  // unfilled views.
  if (view.presence == Presence::online) {
    view.user = "student" + std::to_string(k);
    // The second title holds quotes and a non-ASCII dash, so escaping and multi-byte text are part
    // of the measured work.
    view.app = k % 2 == 0 ? "Web Browser" : "Notes \"draft\" — chapter 3";
    view.student_app = true;
  }
  view.locked = k % 5 == 0;
  if (k % 11 == 0) view.hand = HandRaise{"Need help with task 4", 1'734'390'000'000ULL + k};
  // Steps of a quarter are exact in binary floating point: k = 7 gives 7 + 0.75 = 7.75. The 1.5
  // added in make_corpus keeps them exact.
  view.cpu_percent = static_cast<float>(k % 100) + 0.25F * static_cast<float>(k % 4);
  view.mem_used_mb = 3000 + 37 * k;
  view.mem_total_mb = 16'384;
  view.last_seen = 1'734'393'600'000ULL + 1000ULL * k;
  view.hardware = Hardware{"Acme", "Desk 7000", "SN" + std::to_string(900'000 + k)};
  if (k % 13 == 0) view.power = PowerPending{PowerOp::restart, 1'734'393'630'000ULL};
  view.internet_off = k % 4 == 0;
  if (k % 6 == 0) view.blocked = {"example.com", "example.org", "games.example.net"};
  view.can_control = true;
  return view;
}

// The texts both codecs work on, with events and messages apart because each kind has its own
// reader. bytes is the summed length of both lists, and the speeds are computed from it.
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
  corpus.events.push_back(write(ConsoleEvent(snapshot)));
  for (unsigned k = 0; k < 60; ++k) {
    DeviceView view = make_device(k);
    // Makes the single update differ from the same PC's entry in the snapshot.
    view.cpu_percent += 1.5F;
    corpus.events.push_back(write(ConsoleEvent(ev::Device{view})));
  }
  for (unsigned k = 0; k < 20; ++k) {
    // The 24-character prefix and 12 hex digits form a 36-character id in UUID layout.
    std::string request_id = "3f2b8c1e-9a4d-4e7b-b1c2-" + hex_id(1000 + k).substr(0, 12);
    std::vector<std::string> targets;
    // Gives 1 to 8 targets: k = 10 takes the ids of PCs 10, 11 and 12. The highest index reached
    // is 22, so each target is a device in the snapshot.
    for (unsigned t = 0; t < 1 + k % 8; ++t) targets.push_back(hex_id(t + k));
    // Each branch is wrapped in Action because the conditional operator needs a common type. The
    // four kinds come up five times each.
    Action action = k % 4 == 0   ? Action(action::Lock{"Eyes on the board, please.", false})
                    : k % 4 == 1 ? Action(action::Unlock{})
                    : k % 4 == 2 ? Action(action::OpenUrl{"https://example.com/lesson/" + std::to_string(k)})
                                 : Action(action::BlockSites{{"example.net", "example.org"}});
    corpus.messages.push_back(write(ConsoleMessage(msg::Command{request_id, targets, action})));
    CommandResult result{request_id,
                         std::string(protocol::action_name(action)),
                         static_cast<std::uint32_t>(targets.size()),
                         static_cast<std::uint32_t>(targets.size()),
                         {}};
    // Moves one target from ok to failed, so the two still add up to the number of targets. There
    // is at least one target, so front() is valid and ok cannot drop below 0.
    if (k % 3 == 0) {
      result.ok -= 1;
      result.failed.push_back({targets.front(), "PC did not answer"});
    }
    corpus.events.push_back(write(ConsoleEvent(ev::CommandResult{result})));
  }
  for (unsigned k = 0; k < 40; ++k) {
    // Every fifth answer is a refusal with an error text, 8 of the 40.
    ev::Done done{"7c9e6679-7425-40de-944b-" + hex_id(2000 + k).substr(0, 12), k % 5 != 0, std::nullopt};
    if (!done.ok) done.error = "Only lab admins can do this.";
    corpus.events.push_back(write(ConsoleEvent(done)));
  }
  // Hand-written texts must match the writer's output exactly, key order and spacing included, or
  // the round-trip check fails.
  corpus.messages.push_back(R"({"type":"hello","protocol":1})");
  corpus.messages.push_back(R"({"type":"logout"})");
  for (const auto& text : corpus.events) corpus.bytes += text.size();
  for (const auto& text : corpus.messages) corpus.bytes += text.size();
  return corpus;
}

// Each timed loop adds a result here. Because the variable is volatile, the compiler must keep the
// stores and cannot drop the results as unused.
volatile std::size_t g_sink = 0;

// The best of three timed runs of `rounds` rounds, in seconds.
template <class F>
double best_seconds(int rounds, F&& run) {
  // Other load on the machine only adds time, so the smallest of the attempts is the least
  // disturbed. The starting value just has to exceed any real time.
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
  // A failure clears the flag but does not stop the loop, so one run reports all the failing
  // texts.
  bool ok = true;
  // Generic over the reader; the type it returns selects the matching write overload.
  auto check = [&](const std::string& text, auto read) {
    auto value = read(text);
    if (!value) {
      std::fprintf(stderr, "does not read: %s\n", value.error().c_str());
      ok = false;
    } else if (write(*value) != text) {
      // Cut to 120 characters, since a snapshot of 60 devices is long.
      std::fprintf(stderr, "does not write back: %s\n", text.substr(0, 120).c_str());
      ok = false;
    }
  };
  auto read_event = [](const std::string& text) { return as_text(protocol::deserialize_console_event(text)); };
  auto read_message = [](const std::string& text) { return as_text(protocol::deserialize_console_message(text)); };
  for (const auto& text : corpus.events) check(text, read_event);
  for (const auto& text : corpus.messages) check(text, read_message);
  return ok;
}

int run(int iterations, double required_ratio) {
  const Corpus corpus = make_corpus();
  // Runs before the timing, and the code below relies on it: results are dereferenced without a
  // test because each text has already been read successfully.
  if (!check_round_trip(corpus)) return 1;

  // Parsed once up front, so the writer timings cover serialization alone.
  std::vector<ConsoleEvent> events;
  std::vector<ConsoleMessage> messages;
  std::vector<boost::json::value> documents;
  for (const auto& text : corpus.events) {
    events.push_back(*protocol::deserialize_console_event(text));
    documents.push_back(boost::json::parse(text));
  }
  for (const auto& text : corpus.messages) {
    messages.push_back(*protocol::deserialize_console_message(text));
    documents.push_back(boost::json::parse(text));
  }

  // Each result is a temporary destroyed within the loop, so both reader timings include freeing
  // what was built.
  const double ours_read = best_seconds(iterations, [&] {
    for (const auto& text : corpus.events) g_sink = g_sink + protocol::deserialize_console_event(text)->index();
    for (const auto& text : corpus.messages) g_sink = g_sink + protocol::deserialize_console_message(text)->index();
  });
  const double boost_read = best_seconds(iterations, [&] {
    for (const auto& text : corpus.events) g_sink = g_sink + boost::json::parse(text).as_object().size();
    for (const auto& text : corpus.messages) g_sink = g_sink + boost::json::parse(text).as_object().size();
  });
  const double ours_write = best_seconds(iterations, [&] {
    for (const auto& event : events) g_sink = g_sink + protocol::write_console_event(event).size();
    for (const auto& message : messages) g_sink = g_sink + protocol::serialize_console_message(message).size();
  });
  // documents holds the events and the messages together, so one loop covers the same texts as the
  // two loops above.
  const double boost_write = best_seconds(iterations, [&] {
    for (const auto& document : documents) g_sink = g_sink + boost::json::serialize(document).size();
  });

  // The bytes of one timed attempt, in units of 1e6. The writer speeds divide this same figure,
  // not the length of what each library wrote.
  const double megabytes = static_cast<double>(corpus.bytes) * iterations / 1e6;
  std::printf("console protocol mix: %zu texts, %zu bytes per round, %d rounds (best of 3)\n",
              corpus.events.size() + corpus.messages.size(), corpus.bytes, iterations);
  std::printf("reader  ours (parse + typed read) %9.1f MB/s   boost::json::parse     %9.1f MB/s   ratio %.2f\n",
              megabytes / ours_read, megabytes / boost_read, boost_read / ours_read);
  std::printf("writer  ours (typed write)        %9.1f MB/s   boost::json::serialize %9.1f MB/s   ratio %.2f\n",
              megabytes / ours_write, megabytes / boost_write, boost_write / ours_write);
  // Both readers handle the same bytes, so the speed ratio is the inverse of the time ratio: 2.0 s
  // for Boost.JSON against 1.0 s here gives 2.00. A required ratio of 0, the default, turns the
  // check off.
  if (required_ratio > 0 && boost_read / ours_read < required_ratio) {
    std::fprintf(stderr, "reader ratio %.2f is below %.2f\n", boost_read / ours_read, required_ratio);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace lab::bench

// Exits with 0 on success, 1 when the round trip or the required ratio fails, and 2 on a usage
// error.
int main(int argc, char** argv) {
  int iterations = 200;
  double required_ratio = 0;
  for (int k = 1; k < argc; ++k) {
    std::string_view argument = argv[k];
    // A flag given last without its value fails this test and ends in the usage message. The ++k
    // below steps over the value so it is not read as a flag.
    if (argument == "--iterations" && k + 1 < argc) {
      // Zero, negative or non-numeric counts become 1, which also keeps the measured times from
      // covering no work.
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
