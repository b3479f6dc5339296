// Pairing end to end: the real tutorbay, an admin's console (the console
// test client) and the agent's pairing function.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <future>

#include <boost/asio/io_context.hpp>

#include "agent/core/credentials.hpp"
#include "agent/pairing/pairing.hpp"
#include "base/files.hpp"
#include "base/temp_folder.hpp"
#include "hub/store/database.hpp"
#include "hub/testing/console_client.hpp"
#include "hub/testing/test_agent.hpp"
#include "hub/testing/tutorbay_process.hpp"
#include "security/fingerprint.hpp"
#include "security/pem.hpp"

namespace lab::e2e {
namespace {

namespace fs = std::filesystem;
namespace pr = protocol;
using namespace std::chrono_literals;
using hub::testing::ConsoleClient;
using hub::testing::Tutorbay;

// The agent's own error and the hub's answer to an approval are both compared with this text, so
// the two sides must word the refusal alike.
constexpr std::string_view kAlreadyInLab =
    "This PC is already in the lab. In PLOVEN Lab choose Get Info, then Remove from Lab, and pair it again.";
// Expected when no window was opened and also after five wrong codes, when even the current code
// gets this answer.
constexpr std::string_view kClosed = "Pairing is closed. Ask a lab admin to open Add PCs in the console.";
// The tests provoke this with a code that a newer window has replaced, not with a malformed one.
constexpr std::string_view kWrongCode = "That code is not right (or this is not your lab's hub).";

// The host name is derived from the id, "pc-01" giving "host-pc-01". The console helpers look a PC
// up by that name, while certificates and device events go by the id. Two calls with the same id
// describe identical PCs, which then differ only by their pairing ids.
pr::DeviceInfo device(const std::string& id) {
  return pr::DeviceInfo{.id = id,
                        .hostname = "host-" + id,
                        .os = "Linux 6.1",
                        .agent_version = "0.1.10",
                        .mac = "02:00:00:00:00:01",
                        .hardware = pr::Hardware{.maker = "Acme", .model = "Desk 5", .serial = "SN-77"}};
}

// One run of the agent's pairing function on a thread of its own.
struct AgentPairing {
  // Comes from std::async, so destroying it blocks until the pairing thread has ended. A test that
  // returns early therefore still waits for its agent.
  std::future<Result<>> result;
  // Shared with the callback on the pairing thread, so the text outlives a move of this struct.
  // There is no lock: read it after error() has returned, when the thread has finished writing.
  std::shared_ptr<std::string> printed = std::make_shared<std::string>();

  // Blocks until the pairing ends and uses up the future, so call it once per run. Success becomes
  // "<paired>", which lets a test compare one string for either outcome.
  std::string error() {
    auto ended = result.get();
    return ended ? "<paired>" : ended.error().describe();
  }
};

class Pairing : public ::testing::Test {
 protected:
  // The first admin is created here because opening a window and approving are requests of a
  // signed-in console. Draining last keeps events from the setup out of the tests' first waits.
  void SetUp() override {
    ASSERT_TRUE(hub_.ready()) << hub_.log();
    admin_ = ConsoleClient::connect("127.0.0.1", hub_.console_port());
    auto setup = admin_->setup("Ann", "246810");
    ASSERT_TRUE(setup && setup->ok) << hub_.log();
    admin_->drain();
  }

  // One folder per id: two runs with the same id share their state folder.
  fs::path state_of(const std::string& id) { return folder_.path() / id; }

  // Returns while the agent is still asking, so the test can act as the admin on its own thread.
  // The default decision wait of 660 s is longer than the 60 s given to the whole run, so a
  // forgotten decision ends as the timeout error below.
  AgentPairing pair(const std::string& id, std::string code, std::chrono::milliseconds decision_wait = 660s) {
    AgentPairing run;
    lab::agent::pairing::PairingRequest request{
        .hub = "127.0.0.1:" + std::to_string(hub_.agent_port()),
        .code = std::move(code),
        .device = device(id),
        .state_dir = state_of(id),
        .out = [printed = run.printed](std::string_view line) { *printed += line; },
        .decision_wait = decision_wait};
    // std::launch::async is essential: a deferred task would not start before get(), and a test
    // waiting to see the PC in the list would wait in vain. The request moves into the lambda,
    // which is mutable so that it can move it on.
    run.result = std::async(std::launch::async, [request = std::move(request)]() mutable -> Result<> {
      boost::asio::io_context io;
      auto done =
          hub::testing::run_for(io, lab::agent::pairing::pair_with_hub(io.get_executor(), std::move(request)), 60s);
      if (!done) return fail(Errc::timeout, "the pairing did not end");
      return std::move(*done);
    });
    return run;
  }

