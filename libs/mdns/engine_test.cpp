// The responder and browser logic over an in-memory link, with a time of
// the test's own: no socket, no thread, no real waiting.
#include <gtest/gtest.h>

#include <algorithm>

#include "mdns/browser_engine.hpp"
#include "mdns/responder_engine.hpp"

namespace lab::mdns {
namespace {

using namespace std::chrono_literals;
namespace ip = boost::asio::ip;

// Matching this port is what makes a question an ordinary mDNS one in these tests; a peer with any
// other port is treated as a legacy asker, or ignored as a source of responses.
constexpr std::uint16_t kPort = 5353;
// MemoryLan starts its time here too, so the tests write each expected moment as an offset from
// this point.
const TimePoint kStart{std::chrono::hours(1)};

// One datagram as the link carried it.
struct Sent {
  TimePoint at;
  Peer from;
  // Empty for a group datagram, and also for whatever inject() logs, although that reaches a
  // single engine.
  std::optional<Peer> to;
  Message message;
};

// Engines on one shared link: a group datagram reaches every other engine,
// a unicast one only the engine at that address and port.
class MemoryLan {
 public:
  // Keeps a bare pointer, so the engine must live as long as the LAN is pumped. Datagrams the
  // engine queued before joining are not lost: the next pump() collects them. What others sent
  // earlier is not replayed to it.
  void join(Engine& engine, Peer address) { nodes_.push_back({&engine, address}); }

  // Carries datagrams until a whole round moves none, with the time standing still: a question,
  // its answer and any follow-up share one timestamp. An engine's reply is queued inside its
  // on_datagram and picked up when the loop next reaches that engine, in this round or the
  // following one.
  void pump() {
    for (int round = 0; round < 100; ++round) {
      bool moved = false;
      for (auto& node : nodes_) {
        for (auto& datagram : node.engine->take_outgoing()) {
          moved = true;
          // Decoding here serves the log and checks that engines emit well-formed datagrams. The
          // receivers still get the raw bytes and decode them on their own.
          auto decoded = decode(datagram.bytes);
          EXPECT_TRUE(decoded.has_value());
          if (decoded) log_.push_back({now_, node.address, datagram.to, *decoded});
          for (auto& other : nodes_) {
            if (&other == &node) continue;
            // A unicast datagram must match both address and port. When no joined engine matches,
            // it is delivered to nobody but is still in the log, which lets tests check answers to
            // peers that never joined.
            if (datagram.to && !(*datagram.to == other.address)) continue;
            other.engine->on_datagram(datagram.bytes, node.address, now_);
          }
        }
      }
      if (!moved) return;
    }
    // Two engines that keep answering each other would loop here for ever; after 100 rounds the
    // test fails instead of hanging.
    ADD_FAILURE() << "the engines never went quiet";
  }

  // Moves the time to `end`, waking each engine when it asked to be.
  void run_until(TimePoint end) {
    // Each step delivers what is queued, finds the earliest wake-up and jumps straight to it.
    // Datagrams queued by on_time go out at the top of the next step, before the time moves again,
    // so the log shows them at the wake-up time. The step limit bounds an engine that keeps asking
    // for a wake-up already due.
    for (int step = 0; step < 1000; ++step) {
      pump();
      std::optional<TimePoint> next;
      for (auto& node : nodes_) {
        auto wake = node.engine->next_wakeup();
        if (wake && (!next || *wake < *next)) next = wake;
      }
      // A wake-up exactly at `end` still runs, so run_until(now()) performs what is due at this
      // moment without moving the time.
      if (!next || *next > end) break;
      // A wake-up time may already lie in the past; the maximum keeps the time from running
      // backwards.
      now_ = std::max(now_, *next);
      for (auto& node : nodes_) {
        // Asked afresh, because several engines can be due at the same moment and those with a
        // later wake-up must be left alone.
        auto wake = node.engine->next_wakeup();
        if (wake && *wake <= now_) node.engine->on_time(now_);
      }
    }
    // The last wake-up may fall short of `end`, or there may have been none, so the time is set
    // explicitly for callers that go on from now().
    now_ = end;
    pump();
  }

  TimePoint now() const { return now_; }
  const std::vector<Sent>& log() const { return log_; }
  void forget() { log_.clear(); }
  // Hands a datagram to one engine as if `from` had sent it.
  void inject(Engine& engine, const Message& message, Peer from) {
    // Logged before delivery, so after forget() the injected message is log()[0] and the engine's
    // first reaction is log()[1]. Other engines on the LAN do not see the injected message, only
    // what the receiver sends because of it.
    log_.push_back({now_, from, std::nullopt, message});
    engine.on_datagram(encode(message), from, now_);
    pump();
  }

