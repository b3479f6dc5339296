// PCs online through the real tutorbay: a test agent enrolled into its
// hub.db, and the console test client signed in as the first admin.
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "hub/testing/clients.hpp"
#include "hub/testing/console_client.hpp"
#include "hub/testing/test_agent.hpp"
#include "hub/testing/tutorbay_process.hpp"
#include "protocol/validation.hpp"
#include "security/fingerprint.hpp"
#include "security/pem.hpp"
#include "security/tls.hpp"

namespace lab::e2e {
namespace {

using protocol::now_ms;

namespace pr = protocol;
namespace am = protocol::agent_message;
namespace hm = protocol::hub_message;
using hub::testing::AgentIdentity;
using hub::testing::BlockingAgent;
using hub::testing::ConsoleClient;
using hub::testing::heartbeat;
using hub::testing::test_hello;
using hub::testing::TestLab;
using hub::testing::Tutorbay;
using namespace std::chrono_literals;

// 24 × 60 × 60 × 1000 ms. The 64-bit type matters where the renewal test multiplies it: 335 days
// are 28,944,000,000 ms, well past what 32 bits hold.
constexpr std::uint64_t kDayMs = 86'400'000;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One devices row's columns as text (NULL as "NULL").
std::map<std::string, std::string> device_row(const std::filesystem::path& hub_dir, const std::string& id) {
  // Stays empty when no row has this id, which the refusal test reads as a device that was not
  // stored. A database that does not open gives the same empty map.
  std::map<std::string, std::string> row;
  sqlite3* db = nullptr;
  // Read-only, so looking at the row can neither change the database of the running tutorbay nor
  // create an empty hub.db where there is none.
  if (sqlite3_open_v2((hub_dir / "hub.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return row;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM devices WHERE id = ?1", -1, &stmt, nullptr);
  // Parameters count from 1, while the columns below count from 0. SQLITE_TRANSIENT has SQLite
  // take its own copy of the id.
  sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int k = 0; k < sqlite3_column_count(stmt); ++k) {
      const auto* text = sqlite3_column_text(stmt, k);
      // SQLite hands out a null pointer for NULL, from which no std::string may be built. Other
      // types come converted to text, so an integer 5 reads as "5". The text belongs to the
      // statement and is copied here, before the finalize below.
      row[sqlite3_column_name(stmt, k)] = text ? reinterpret_cast<const char*>(text) : "NULL";
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return row;
}

// Changes hub.db behind the back of tutorbay, for values that its own interfaces would not
// produce. A hub that may hold the old row in memory has to be restarted before a test relies on
// the change.
bool exec(const std::filesystem::path& hub_dir, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open((hub_dir / "hub.db").c_str(), &db) != SQLITE_OK) return false;
  // Another connection may hold the write lock at this moment. Without a timeout the statement
  // would fail at once with SQLITE_BUSY; with it SQLite retries for up to 5 s.
  sqlite3_busy_timeout(db, 5000);
  const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// The common name of a PEM certificate, and whether `ca_pem`'s key signed it.
std::pair<std::string, bool> name_and_issuer(const std::string& cert_pem, const std::string& ca_pem) {
  // The memory BIO reads straight from the string without copying it, so `pem` must outlive it; it
  // is freed as soon as the certificate is parsed. The result belongs to the caller and is null
  // for text that is not a PEM certificate.
  auto read = [](const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
  };
  X509* cert = read(cert_pem);
  X509* ca = read(ca_pem);
  if (!cert || !ca) return {"", false};
  // Zeroed, so a subject without a common name gives an empty string. OpenSSL cuts a longer name
  // to 255 characters and ends it with a zero.
  char name[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
  // This checks the signature alone, not dates or issuer name. It gives 1 for a match, 0 for a
  // mismatch and a negative number on an error, so a plain truth test would take an error for a
  // match.
  const bool signed_by = X509_verify(cert, X509_get0_pubkey(ca)) == 1;
  X509_free(cert);
  X509_free(ca);
  return {name, signed_by};
}

// googletest builds a new fixture for each test, so each has a tutorbay, a data folder and a
// console of its own. A test enrols a PC, connects it as an agent, and watches through the
// console's device events and the rows of hub.db what the hub made of it.
class PcSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub_.ready()) << hub_.log();
    ASSERT_TRUE(hub_.serving()) << hub_.log();
    auto lab = TestLab::from_data_folder(hub_.hub_dir());
    ASSERT_TRUE(lab.has_value()) << lab.error().describe();
    lab_.emplace(std::move(*lab));
    console_ = ConsoleClient::connect("127.0.0.1", hub_.console_port());
    auto setup = console_->setup("Ann", "246810", "Room 4");
    ASSERT_TRUE(setup && setup->ok) << hub_.log();
    // Whatever setup left queued is dropped, so that next_device meets events the test itself
    // caused.
    console_->drain();
  }

  // `issued` is in milliseconds since the epoch and is recorded with the enrolment. A time in the
  // past makes the certificate count as old, without waiting for it to age.
  AgentIdentity enrolled(const std::string& device_id, std::uint64_t issued) {
    auto identity = lab_->identity(device_id);
    EXPECT_TRUE(identity.has_value());
    auto added = hub::testing::enrol(hub_.hub_dir(), *identity, issued);
    EXPECT_TRUE(added.has_value()) << added.error().describe();
    return std::move(*identity);
  }

  // Opens the connection but says no hello, so a test can choose the first message itself. A
  // failed connection is recorded and gives null, which callers must check before use.
  std::unique_ptr<BlockingAgent> connect(const AgentIdentity& identity) {
    auto agent = BlockingAgent::connect(address(), "/agent", identity);
    if (!agent) ADD_FAILURE() << agent.error().error.describe();
    return agent ? std::move(*agent) : nullptr;
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(hub_.agent_port()); }

  // The next device event for `id`, skipping other events.
  std::optional<pr::DeviceView> next_device(const std::string& id, std::chrono::milliseconds limit = 5s) {
    // One deadline covers all events together; a fresh limit for each would let a stream of other
    // events stretch the wait without end. The steady clock keeps a change of the system time out
    // of it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto event = console_->next(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!event) return std::nullopt;
      // Events that do not match are used up, so a test following two PCs cannot go back for the
      // ones skipped here. The view is returned as a copy, since `event` ends with this round.
      if (auto* device = std::get_if<pr::ev::Device>(&*event); device && device->device.id == id) return device->device;
    }
    return std::nullopt;
  }

