// Report attempts against a local HTTPS server with its own CA, which the
// hub trusts only through SSL_CERT_FILE.
#include "hub/usage/report_attempt.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/async/blocking.hpp"
#include "base/log.hpp"
#include "base/temp_folder.hpp"
#include "base/version.hpp"
#include "hub/embed/launch.hpp"
#include "hub/store/settings.hpp"
#include "hub/store/usage_days.hpp"
#include "hub/testing/started_state.hpp"
#include "hub/usage/usage_view.hpp"
#include "protocol/json_codec.hpp"
#include "security/trust_test_certs.hpp"

namespace lab::hub::usage {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using core::StoredDay;
using security::trust_testing::CertFields;
using security::trust_testing::CertRole;
using security::trust_testing::TestIdentity;
using namespace std::chrono_literals;

// 2024-03-12 10:00 in EST5 (UTC-5, no summer time).
constexpr std::uint64_t kNow = 1'710'255'600'000ULL;
// One day in milliseconds. The test zone has no summer time, so subtracting multiples of it from
// kNow keeps 10:00 local time and changes only the date.
constexpr std::uint64_t kDay = 86'400'000;

// What the server received of one request.
struct Received {
  std::string method, target, body;
  // Keyed by lower-case name, as handle stores them, so lookups don't depend on how the client
  // spelled a header.
  std::map<std::string, std::string> headers;
};

// An HTTPS server on 127.0.0.1 that answers every request with `status`,
// or reads it and never answers.
class ReportServer {
 public:
  // Port 0 lets the system pick a free port. The acceptor is already listening before the thread
  // starts, so a client that connects early waits in the queue instead of being refused.
  ReportServer(security::TlsContext tls, std::optional<unsigned> status)
      : context_(tls.new_reference()),
        acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        status_(status) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: stopping_ is set first so that serve does not loop again, then the
  // shutdowns wake a blocked accept or read, and only then can join return. Without the shutdowns
  // a server that never answers would hold the join forever.
  ~ReportServer() {
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    {
      std::lock_guard lock(mutex_);
      for (auto* socket : open_) ::shutdown(socket->native_handle(), SHUT_RDWR);
    }
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  // Hands out a copy made under the lock, since the server thread may still be adding to the list.
  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  // Serves one connection at a time on the server thread. A failed accept ends the loop, which is
  // how the destructor's shutdown of the listening socket gets it to stop.
  void serve() {
    while (!stopping_) {
      boost::system::error_code ec;
      asio::ssl::stream<tcp::socket> stream(io_, context_);
      acceptor_.accept(stream.next_layer(), ec);
      if (ec) return;
      {
        std::lock_guard lock(mutex_);
        // Registers the socket before the handshake, so the destructor can interrupt any blocking
        // step of handle.
        open_.push_back(&stream.next_layer());
      }
      handle(stream);
      std::lock_guard lock(mutex_);
      // Must happen before the stream goes out of scope at the end of this pass, or the destructor
      // could use a pointer to a dead socket. The lock is declared after the stream and so is
      // released before the stream is destroyed.
      open_.clear();
    }
  }
  void handle(asio::ssl::stream<tcp::socket>& stream) {
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    // A client that rejects the certificate ends here, and nothing is added to the received
    // requests.
    if (ec) return;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(stream, buffer, request, ec);
    if (ec) return;
    Received got{.method = std::string(request.method_string()),
                 .target = std::string(request.target()),
                 .body = request.body()};
    for (const auto& field : request) {
      std::string name(field.name_string());
      // The cast to unsigned char is needed because tolower is undefined for negative values,
      // which a plain char can hold.
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      got.headers[name] = std::string(field.value());
    }
    {
      std::lock_guard lock(mutex_);
      // Recorded before any answer is written, so a client that has its answer can count on the
      // request being in received().
      received_.push_back(std::move(got));
    }
    if (!status_) {
      // Holds the connection without a word until the test ends.
      char byte;
      // Returns when the client sends something or closes its end, or when the destructor shuts
      // the socket down.
      stream.next_layer().read_some(asio::buffer(&byte, 1), ec);
      return;
    }
    // Beast writes HTTP/1.1 as version 11.
    http::response<http::empty_body> response{static_cast<http::status>(*status_), 11};
    response.set(http::field::connection, "close");
    http::write(stream, response, ec);
    stream.shutdown(ec);
  }

  // Declared before the acceptor, which is built on it, and therefore destroyed after it.
  asio::io_context io_;
  asio::ssl::context context_;
  tcp::acceptor acceptor_;
  std::optional<unsigned> status_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  // Points at sockets on serve's stack, valid only while listed here, and guarded by mutex_.
  std::vector<tcp::socket*> open_;
  std::thread thread_;
};

// Log lines written while it lives.
class Lines {
 public:
  // The observer captures this object, so the destructor has to remove it. The lock is there
  // because an attempt logs from pool threads as well as from the thread that runs the coroutine.
  Lines() {
    log::set_observer([this](log::Level level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.push_back({level, std::string(target), std::string(message)});
    });
  }
  ~Lines() { log::set_observer({}); }
  struct Line {
    log::Level level;
    std::string target, message;
  };
  // Keeps only the usage target, so lines logged by other parts of the hub cannot upset the exact
  // comparisons in the tests.
  std::vector<std::string> at(log::Level level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_)
      if (line.level == level && line.target == "lab_hub::usage") out.push_back(line.message);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

std::vector<std::uint8_t> from_base64(const std::string& text) {
  std::vector<std::uint8_t> out(text.size());
  const int size =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (size < 0) return {};
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are taken off again: "AQ=="
  // decodes to 3 bytes, has 2 padding signs, and leaves the single byte 1.
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
  out.resize(static_cast<std::size_t>(size) - padding);
  return out;
}

bool signature_verifies(const std::vector<std::uint8_t>& cert_der, const std::vector<std::uint8_t>& signature,
                        const std::string& body) {
  // d2i_X509 moves the pointer it is given past what it parsed, so it gets a copy and not the
  // vector's own pointer.
  const unsigned char* p = cert_der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(cert_der.size()));
  if (cert == nullptr) return false;
  // Borrowed from the certificate and not freed on its own, so the certificate must live until the
  // verification is over.
  EVP_PKEY* key = X509_get0_pubkey(cert);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  const bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(md, signature.data(), signature.size(),
                                   reinterpret_cast<const unsigned char*>(body.data()), body.size()) == 1;
  EVP_MD_CTX_free(md);
  X509_free(cert);
  return ok;
}

// The settings table as it stands.
std::map<std::string, std::string> settings(store::Store& db) {
  // Takes the whole table, so a test can compare it before and after an attempt and notice any key
  // that changed, not just those it knows of.
  return db.with([](store::Database& db) {
    std::map<std::string, std::string> rows;
    auto stmt = store::Statement::prepare(db, "SELECT key, value FROM settings");
    while (stmt && stmt->step().value_or(false)) rows[stmt->text(0).value_or("")] = stmt->text(1).value_or("");
    return rows;
  });
}

// False both when the day is missing and when the read fails.
bool has_day(store::Store& db, const std::string& day) {
  auto data = store::read_usage_day(db, day);
  return data && data->has_value();
}

void put_day(store::Store& db, const StoredDay& day) {
  ASSERT_TRUE(store::write_usage_day(db, day.day, core::write_stored_day(day)).has_value());
}

void put_setting(store::Store& db, const char* key, const std::string& value) {
  ASSERT_TRUE(store::save_setting(db, key, value).has_value());
}

// Gives each test a trusted CA, a second CA outside the trusted roots, a clock that stands at
// kNow, and helpers that run one attempt to its end on the calling thread.
class ReportAttempt : public ::testing::Test {
 protected:
  // The zone and the trusted roots are set before any thread starts.
  void SetUp() override {
    ::setenv("TZ", "EST5", 1);
    ::tzset();
    ca_ = TestIdentity::make({.common_name = "Report CA", .role = CertRole::ca});
    // Never written to the roots file, so certificates it issues have to fail the handshake.
    other_ca_ = TestIdentity::make({.common_name = "Other CA", .role = CertRole::ca});
    const std::string roots = (folder_.path() / "roots.pem").string();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // anything reads it.
    std::ofstream(roots) << ca_.cert_pem();
    ::setenv("SSL_CERT_FILE", roots.c_str(), 1);
    ::setenv("SSL_CERT_DIR", folder_.path().c_str(), 1);
  }