 private:
  struct Node {
    Engine* engine;
    Peer address;
  };
  std::vector<Node> nodes_;
  std::vector<Sent> log_;
  TimePoint now_ = kStart;
};

const Peer kHubPeer{ip::make_address("10.0.0.7"), kPort};
const Peer kPcPeer{ip::make_address("10.0.0.20"), kPort};

// The instance is a raw label, not presentation text: its dot and backslash belong to the name and
// must come back escaped in the full name. The TXT strings carry the same characters, which need
// no escaping there.
ServiceEntry hub_service() {
  return {.type = "_ploven-lab._tcp.local.",
          .instance = "Room 4. A\\B (1a2b3c)",
          .host = "ploven-lab-1a2b3c.local.",
          .port = 7401,
          .txt = {"v=1", "lab=Room 4. A\\B", "ca=1a2b3c4d5e6f7081"}};
}

// Two IPv4 addresses and one IPv6 address, which gives the two A records and one AAAA record
// counted below. fd00::7 is not link-local, so the browser keeps it.
std::vector<ip::address> hub_addresses() {
  return {ip::make_address("10.0.0.7"), ip::make_address("fd00::7"), ip::make_address("169.254.3.4")};
}

Name service_type() {
  return parse_name("_ploven-lab._tcp.local.").value();
}

// Drops removal events without a trace, so a count taken from the result says nothing about
// goodbyes.
std::vector<ResolvedService> resolved(std::vector<BrowseEvent> events) {
  std::vector<ResolvedService> out;
  for (auto& event : events)
    if (auto* r = std::get_if<ResolvedService>(&event)) out.push_back(std::move(*r));
  return out;
}

bool has_record(const std::vector<Record>& records, std::uint16_t type, std::uint32_t ttl) {
  return std::ranges::any_of(records, [&](const Record& r) { return r.type() == type && r.ttl == ttl; });
}

TEST(MdnsEngines, ABrowseResolvesAPublishedService) {
  MemoryLan lan;
  ResponderEngine responder(hub_addresses(), kPort);
  ASSERT_EQ(responder.register_service(hub_service(), lan.now()).value(),
            "Room 4\\. A\\\\B (1a2b3c)._ploven-lab._tcp.local.");
  lan.join(responder, kHubPeer);
  lan.run_until(kStart + 5s);  // the announcements are over
  lan.forget();

  BrowserEngine browser(service_type(), kPort, lan.now());
  lan.join(browser, kPcPeer);
  // Three seconds cover the questions at 0, 1 and 2 s. The service is nevertheless reported once,
  // since the second and third answers bring no new address.
  lan.run_until(lan.now() + 3s);
  const auto found = resolved(browser.take_events());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].full_name, "Room 4\\. A\\\\B (1a2b3c)._ploven-lab._tcp.local.");
  EXPECT_EQ(found[0].host, "ploven-lab-1a2b3c.local.");
  EXPECT_EQ(found[0].port, 7401);
  EXPECT_EQ(found[0].txt, hub_service().txt);
  EXPECT_EQ(found[0].addresses, hub_addresses());

  // Three PTR questions, at 0, 1 and 2 s; one answer each with the SRV, TXT
  // and addresses as additionals, so nothing had to be asked again.
  std::vector<std::chrono::milliseconds> asked;
  for (const auto& sent : lan.log()) {
    if (sent.message.is_response()) {
      EXPECT_EQ(sent.from, kHubPeer);
      // The browser asks from the mDNS port and without the unicast-response bit, so the answers
      // go to the group.
      EXPECT_FALSE(sent.to.has_value());
      EXPECT_TRUE(has_record(sent.message.answers, rr::ptr, kServiceTtl));
      EXPECT_TRUE(has_record(sent.message.additionals, rr::srv, kHostTtl));
      EXPECT_TRUE(has_record(sent.message.additionals, rr::txt, kServiceTtl));
      EXPECT_TRUE(has_record(sent.message.additionals, rr::a, kHostTtl));
      EXPECT_TRUE(has_record(sent.message.additionals, rr::aaaa, kHostTtl));
      continue;
    }
    ASSERT_EQ(sent.message.questions.size(), 1u);
    EXPECT_EQ(sent.message.questions[0].type, rr::ptr);
    EXPECT_FALSE(sent.message.questions[0].unicast_response);
    // The browser started at kStart + 5s, so subtracting that makes the first question 0 ms.
    asked.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(sent.at - kStart - 5s));
  }
  EXPECT_EQ(asked, (std::vector<std::chrono::milliseconds>{0ms, 1000ms, 2000ms}));
}