  std::vector<pr::AuditEntry> audit_rows(const std::string& action) {
    // At most 100 entries come back, plenty for the handful a test causes. No answer, or an answer
    // of another kind, reads as no entries.
    auto page = console_->request(pr::msg::Audit{.request_id = console_->request_id(), .limit = 100, .action = action});
    if (!page || !std::holds_alternative<pr::ev::Audit>(*page)) return {};
    return std::get<pr::ev::Audit>(*page).entries;
  }

  // Declared first and so destroyed last: the console's connection closes before the hub it leads
  // to is taken down.
  Tutorbay hub_{TUTORBAY_PATH};
  std::optional<TestLab> lab_;
  std::unique_ptr<ConsoleClient> console_;
};

TEST_F(PcSessions, APcComesOnlineReportsAndLeaves) {
  const AgentIdentity pc = enrolled("PC-01", now_ms());
  auto agent = connect(pc);
  ASSERT_TRUE(agent);
  auto hello = std::get<am::Hello>(test_hello("PC-01"));
  hello.device.mac = "aa:bb:cc:dd:ee:ff";
  // Raw values as firmware may report them. The hub is expected to trim the spaces around the
  // maker and to take a serial of nothing but zeros as no serial; both the event and the row below
  // must show the cleaned form.
  hello.device.hardware = pr::Hardware{.maker = "  Maker Co ", .model = "Model 7", .serial = "0000000"};
  const std::uint64_t before = now_ms();
  auto welcome = agent->say_hello(hello);
  ASSERT_TRUE(welcome.has_value()) << welcome.error().describe();
  EXPECT_EQ(welcome->protocol, 1);
  EXPECT_EQ(welcome->lab_name, "Room 4");
  // Both clocks are in milliseconds, with a second's allowance on either side: for a hello sent at
  // 50,000, a hub time from 49,000 on is accepted.
  EXPECT_GE(welcome->hub_time + 1000, before);
  EXPECT_LE(welcome->hub_time, now_ms() + 1000);

  auto online = next_device("PC-01");
  ASSERT_TRUE(online.has_value());
  EXPECT_EQ(online->presence, pr::Presence::online);
  EXPECT_EQ(online->hostname, "host-PC-01");
  EXPECT_EQ(online->agent_version, "0.1.10");
  EXPECT_EQ(online->hardware, (pr::Hardware{.maker = "Maker Co", .model = "Model 7", .serial = std::nullopt}));
  auto row = device_row(hub_.hub_dir(), "PC-01");
  EXPECT_EQ(row["hostname"], "host-PC-01");
  EXPECT_EQ(row["mac"], "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(row["hardware"], R"({"maker":"Maker Co","model":"Model 7","serial":null})");

  // Every report gives an event, changed or not; power.at is hub time + ms_left.
  auto report = std::get<am::State>(heartbeat("ann"));
  report.state.power = pr::PowerCountdown{.op = pr::PowerOp::restart, .ms_left = 60'000};
  // 1,048,576 characters, of which the view must show the first 256. The report is still far below
  // the 4 MiB at which the hub ends a session, so it is the field that gets cut, not the
  // connection.
  report.state.user = std::string(1 << 20, 'u');
  // The same report goes out twice. A hub that announced changes alone would leave the second
  // round waiting in next_device until its limit.
  for (int k = 0; k < 2; ++k) {
    const std::uint64_t sent_at = now_ms();
    ASSERT_TRUE(agent->send(report).has_value());
    auto view = next_device("PC-01");
    ASSERT_TRUE(view.has_value()) << k;
    EXPECT_EQ(view->user, std::string(256, 'u'));
    EXPECT_EQ(view->cpu_percent, 12.5F);
    EXPECT_EQ(view->mem_total_mb, 8192U);
    ASSERT_TRUE(view->power.has_value());
    EXPECT_EQ(view->power->op, pr::PowerOp::restart);
    // With 60,000 ms left, the time must lie between 59 s after sending and 61 s from now. The
    // bounds are taken anew in each round because the hub adds the remainder to its own time on
    // arrival.
    EXPECT_GE(view->power->at + 1000, sent_at + 60'000);
    EXPECT_LE(view->power->at, now_ms() + 60'000 + 1000);
  }

  ASSERT_TRUE(agent->send(am::HandRaised{.note = "one"}).has_value());
  auto raised = next_device("PC-01");
  ASSERT_TRUE(raised && raised->hand);
  // Lets the millisecond clock move on. Without the pause both raises could fall in the same
  // millisecond, and equal `since` values would prove nothing.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(agent->send(am::HandRaised{.note = "two"}).has_value());
  auto again = next_device("PC-01");
  ASSERT_TRUE(again && again->hand);
  EXPECT_EQ(again->hand->note, "two");
  // Raising a hand that is already up replaces the note but keeps the time of the first raise.
  EXPECT_EQ(again->hand->since, raised->hand->since);
  ASSERT_TRUE(agent->send(am::HandLowered{}).has_value());
  auto lowered = next_device("PC-01");
  ASSERT_TRUE(lowered.has_value());
  EXPECT_FALSE(lowered->hand.has_value());

  // Destroying the agent drops its connection, with no farewell message sent by the test.
  agent.reset();
  auto offline = next_device("PC-01");
  ASSERT_TRUE(offline.has_value());
  EXPECT_EQ(offline->presence, pr::Presence::offline);
  // The row is read once, without retrying, so the hub must have stored last_seen by the time the
  // offline event reaches the console.
  EXPECT_EQ(device_row(hub_.hub_dir(), "PC-01")["last_seen"], std::to_string(offline->last_seen));
}

TEST_F(PcSessions, AReconnectReplacesTheOldConnectionWithoutGoingOffline) {
  const AgentIdentity pc = enrolled("PC-01", now_ms());
  auto first = connect(pc);
  ASSERT_TRUE(first && first->say_hello(test_hello("PC-01")).has_value());
  ASSERT_TRUE(next_device("PC-01").has_value());
  // The first connection is still open here, and both use the same certificate.
  auto second = connect(pc);
  ASSERT_TRUE(second && second->say_hello(test_hello("PC-01")).has_value());
  // This takes the first device event after the second hello. Had the hub announced the end of the
  // old connection on its own, offline could turn up here instead.
  auto view = next_device("PC-01");
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->presence, pr::Presence::online);

  // The old socket ends without a reject, and no offline event follows.
  auto ended = first->receive_message(5s);
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().code(), Errc::closed) << ended.error().describe();
  // Half a second without a device event for this PC. The late end of the old connection must not
  // mark the new one offline.
  EXPECT_FALSE(next_device("PC-01", 500ms).has_value());
}

TEST_F(PcSessions, TheRowKeepsFirstSeenNameAndHardwareOverARestart) {
  const AgentIdentity pc = enrolled("PC-01", now_ms());
  {
    auto agent = connect(pc);
    auto hello = std::get<am::Hello>(test_hello("PC-01"));
    hello.device.hardware = pr::Hardware{.maker = "Maker Co", .model = "Model 7"};
    ASSERT_TRUE(agent && agent->say_hello(hello).has_value());
    ASSERT_TRUE(next_device("PC-01").has_value());
  }
  // Leaving the block closed the connection. Waiting for the offline event has the hub finish with
  // that session before the row is changed by hand.
  ASSERT_TRUE(next_device("PC-01").has_value());  // offline
  // No real first contact happens 5 ms after the epoch, so finding 5 again at the end shows that
  // the stored value survived and was not set anew.
  ASSERT_TRUE(exec(hub_.hub_dir(), "UPDATE devices SET name = 'Front desk', first_seen = 5 WHERE id = 'PC-01'"));
  ASSERT_TRUE(hub_.restart()) << hub_.log();
  ASSERT_TRUE(hub_.serving()) << hub_.log();
  // The restart ended the old console connection. The port is asked for again, and the admin made
  // in SetUp logs in, since setup has already been done in this data folder.
  console_ = ConsoleClient::connect("127.0.0.1", hub_.console_port());
  ASSERT_TRUE(console_->login("Ann", "246810").value_or(pr::AuthResult{}).ok);
  console_->drain();

  auto agent = connect(pc);
  // The test puts no hardware into this hello, so the maker and model expected below must come
  // from the stored row.
  ASSERT_TRUE(agent && agent->say_hello(test_hello("PC-01")).has_value());
  auto view = next_device("PC-01");
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->name, "Front desk");
  EXPECT_EQ(view->hardware, (pr::Hardware{.maker = "Maker Co", .model = "Model 7"}));
  auto row = device_row(hub_.hub_dir(), "PC-01");
  EXPECT_EQ(row["first_seen"], "5");
  EXPECT_EQ(row["name"], "Front desk");
  EXPECT_EQ(row["hardware"], R"({"maker":"Maker Co","model":"Model 7","serial":null})");
}

TEST_F(PcSessions, HelloRefusalsRejectThenClose) {
  // The certificate itself is good, so each connection gets as far as the hello, and it is the
  // hello that is turned down.
  const AgentIdentity pc = enrolled("PC-01", now_ms());
  struct Case {
    std::string_view name;
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"a state report first", pr::write_agent_message(heartbeat()), "expected hello"},
      {"a text that does not read", "{\"type\":\"hello\"", "expected hello"},
      {"protocol 2", pr::write_agent_message(test_hello("PC-01", {}, 2)),
       "protocol 2 not supported; this hub speaks 1"},
      {"an id differing only in case", pr::write_agent_message(test_hello("pc-01")),
       "this certificate belongs to another PC"},
  };
  // A connection is good for one case, because the hub closes it after the reject. Raw text is
  // sent, as the second case is cut short and no message writer would produce it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto agent = connect(pc);
    ASSERT_TRUE(agent);
    ASSERT_TRUE(agent->send_text(c.text).has_value());
    auto message = agent->receive_message();
    ASSERT_TRUE(message.has_value()) << message.error().describe();
    ASSERT_TRUE(std::holds_alternative<hm::Reject>(*message));
    EXPECT_EQ(std::get<hm::Reject>(*message).reason, c.reason);
    auto next = agent->receive_message(5s);
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error().code(), Errc::closed);
  }
  // None of the four refused hellos may leave a row behind, although the PC is enrolled.
  EXPECT_TRUE(device_row(hub_.hub_dir(), "PC-01").empty());
}