  security::TlsContext server_tls(const TestIdentity& issuer, const char* host) {
    // The common name is always localhost and only the DNS name varies, so a mismatch case shows
    // that the DNS name is what the client checks.
    auto leaf = TestIdentity::make({.common_name = "localhost", .dns_names = {host}}, &issuer);
    return security::trust_testing::test_server_context(leaf, {}, TLS1_3_VERSION);
  }

  testing::StartedState start(std::optional<std::string> url) {
    core::HubConfig config;
    config.report_url = std::move(url);
    return testing::start_state(std::move(config), clock_);
  }

  static std::string url_for(std::uint16_t port) {
    return "https://localhost:" + std::to_string(port) + "/api/reports";
  }

  // Runs one attempt to its end; false when it ended with an exception.
  bool attempt(const testing::StartedState& state, ReportPost post) {
    asio::io_context io;
    bool failed = false;
    // The completion handler receives whatever exception left the coroutine. That is how a fault
    // is told apart from a failure that was recorded, which ends normally.
    asio::co_spawn(io, send_usage_report(keep(state, state->report_parts()), pool_, std::move(post)),
                   [&failed](std::exception_ptr e) { failed = e != nullptr; });
    io.run();
    return !failed;
  }
  // Goes through the real HTTPS post, so TLS, the trusted roots and the timeout are all exercised.
  bool attempt(const testing::StartedState& state, std::chrono::milliseconds timeout = 10s) {
    return attempt(state, embed::https_report_post(timeout));
  }