TEST(MdnsEngines, AResponderAnnouncesTwiceOneSecondApartWithEveryRecord) {
  MemoryLan lan;
  ResponderEngine responder(hub_addresses(), kPort);
  lan.join(responder, kHubPeer);
  ASSERT_TRUE(responder.register_service(hub_service(), lan.now()).has_value());
  lan.run_until(kStart + 10s);
  ASSERT_EQ(lan.log().size(), 2u);
  EXPECT_EQ(lan.log()[0].at, kStart);
  EXPECT_EQ(lan.log()[1].at, kStart + 1s);
  const auto& records = lan.log()[0].message.answers;
  // The meta PTR, the service's own PTR, SRV, TXT and three addresses make seven.
  ASSERT_EQ(records.size(), 7u);
  const Name type = service_type();
  // The DNS-SD name for listing service types: its PTR leads to the type, not to an instance.
  const Name meta = parse_name("_services._dns-sd._udp.local.").value();
  EXPECT_TRUE(std::ranges::any_of(records, [&](const Record& r) {
    return r.name == meta && r.type() == rr::ptr && std::get<PtrData>(r.data).target == type && !r.cache_flush;
  }));
  for (const auto& record : records) {
    SCOPED_TRACE(record.type());
    // PTR records are shared, as several responders may hold one under the same name; a
    // cache-flush bit on them would make listeners forget the other responders' services. The
    // remaining records belong to this responder alone and carry the bit.
    EXPECT_EQ(record.cache_flush, record.type() != rr::ptr);
    EXPECT_EQ(record.ttl, (record.type() == rr::ptr || record.type() == rr::txt) ? kServiceTtl : kHostTtl);
  }
  // The TXT strings stay in their order.
  const auto txt = std::ranges::find_if(records, [](const Record& r) { return r.type() == rr::txt; });
  EXPECT_EQ(std::get<TxtData>(txt->data).strings, hub_service().txt);
}