  // The next `pairing` event that satisfies `wanted`.
  std::optional<pr::PairingView> pairing_event(const std::function<bool(const pr::PairingView&)>& wanted,
                                               std::chrono::milliseconds within = 10s) {
    // Events that do not match are consumed and lost, device events included. Waits must therefore
    // follow the order in which the hub sends things. The 100 ms slices let the deadline be
    // checked while the console is silent.
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      auto event = admin_->next(100ms);
      if (!event) continue;
      if (auto* pairing = std::get_if<pr::ev::Pairing>(&*event); pairing && wanted(pairing->pairing)) {
        return pairing->pairing;
      }
    }
    return std::nullopt;
  }
  // The next `device` event of PC `id` that satisfies `wanted`.
  std::optional<pr::DeviceView> device_event(const std::string& id,
                                             const std::function<bool(const pr::DeviceView&)>& wanted,
                                             std::chrono::milliseconds within = 10s) {
    return admin_->device_event(id, wanted, within);
  }
  // The pairing id of the PC with this host name once it waits.
  std::string waiting_id(const std::string& hostname) {
    // Matches by host name, so with two waiting PCs of the same name it gives the first in the
    // list. The caller must take the first PC's id before starting the second.
    auto view = pairing_event([&](const pr::PairingView& v) {
      return std::ranges::any_of(v.waiting, [&](const auto& pc) { return pc.hostname == hostname; });
    });
    if (!view) return "<not waiting>";
    return std::ranges::find(view->waiting, hostname, &pr::PairingRequestView::hostname)->id;
  }

  pr::PairingView open_view() {
    auto opening = admin_->request_done(pr::msg::OpenPairing{.request_id = admin_->request_id()});
    EXPECT_TRUE(opening && opening->ok);
    auto view = pairing_event([](const pr::PairingView& v) { return v.code.has_value(); });
    return view.value_or(pr::PairingView{.code = "<none>"});
  }
  std::string open_window() { return *open_view().code; }

  pr::ev::Done approve(const std::string& pairing_id) {
    auto done =
        admin_->request_done(pr::msg::ApprovePairing{.request_id = admin_->request_id(), .pairing_id = pairing_id});
    // A missing answer becomes a failed one, so callers need to look at nothing but ok and error.
    return done.value_or(pr::ev::Done{.ok = false, .error = "no answer"});
  }

  std::vector<pr::AuditEntry> audit(const std::string& action) {
    auto answer = admin_->request(pr::msg::Audit{.request_id = admin_->request_id(), .limit = 100, .action = action});
    // An answer of another kind gives an empty list, the same as no matching rows.
    if (!answer || !std::holds_alternative<pr::ev::Audit>(*answer)) return {};
    return std::get<pr::ev::Audit>(*answer).entries;
  }

  // Reads the hub's database file directly while the hub runs, counting certificates not revoked.
  // Any failure gives -1, which cannot be mistaken for a count of 0.
  std::int64_t current_certs(const std::string& id) {
    auto db = hub::store::Database::open((hub_.hub_dir() / "hub.db").string());
    if (!db) return -1;
    auto stmt = hub::store::Statement::prepare(*db, "SELECT COUNT(*) FROM certs WHERE device_id = ?1 AND revoked = 0");
    if (!stmt || !stmt->bind_text(1, id) || !stmt->step().value_or(false)) return -1;
    return stmt->int64(0).value_or(-1);
  }