  TempFolder folder_;
  TestIdentity ca_, other_ca_;
  // Does not move by itself, so both clock readings in an attempt give kNow and the tests can
  // compare times exactly.
  ManualClock clock_{kNow};
  std::shared_ptr<BlockingPool> pool_ = std::make_shared<BlockingPool>(2);
};

// Follows one accepted report through everything it touches: the request on the wire, the
// settings, the stored days, the log and the broadcast.
TEST_F(ReportAttempt, AcceptedReportIsSignedAndRecorded) {
  ReportServer server(server_tls(ca_, "localhost"), 204);
  auto state = start(url_for(server.port()));
  ASSERT_TRUE(state);
  put_day(state->store, StoredDay{.day = core::today_text(kNow - kDay), .counts = {.teacher_minutes = 4}});
  // This day and the next one sit on either side of the kKeepDays limit. The cutoff is 2023-11-13,
  // which is this day and stays, while 2023-11-12 is deleted.
  put_day(state->store, StoredDay{.day = core::today_text(kNow - 120 * kDay), .counts = {.hands = 1}});
  put_day(state->store, StoredDay{.day = core::today_text(kNow - 121 * kDay), .counts = {.hands = 1}});
  // An earlier failure is put in place so that the test can see it cleared.
  put_setting(state->store, "usage_error", "No internet connection. PLOVEN Lab tries again every hour.");
  // Subscribes before the attempt, or the broadcast at its end would be missed.
  auto events = state->events.subscribe();
  Lines lines;
  ASSERT_TRUE(attempt(state));

  const auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  const Received& request = got[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/reports");
  EXPECT_EQ(request.headers.at("content-type"), "application/json");
  EXPECT_EQ(request.headers.at("user-agent"), "PLOVEN-Lab/" LAB_VERSION);
  const auto cert = from_base64(request.headers.at("x-lab-cert"));
  EXPECT_EQ(cert, state->trust.ca.cert_der);
  // Checks the body as received against the certificate from the same request, so any change to
  // the bytes after signing would show.
  EXPECT_TRUE(signature_verifies(cert, from_base64(request.headers.at("x-lab-signature")), request.body));
  auto sent = protocol::read_json<UsageReport>(request.body);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  // Writing the parsed report again must give the same bytes, so nothing in the body is lost or
  // reordered by reading it.
  EXPECT_EQ(write_report(*sent), request.body);
  // All three days are in the report, the oldest included, because old days are deleted only after
  // the report has been accepted.
  ASSERT_EQ(sent->days.size(), 3u);
  EXPECT_EQ(sent->made_at, kNow);

  auto after = settings(state->store);
  EXPECT_EQ(after["usage_error"], "");
  EXPECT_EQ(after["usage_sent_at"], std::to_string(kNow));
  // The newest of the three days, not the last one stored.
  EXPECT_EQ(after["usage_sent_day"], core::today_text(kNow - kDay));
  EXPECT_TRUE(has_day(state->store, core::today_text(kNow - 120 * kDay)));
  EXPECT_FALSE(has_day(state->store, core::today_text(kNow - 121 * kDay)));
  EXPECT_FALSE(state->report_running.load());

  EXPECT_TRUE(lines.at(log::Level::warn).empty());
  EXPECT_EQ(lines.at(log::Level::info), std::vector<std::string>{"usage report sent to PLOVEN days=3"});
  // No waiting is needed: the attempt awaits its recording step, and the broadcast is part of that
  // step. The stored error is now an empty text, which the view shows as no error.
  auto event = events.try_receive();
  ASSERT_EQ(event.kind, decltype(event)::Kind::item);
  EXPECT_EQ(*event.item, protocol::ConsoleEvent(protocol::ev::Usage{
                             .usage = {.on = true, .sends = true, .last_sent = kNow, .last_error = std::nullopt}}));
}

// Each case gets its own server and hub state, then checks the stored text, the exact number of
// warnings and that the marks of the last accepted report are untouched.
TEST_F(ReportAttempt, FailedAttemptsRecordTheirOutcomeAndLogTheCause) {
  struct Case {
    std::string name;
    // A factory rather than a server, so each one starts and stops within its own case. Null
    // stands for a port where nobody listens.
    std::function<std::unique_ptr<ReportServer>()> server;
    std::string error;
    std::vector<std::string> warn_starts;  // the warnings, each by its beginning
    // Only the case that never answers shortens this, as it has to wait the whole time out.
    std::chrono::milliseconds timeout = 10s;
  };
  const std::string refused(kRefusedText), no_answer(kNoAnswerText), offline(kNoConnectionText);
  const Case kCases[] = {
      {"400",
       [&] { return std::make_unique<ReportServer>(server_tls(ca_, "localhost"), 400); },
       refused,
       {"PLOVEN's server refused the usage report status=400", "usage report not sent: " + refused}},
      {"503",
       [&] { return std::make_unique<ReportServer>(server_tls(ca_, "localhost"), 503); },
       refused,
       {"PLOVEN's server refused the usage report status=503", "usage report not sent: " + refused}},
      {"never answers",
       [&] { return std::make_unique<ReportServer>(server_tls(ca_, "localhost"), std::nullopt); },
       no_answer,
       {"usage report: no answer within 1000 ms (waiting for the answer)", "usage report not sent: " + no_answer},
       1s},
      {"closed port",
       [] { return nullptr; },
       offline,
       {"usage report: could not connect to localhost:", "usage report not sent: " + offline}},
      {"certificate from another CA",
       [&] { return std::make_unique<ReportServer>(server_tls(other_ca_, "localhost"), 204); },
       offline,
       {"usage report: TLS handshake with localhost failed: certificate not accepted: unable to get local issuer "
        "certificate",
        "usage report not sent: " + offline}},
      {"certificate for another host name",
       [&] { return std::make_unique<ReportServer>(server_tls(ca_, "reports.example"), 204); },
       offline,
       {"usage report: TLS handshake with localhost failed: certificate not accepted: hostname mismatch",
        "usage report not sent: " + offline}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto server = c.server();
    // A closed port: one that was just free.
    std::uint16_t port = 0;
    if (server) {
      port = server->port();
    } else {
      asio::io_context io;
      tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      // The probe closes at the end of this block, which leaves the port free and the connection
      // refused.
      port = probe.local_endpoint().port();
    }
    auto state = start(url_for(port));
    ASSERT_TRUE(state);
    put_day(state->store, StoredDay{.day = core::today_text(kNow - kDay), .counts = {.teacher_minutes = 4}});
    // Far enough in the past for the report to be due, and an easy value to recognise when
    // checking that a failure leaves it alone.
    put_setting(state->store, "usage_sent_at", "1000");
    Lines lines;
    ASSERT_TRUE(attempt(state, c.timeout));
    auto after = settings(state->store);
    EXPECT_EQ(after["usage_error"], c.error);
    EXPECT_EQ(after["usage_sent_at"], "1000");
    EXPECT_FALSE(after.contains("usage_sent_day"));
    const auto warns = lines.at(log::Level::warn);
    // Has to stop the test on a mismatch, because the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(warns.size(), c.warn_starts.size());
    for (std::size_t i = 0; i < warns.size(); ++i) EXPECT_TRUE(warns[i].starts_with(c.warn_starts[i])) << warns[i];
    if (c.name == "closed port") {
      EXPECT_NE(warns[0].find("Connection refused"), std::string::npos) << warns[0];
    }
    EXPECT_EQ(usage_view(state->store, true).last_error, std::optional<std::string>(c.error));
    EXPECT_FALSE(state->report_running.load());
  }
}

// A post that counts the requests and answers 204 without a network.
struct CountingPost {
  // Shared, so the callable returned by post() and the test see the same list even after the
  // callable has been moved into the coroutine.
  std::shared_ptr<std::vector<ReportRequest>> requests = std::make_shared<std::vector<ReportRequest>>();
  ReportPost post() const {
    // The lambda is not a coroutine itself: it stores the request at once and returns one that
    // uses no captures, so nothing dangles if the callable goes away before the answer is awaited.
    return [requests = requests](ReportRequest request) {
      requests->push_back(std::move(request));
      return answer();
    };
  }
  static asio::awaitable<Result<unsigned>> answer() { co_return 204u; }
};

// Runs the checks in front of an attempt without a network. A case that should not send must also
// leave the settings as they were and broadcast nothing.
TEST_F(ReportAttempt, WhetherAnAttemptSends) {
  // The cases of 6 and 7 days lie around the default report_min_gap. With a gap of 7 days, a
  // report sent at kNow - week is due at exactly kNow, and that equality counts as due.
  const std::uint64_t week = 7 * kDay;
  struct Case {
    std::string name;
    std::optional<std::string> url = "https://reports.example/api/reports";
    bool reports_off = false;
    std::optional<std::string> sent_at;
    std::vector<StoredDay> days;
    bool sends;
    std::size_t report_days = 0;
    // What the view shows before the attempt, and none when the stored text cannot be read as a
    // time.
    std::optional<std::uint64_t> last_sent;
  };
  const std::string yesterday = core::today_text(kNow - kDay);
  const StoredDay useful{.day = yesterday, .counts = {.teacher_minutes = 1}};
  // Has counts, but none that earn it a place in the report. The attempt still sends, with no days
  // in it, and moves usage_sent_day past this one.
  const StoredDay idle{.day = yesterday, .counts = {.minutes_on = 3, .hub_starts = 1}};
  // The unreadable times come without stored days, so treating them as never sent means nothing is
  // due. The text "+5" does read as 5, which is long ago, and so it sends.
  const Case kCases[] = {
      {.name = "reports off", .reports_off = true, .days = {useful}, .sends = false},
      {.name = "no report address", .url = std::nullopt, .days = {useful}, .sends = false},
      {.name = "never sent, no finished day", .sends = false},
      {.name = "never sent, a day that fails the keep test", .days = {idle}, .sends = true, .report_days = 0},
      {.name = "never sent, a useful day", .days = {useful}, .sends = true, .report_days = 1},
      {.name = "sent 6 days ago",
       .sent_at = std::to_string(kNow - 6 * kDay),
       .days = {useful},
       .sends = false,
       .last_sent = kNow - 6 * kDay},
      {.name = "sent 7 days ago, no new day",
       .sent_at = std::to_string(kNow - week),
       .sends = true,
       .last_sent = kNow - week},
      {.name = "sent at +5", .sent_at = "+5", .sends = true, .last_sent = 5},
      {.name = "sent at ' 5'", .sent_at = " 5", .sends = false},
      {.name = "sent at -5", .sent_at = "-5", .sends = false},
      {.name = "sent at 2^64", .sent_at = "18446744073709551616", .sends = false},
      {.name = "sent at abc", .sent_at = "abc", .sends = false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto state = start(c.url);
    ASSERT_TRUE(state);
    for (const auto& day : c.days) put_day(state->store, day);
    if (c.reports_off) put_setting(state->store, "usage_reports", "off");
    if (c.sent_at) put_setting(state->store, "usage_sent_at", *c.sent_at);
    EXPECT_EQ(usage_view(state->store, c.url.has_value()).last_sent, c.last_sent);
    // Taken after the case's own settings are in place, so any difference later comes from the
    // attempt.
    const auto before = settings(state->store);
    auto events = state->events.subscribe();
    CountingPost counting;
    ASSERT_TRUE(attempt(state, counting.post()));
    ASSERT_EQ(counting.requests->size(), c.sends ? 1u : 0u);
    if (!c.sends) {
      EXPECT_EQ(settings(state->store), before);
      EXPECT_EQ(events.try_receive().kind, decltype(events.try_receive())::Kind::empty);
      continue;
    }
    auto sent = protocol::read_json<UsageReport>(counting.requests->front().body);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->days.size(), c.report_days);
    const auto after = settings(state->store);
    EXPECT_EQ(after.at("usage_sent_at"), std::to_string(kNow));
    // Without an unsent day there is no newest day to record, so the cases with no days skip this
    // check.
    if (!c.days.empty()) {
      EXPECT_EQ(after.at("usage_sent_day"), yesterday);
    }
  }
}

// Covers both sides of the flag: an attempt that finds it taken must not clear it, and one that
// took it must clear it even when it ends in an exception.
TEST_F(ReportAttempt, OneAttemptAtATimeAndTheFlagAlwaysGoesBack) {
  auto state = start("https://reports.example/api/reports");
  ASSERT_TRUE(state);
  put_day(state->store, StoredDay{.day = core::today_text(kNow - kDay), .counts = {.teacher_minutes = 1}});

  // Another attempt is running: this one ends at once without a trace.
  state->report_running = true;
  const auto before = settings(state->store);
  CountingPost counting;
  ASSERT_TRUE(attempt(state, counting.post()));
  EXPECT_TRUE(counting.requests->empty());
  EXPECT_EQ(settings(state->store), before);
  // Still true, because the attempt returned before creating its guard, so the flag stays with
  // whoever holds it.
  EXPECT_TRUE(state->report_running.load());

  // A fault inside an attempt still gives the flag back.
  state->report_running = false;
  // Throws from the call itself, before there is anything to await. The exception leaves the
  // coroutine, and destroying its locals resets the flag.
  ReportPost faulty = [](ReportRequest) -> asio::awaitable<Result<unsigned>> {
    throw std::runtime_error("injected fault");
  };
  EXPECT_FALSE(attempt(state, faulty));
  EXPECT_FALSE(state->report_running.load());
  // The fault came before anything was recorded, so the report is still due and the next attempt
  // sends it.
  ASSERT_TRUE(attempt(state, counting.post()));
  EXPECT_EQ(counting.requests->size(), 1u);
}

}  // namespace
}  // namespace lab::hub::usage