TEST(MdnsEngines, QuestionsAreAnsweredByUnicastWhenAskedOrFromAnotherPort) {
  MemoryLan lan;
  ResponderEngine responder(hub_addresses(), kPort);
  lan.join(responder, kHubPeer);
  ASSERT_TRUE(responder.register_service(hub_service(), lan.now()).has_value());
  lan.run_until(kStart + 5s);

  struct Case {
    std::string_view name;
    Peer from;
    bool unicast_bit;
    bool want_unicast;
    bool want_legacy;
  };
  const Case cases[] = {
      {"plain question", kPcPeer, false, false, false},
      {"unicast-response bit", kPcPeer, true, true, false},
      {"from another port", {kPcPeer.address, 40'000}, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lan.forget();
    // A nonzero id tells the two kinds of answer apart: an mDNS response carries id 0 and no
    // question, while a legacy one repeats both so that a plain DNS client can match it.
    Message query{.id = 0x4242,
                  .questions = {{.name = service_type(), .type = rr::ptr, .unicast_response = c.unicast_bit}}};
    lan.inject(responder, query, c.from);
    // The injected question and exactly one answer. kPcPeer never joined this LAN, so a unicast
    // answer is visible only in the log.
    ASSERT_EQ(lan.log().size(), 2u);
    const Sent& answer = lan.log()[1];
    ASSERT_TRUE(answer.message.is_response());
    EXPECT_EQ(answer.to.has_value(), c.want_unicast);
    if (c.want_unicast) {
      EXPECT_EQ(*answer.to, c.from);
    }
    EXPECT_EQ(answer.message.id, c.want_legacy ? 0x4242 : 0);
    EXPECT_EQ(answer.message.questions.size(), c.want_legacy ? 1u : 0u);
    for (const auto* section : {&answer.message.answers, &answer.message.additionals}) {
      for (const auto& record : *section) {
        if (c.want_legacy) {
          EXPECT_LE(record.ttl, kLegacyTtlCap);
          EXPECT_FALSE(record.cache_flush);
        } else {
          EXPECT_GE(record.ttl, kHostTtl);
        }
      }
    }
    EXPECT_EQ(answer.message.additionals.size(), 5u);  // SRV, TXT and three addresses
  }

  // Questions for one record each; a name nobody holds is not answered.
  const Name full = parse_name("Room 4\\. A\\\\B (1a2b3c)._ploven-lab._tcp.local.").value();
  // Upper case on purpose: the published host is in lower case, and names must match regardless of
  // ASCII case.
  const Name host = parse_name("PLOVEN-LAB-1a2b3c.local.").value();
  struct One {
    Name name;
    std::uint16_t type;
    std::size_t answers;
  };
  // The counts follow from hub_service() and hub_addresses(): `any` on the full name finds SRV and
  // TXT, and on the host two A records plus one AAAA.
  const One ones[] = {{full, rr::srv, 1},
                      {full, rr::txt, 1},
                      {host, rr::a, 2},
                      {host, rr::aaaa, 1},
                      {full, rr::any, 2},
                      {host, rr::any, 3},
                      {parse_name("other.local.").value(), rr::any, 0}};
  for (const auto& one : ones) {
    SCOPED_TRACE(name_text(one.name) + " " + std::to_string(one.type));
    lan.forget();
    lan.inject(responder, Message{.questions = {{.name = one.name, .type = one.type}}}, kPcPeer);
    if (one.answers == 0) {
      EXPECT_EQ(lan.log().size(), 1u);
      continue;
    }
    ASSERT_EQ(lan.log().size(), 2u);
    EXPECT_EQ(lan.log()[1].message.answers.size(), one.answers);
  }
}

TEST(MdnsEngines, UnregisterAndShutdownSayGoodbye) {
  MemoryLan lan;
  ResponderEngine responder(hub_addresses(), kPort);
  BrowserEngine browser(service_type(), kPort, lan.now());
  lan.join(responder, kHubPeer);
  lan.join(browser, kPcPeer);
  auto full = responder.register_service(hub_service(), lan.now());
  ASSERT_TRUE(full.has_value());
  auto second = hub_service();
  // The second service has the same type and host as the first, which decides below what each
  // goodbye may contain.
  second.instance = "Room 5 (1a2b3c)";
  auto full_second = responder.register_service(second, lan.now());
  ASSERT_TRUE(full_second.has_value());
  lan.run_until(kStart + 3s);
  EXPECT_EQ(resolved(browser.take_events()).size(), 2u);

  lan.forget();
  EXPECT_TRUE(responder.unregister(*full, lan.now()));
  // The first call already removed the name, so a repeat reports false and must not send a second
  // goodbye; the log size below checks that.
  EXPECT_FALSE(responder.unregister(*full, lan.now()));
  lan.pump();
  ASSERT_EQ(lan.log().size(), 1u);
  // The PTR, SRV and TXT of that service; the host and the meta PTR stay in use.
  const auto& gone = lan.log()[0].message.answers;
  EXPECT_EQ(gone.size(), 3u);
  for (const auto& record : gone) EXPECT_EQ(record.ttl, 0u);
  auto events = browser.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<ServiceRemoved>(events[0]).full_name, *full);

  lan.forget();
  responder.shutdown(lan.now());
  lan.pump();
  ASSERT_EQ(lan.log().size(), 1u);
  // With the last service gone nothing is shared any more, so the meta PTR and the three addresses
  // are withdrawn beside its PTR, SRV and TXT: 4 + 3 = 7.
  EXPECT_EQ(lan.log()[0].message.answers.size(), 7u);
  for (const auto& record : lan.log()[0].message.answers) EXPECT_EQ(record.ttl, 0u);
  EXPECT_EQ(std::get<ServiceRemoved>(browser.take_events().at(0)).full_name, *full_second);
  EXPECT_TRUE(responder.is_shut_down());
  EXPECT_FALSE(responder.register_service(hub_service(), lan.now()).has_value());
}

TEST(MdnsEngines, AnInstanceLabelHoldsAtMost63Bytes) {
  ResponderEngine responder({}, kPort);
  auto service = hub_service();
  // 63 bytes is the longest accepted label and 64 the shortest refused, so the pair pins the limit
  // from both sides.
  service.instance = std::string(63, 'x');
  EXPECT_TRUE(responder.register_service(service, kStart).has_value());
  service.instance = std::string(64, 'x');
  auto refused = responder.register_service(service, kStart);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), Errc::invalid_input);
  EXPECT_EQ(refused.error().detail(), "the service instance name is 64 bytes long; a DNS label holds at most 63");
  // A valid instance again, so that only the TXT string can cause the refusal. Its length is
  // stored in one byte on the wire, which ends at 255.
  service.instance = "ok";
  service.txt = {std::string(256, 't')};
  EXPECT_FALSE(responder.register_service(service, kStart).has_value());
}