  // Declared first so that it is destroyed last: the folder and the console connection go before
  // the hub does.
  Tutorbay hub_{TUTORBAY_PATH};
  std::unique_ptr<ConsoleClient> admin_;
  TempFolder folder_{"pairing-e2e"};
};

TEST_F(Pairing, AnApprovedPcGetsItsCredentialsAndJoinsTheLab) {
  const std::string code = open_window();
  ASSERT_EQ(code.size(), 6u);
  AgentPairing agent = pair("pc-01", code);
  const auto view = pairing_event([](const pr::PairingView& v) { return !v.waiting.empty(); });
  ASSERT_TRUE(view.has_value());
  ASSERT_EQ(view->waiting.size(), 1u);
  const pr::PairingRequestView& waiting = view->waiting[0];
  EXPECT_EQ(waiting.hostname, "host-pc-01");
  EXPECT_EQ(waiting.os, "Linux 6.1");
  EXPECT_EQ(waiting.mac, std::optional<std::string>("02:00:00:00:00:01"));
  EXPECT_EQ(waiting.hardware, device("pc-01").hardware);
  EXPECT_GT(waiting.asked_at, 0u);

  // Must come before agent.error(), which blocks until the admin has decided.
  const auto done = approve(waiting.id);
  EXPECT_TRUE(done.ok) << done.error.value_or("");
  ASSERT_EQ(agent.error(), "<paired>");
  EXPECT_EQ(*agent.printed, "Pairing host-pc-01 with the lab hub at 127.0.0.1:" + std::to_string(hub_.agent_port()) +
                                "...\nCode accepted. Ask a lab admin to approve this PC under Add PCs in the console.\n"
                                "Paired. This PC now appears in the lab within a few seconds.\n");

  const auto rows = audit("pair");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].targets, "host-pc-01");
  EXPECT_EQ(std::pair(rows[0].sent, rows[0].ok), std::pair(1u, 1u));

  const fs::path state = state_of("pc-01");
  // The agent must store the hub's CA certificate byte for byte.
  EXPECT_EQ(files::read_file(state / "lab-ca.crt").value(), files::read_file(hub_.hub_dir() / "ca.crt").value());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(state)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  // The exact list also proves that no temporary file stays behind.
  EXPECT_EQ(names, (std::vector<std::string>{"agent.crt", "agent.key", "lab-ca.crt"}));
  struct stat info {};
  ASSERT_EQ(::stat((state / "agent.key").c_str(), &info), 0);
  // The mask drops the file type bits; 0600 means that only the owner can read or write the
  // private key.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(current_certs("pc-01"), 1);

  // The credentials open "/agent".
  auto credentials = lab::agent::core::load_credentials(state);
  ASSERT_TRUE(credentials.has_value() && credentials->has_value());
  auto tls = lab::agent::core::agent_tls_config(**credentials);
  ASSERT_TRUE(tls.has_value());
  const hub::testing::AgentIdentity identity{.device_id = "pc-01", .tls = std::move(*tls)};
  // 101 is HTTP's Switching Protocols: the hub accepted the upgrade with this client certificate.
  EXPECT_EQ(hub::testing::try_route("127.0.0.1:" + std::to_string(hub_.agent_port()), "/agent", identity).status, 101);

  // Connected with them, the PC shows online in the console.
  auto connected =
      hub::testing::BlockingAgent::connect("127.0.0.1:" + std::to_string(hub_.agent_port()), "/agent", identity);
  ASSERT_TRUE(connected.has_value()) << connected.error().error.describe();
  auto welcome = (*connected)->say_hello(hub::testing::test_hello("pc-01"));
  ASSERT_TRUE(welcome.has_value()) << welcome.error().describe();
  const auto online =
      device_event("pc-01", [](const pr::DeviceView& pc) { return pc.presence == pr::Presence::online; });
  ASSERT_TRUE(online.has_value()) << hub_.log();
  EXPECT_EQ(online->id, "pc-01");

  // Once in the lab, pairing again is refused.
  EXPECT_EQ(pair("pc-01", code).error(), kAlreadyInLab);
}