TEST_F(PcSessions, AnOldCertificateIsRenewedOverTheSession) {
  // The enrolment is dated 335 days back, and the hub must then ask for a renewal of its own
  // accord after the welcome.
  const AgentIdentity pc = enrolled("PC-01", now_ms() - 335 * kDayMs);
  auto agent = connect(pc);
  ASSERT_TRUE(agent && agent->say_hello(test_hello("PC-01")).has_value());
  auto asked = agent->receive_message();
  ASSERT_TRUE(asked.has_value()) << asked.error().describe();
  ASSERT_TRUE(std::holds_alternative<hm::Renew>(*asked)) << pr::write_hub_message(*asked);

  // The key returned here is the private half that belongs to the certificate to come. The hub
  // sends back the certificate alone, so the key has to be kept for the TLS configuration below.
  auto key = agent->send_renewal("PC-01");
  ASSERT_TRUE(key.has_value());
  auto answer = agent->receive_message();
  ASSERT_TRUE(answer.has_value()) << answer.error().describe();
  ASSERT_TRUE(std::holds_alternative<hm::Certificate>(*answer));
  const std::string cert = std::get<hm::Certificate>(*answer).cert_pem;
  const std::string ca_pem = read_text(hub_.hub_dir() / "ca.crt");
  const auto [name, signed_by_ca] = name_and_issuer(cert, ca_pem);
  EXPECT_EQ(name, "PC-01");
  EXPECT_TRUE(signed_by_ca);

  // A second renew nobody asked for gets nothing.
  ASSERT_TRUE(agent->send_renewal("PC-01").has_value());
  // One request from the hub is good for one certificate. The single audit row below confirms that
  // the second renewal was not carried out quietly either.
  EXPECT_FALSE(agent->receive_message(500ms).has_value());
  const auto rows = audit_rows("renew_cert");
  ASSERT_EQ(rows.size(), 1U);
  // The audit names the PC by its hostname, not by its device id.
  EXPECT_EQ(rows[0].actor, "host-PC-01");
  EXPECT_EQ(rows[0].ok, 1U);

  // The new certificate is current; once it is used, the old one is not.
  auto tls = security::agent_client_tls_config(ca_pem, cert, *key);
  ASSERT_TRUE(tls.has_value());
  AgentIdentity renewed{.device_id = "PC-01", .cert_pem = cert, .key_pem = *key, .tls = std::move(*tls)};
  // The session on the old certificate ends first, so the next connection stands on the new one
  // alone.
  agent.reset();
  auto fresh = connect(renewed);
  ASSERT_TRUE(fresh && fresh->say_hello(test_hello("PC-01")).has_value());
  EXPECT_FALSE(fresh->receive_message(500ms).has_value());  // no renew asked of a new certificate
  // The old certificate still gets as far as an HTTP answer; it is the route that refuses it. This
  // must come after the hello above, as that first use of the new certificate is what retires the
  // old one.
  EXPECT_EQ(hub::testing::try_route(address(), "/agent", pc).status, 403);
}

TEST_F(PcSessions, ATextOver4MiBEndsTheSession) {
  const AgentIdentity pc = enrolled("PC-01", now_ms());
  // The limit is 4 × 1024 × 1024 = 4,194,304 bytes, and the text sent below is one byte longer.
  // Its content does not matter, since the length alone ends the session.
  auto agent = connect(pc);
  ASSERT_TRUE(agent && agent->say_hello(test_hello("PC-01")).has_value());
  ASSERT_TRUE(next_device("PC-01").has_value());
  (void)agent->send_text(std::string(4'194'305, ' '));
  // The hub closes with 1009; the agent reads the close and answers it.
  auto closed = agent->receive(10s);
  ASSERT_TRUE(closed.has_value()) << closed.error().describe();
  EXPECT_EQ(closed->kind, lab::agent::link::HubFrame::Kind::close);
  EXPECT_EQ(closed->close_code, 1009);
  auto offline = next_device("PC-01", 10s);
  ASSERT_TRUE(offline.has_value());
  EXPECT_EQ(offline->presence, pr::Presence::offline);
}

}  // namespace
}  // namespace lab::e2e