// A responder that answers only what it is asked: the browser must ask for
// the SRV and TXT, then for the host's addresses.
TEST(MdnsEngines, TheBrowserAsksForWhatIsMissing) {
  MemoryLan lan;
  BrowserEngine browser(service_type(), kPort, lan.now());
  lan.join(browser, kPcPeer);
  lan.run_until(lan.now());  // the first PTR question
  lan.forget();
  const Name full = parse_name("Lab (abcdef)._ploven-lab._tcp.local.").value();
  const Name host = parse_name("ploven-lab-abcdef.local.").value();
  const auto response = [](std::vector<Record> answers) {
    return Message{.flags = flags::response | flags::authoritative, .answers = std::move(answers)};
  };

  lan.inject(browser, response({{.name = service_type(), .ttl = 4500, .data = PtrData{full}}}), kHubPeer);
  // The injected PTR and one follow-up, sent at once because this instance has not been asked
  // about before.
  ASSERT_EQ(lan.log().size(), 2u);
  const auto& first = lan.log()[1].message.questions;
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].type, rr::srv);
  EXPECT_EQ(first[1].type, rr::txt);
  EXPECT_EQ(first[0].name, full);

  lan.forget();
  lan.inject(browser,
             response({{.name = full, .ttl = 120, .data = SrvData{.port = 7401, .target = host}},
                       {.name = full, .ttl = 4500, .data = TxtData{{"v=1"}}}}),
             kHubPeer);
  // Within a second of the last follow-up nothing is asked again ...
  EXPECT_EQ(lan.log().size(), 1u);
  // The host name became known with the SRV, but the follow-up limit holds for the instance as a
  // whole, so the address questions wait out the second.
  lan.run_until(lan.now() + 1s);
  // ... then the addresses are, beside the second PTR question.
  ASSERT_EQ(lan.log().size(), 3u);
  EXPECT_EQ(lan.log()[1].message.questions.at(0).type, rr::ptr);
  const auto& second = lan.log()[2].message.questions;
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].type, rr::a);
  EXPECT_EQ(second[1].type, rr::aaaa);
  EXPECT_EQ(second[0].name, host);
  // SRV and TXT are in, yet without an address the service is not reported.
  EXPECT_TRUE(browser.take_events().empty());

  lan.inject(browser, response({{.name = host, .ttl = 120, .data = AData{{192, 168, 1, 10}}}}), kHubPeer);
  auto found = resolved(browser.take_events());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].addresses, (std::vector<ip::address>{ip::make_address("192.168.1.10")}));

  // A new address reports the service again; a known one or an IPv6
  // link-local one does not.
  lan.inject(
      browser,
      response({{.name = host, .ttl = 120, .data = AData{{192, 168, 1, 10}}},
                {.name = host, .ttl = 120, .data = AaaaData{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}}}),
      kHubPeer);
  EXPECT_TRUE(browser.take_events().empty());
  lan.inject(
      browser,
      response({{.name = host, .ttl = 120, .data = AaaaData{{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}}}}),
      kHubPeer);
  found = resolved(browser.take_events());
  ASSERT_EQ(found.size(), 1u);
  // The event carries the complete list in the order learnt, not just the new address.
  EXPECT_EQ(found[0].addresses,
            (std::vector<ip::address>{ip::make_address("192.168.1.10"), ip::make_address("fd00::9")}));
}

TEST(MdnsEngines, TheBrowserTakesResponsesOnlyFromTheMdnsPort) {
  MemoryLan lan;
  BrowserEngine browser(service_type(), kPort, lan.now());
  ResponderEngine responder(hub_addresses(), kPort);
  ASSERT_TRUE(responder.register_service(hub_service(), lan.now()).has_value());
  Message announcement;
  // The responder is not joined to the LAN, so its announcement can be taken by hand and replayed
  // from a peer of the test's choosing.
  for (auto& datagram : responder.take_outgoing()) announcement = decode(datagram.bytes).value();
  lan.inject(browser, announcement, Peer{kHubPeer.address, 40'000});
  EXPECT_TRUE(browser.take_events().empty());
  // The same message from the mDNS port resolves the service at once, since an announcement holds
  // every record needed.
  lan.inject(browser, announcement, kHubPeer);
  EXPECT_EQ(resolved(browser.take_events()).size(), 1u);
  // Garbage is dropped and changes nothing.
  const std::vector<std::uint8_t> junk{0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0xC0, 12};
  browser.on_datagram(junk, kHubPeer, lan.now());
  responder.on_datagram(junk, kPcPeer, lan.now());
  EXPECT_TRUE(browser.take_events().empty());
}

}  // namespace
}  // namespace lab::mdns