TEST_F(Pairing, DeclinedTakenTwiceAndAlreadyInTheLab) {
  // One code serves three pairings here, so neither a decline nor an approval may close the
  // window.
  const std::string code = open_window();
  AgentPairing declined = pair("pc-02", code);
  const std::string declined_id = waiting_id("host-pc-02");
  auto rejecting =
      admin_->request_done(pr::msg::RejectPairing{.request_id = admin_->request_id(), .pairing_id = declined_id});
  ASSERT_TRUE(rejecting && rejecting->ok);
  EXPECT_EQ(declined.error(), "A lab admin declined this PC.");
  auto rejected = audit("pair_reject");
  ASSERT_EQ(rejected.size(), 1u);
  // A decline counts as one PC asked and none admitted.
  EXPECT_EQ(std::pair(rejected[0].sent, rejected[0].ok), std::pair(1u, 0u));

  const auto again = approve(declined_id);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error, std::optional<std::string>("That PC is no longer waiting."));
  // Approving an id that no longer waits leaves no audit row, unlike the refused approval of a
  // waiting PC further down.
  EXPECT_TRUE(audit("pair").empty());

  // Two PCs that say they are pc-03: the first approved is admitted.
  AgentPairing first = pair("pc-03", code);
  const std::string first_id = waiting_id("host-pc-03");
  AgentPairing second = pair("pc-03", code);
  std::string second_id;
  auto both = pairing_event([](const pr::PairingView& v) { return v.waiting.size() == 2; });
  ASSERT_TRUE(both.has_value());
  for (const auto& pc : both->waiting) {
    // Host names are equal here, so the second PC is whichever entry does not carry the id noted
    // earlier.
    if (pc.id != first_id) second_id = pc.id;
  }
  EXPECT_TRUE(approve(first_id).ok);
  EXPECT_EQ(first.error(), "<paired>");
  const auto refused = approve(second_id);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, std::optional<std::string>(kAlreadyInLab));
  EXPECT_EQ(second.error(), kAlreadyInLab);
  const auto rows = audit("pair");
  ASSERT_EQ(rows.size(), 2u);
  // The refused approval has a row of its own with ok 0, on top of the successful one.
  EXPECT_EQ(rows[0].ok, 0u);  // newest first
  EXPECT_EQ(current_certs("pc-03"), 1);
}

TEST_F(Pairing, TheWindowItsCodesAndItsFailures) {
  // A console's close with nothing to close still answers and broadcasts.
  auto closing = admin_->request_done(pr::msg::ClosePairing{.request_id = admin_->request_id()});
  EXPECT_TRUE(closing && closing->ok);
  EXPECT_TRUE(pairing_event([](const pr::PairingView& v) { return !v.code; }).has_value());
  EXPECT_EQ(pair("pc-04", "123456").error(), kClosed);

  const pr::PairingView first = open_view();
  pr::PairingView second = open_view();
  while (second.code == first.code) second = open_view();
  // The defaults make a missing expiry fail: without the first, the comparison is against
  // UINT64_MAX; without the second, 0 is compared with a real time.
  EXPECT_GE(second.expires_at.value_or(0), first.expires_at.value_or(UINT64_MAX));
  // The first code no longer works; a wrong code is counted.
  EXPECT_EQ(pair("pc-04", *first.code).error(), kWrongCode);
  auto failed = pairing_event([](const pr::PairingView& v) { return v.failures == 1; });
  ASSERT_TRUE(failed.has_value());
  // A wrong code leaves the current one in force.
  EXPECT_EQ(failed->code, second.code);

  // With the failure above, this makes five. The fifth closes the window, so its view may come
  // without a code; the second half of the condition accepts that.
  for (std::uint32_t failures = 2; failures <= 5; ++failures) {
    EXPECT_EQ(pair("pc-04", *first.code).error(), kWrongCode);
    EXPECT_TRUE(pairing_event([&](const pr::PairingView& v) { return v.failures == failures || !v.code; }));
  }
  // Even the right code is refused now, which shows that the window closed and not just that the
  // old code was wrong.
  EXPECT_EQ(pair("pc-04", *second.code).error(), kClosed);

  // Opening again starts from no failures.
  const pr::PairingView fresh = open_view();
  EXPECT_EQ(fresh.failures, 0u);
  EXPECT_TRUE(fresh.expires_at.has_value());
}

TEST_F(Pairing, APcThatHangsUpWhileWaitingLeavesTheList) {
  const std::string code = open_window();
  // The agent gives up after 1 s without a decision, and nobody decides here.
  AgentPairing impatient = pair("pc-05", code, 1s);
  ASSERT_NE(waiting_id("host-pc-05"), "<not waiting>");
  EXPECT_EQ(impatient.error(), "the hub stopped answering");
  // waiting_id() already consumed the events up to the one listing this PC, so an empty list seen
  // now is a later one: the hub noticed the hang-up.
  EXPECT_TRUE(pairing_event([](const pr::PairingView& v) { return v.waiting.empty(); }).has_value());
}

}  // namespace
}  // namespace lab::e2e
