// tutorbay as a black box: started as a child process with an empty data
// folder on free loopback ports, checked only through its files and ports.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/temp_folder.hpp"
#include "base/version.hpp"
#include "hub/testing/child_process.hpp"
#include "hub/testing/clients.hpp"
#include "hub/testing/tutorbay_process.hpp"
#include "protocol/json.hpp"
#include "security/pem.hpp"

namespace lab::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
// An upper bound only: a sanitizer build under a loaded machine can take
// seconds just to start.
constexpr auto kExitLimit = 30s;

using hub::testing::ChildProcess;
using hub::testing::Tutorbay;
using hub::testing::TutorbayOptions;
using hub::testing::WsClient;
using lab::TempFolder;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lab fingerprint's display form, worked out here on its own: the
// SHA-256 of the CA certificate's DER, its first 32 hex digits in groups of 4.
std::string expected_display_fingerprint(const std::vector<std::uint8_t>& der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string display;
  for (int i = 0; i < 16; ++i) {
    if (i > 0 && i % 2 == 0) display += ' ';
    display += kHex[digest[i] >> 4];
    display += kHex[digest[i] & 15];
  }
  return display;
}

struct Welcome {
  std::string type;
  std::uint64_t protocol = 0;
  std::string lab_name;
  bool needs_setup = false;
  std::string fingerprint;
  std::string version;
};

std::optional<Welcome> read_welcome(std::uint16_t port) {
  auto client = WsClient::connect("127.0.0.1", port, "lab://localhost");
  if (client->status() != 101) return std::nullopt;
  auto text = client->read_text();
  if (!text) return std::nullopt;
  auto value = protocol::json::parse(*text);
  if (!value) return std::nullopt;
  Welcome welcome;
  welcome.type = value->find("type")->as_string();
  welcome.protocol = value->find("protocol")->as_u64();
  welcome.lab_name = value->find("lab_name")->as_string();
  welcome.needs_setup = value->find("needs_setup")->as_bool();
  welcome.fingerprint = value->find("lab_fingerprint")->as_string();
  welcome.version = value->find("version")->as_string();
  return welcome;
}

std::vector<std::string> sqlite_names(sqlite3* db, const char* type) {
  std::vector<std::string> names;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY name",
                     -1, &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, type, -1, SQLITE_STATIC);
  while (sqlite3_step(stmt) == SQLITE_ROW)
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  return names;
}

TEST(TutorbayProcess, ServesTheLabFromAnEmptyDataFolder) {
  Tutorbay hub(TUTORBAY_PATH);
  const fs::path hub_dir = hub.hub_dir();
  std::vector<std::uint8_t> first_hub_cert;
  std::string first_fingerprint;
  {
    ASSERT_TRUE(hub.ready()) << hub.log();

    // "/health" on both listeners, each answer closing its connection. The
    // console's answer also says the hub has finished starting.
    auto console_health = hub::testing::http_request("127.0.0.1", hub.console_port(), "/health");
    ASSERT_TRUE(console_health.has_value());
    EXPECT_EQ(console_health->status, 200);
    EXPECT_EQ(console_health->body, "ok");
    EXPECT_EQ(console_health->connection, "close");

    // The data folder: hub.db at version 7 with the whole schema, the CA
    // files, nothing left under a temporary name, owner-only modes.
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open_v2((hub_dir / "hub.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
      ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
      EXPECT_EQ(sqlite3_column_int64(stmt, 0), 7);
      sqlite3_finalize(stmt);
      EXPECT_EQ(sqlite_names(db, "table"),
                (std::vector<std::string>{"audit", "certs", "devices", "settings", "usage_days", "users"}));
      EXPECT_EQ(sqlite_names(db, "index"), (std::vector<std::string>{"audit_at", "certs_device"}));
      EXPECT_EQ(sqlite_names(db, "trigger"), (std::vector<std::string>{"audit_append_only"}));
      sqlite3_close(db);
    }
    EXPECT_TRUE(fs::exists(hub_dir / "ca.crt"));
    EXPECT_TRUE(fs::exists(hub_dir / "ca.key"));
    for (const auto& entry : fs::directory_iterator(hub_dir))
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    struct stat info {};
    ASSERT_EQ(::stat(hub_dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((hub_dir / "hub.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((hub_dir / "ca.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);

    const std::string ca_pem = read_file(hub_dir / "ca.crt");
    auto ca_der = security::cert_der_from_pem(ca_pem);
    ASSERT_TRUE(ca_der.has_value());

    auto agent = hub::testing::https_request(hub.agent_port(), "/health", {.ca_pem = ca_pem});
    ASSERT_TRUE(agent.handshake_ok) << agent.handshake_error;
    EXPECT_EQ(agent.tls_version, TLS1_3_VERSION);
    ASSERT_TRUE(agent.http.has_value());
    EXPECT_EQ(agent.http->status, 200);
    EXPECT_EQ(agent.http->body, "ok");
    EXPECT_EQ(agent.http->connection, "close");
    first_hub_cert = agent.server_cert_der;

    // TLS 1.2 is refused.
    auto old_client = hub::testing::https_request(hub.agent_port(), std::nullopt, {.tls12_only = true});
    EXPECT_FALSE(old_client.handshake_ok);

    // The console WebSocket: welcome first, with the CA's fingerprint.
    auto welcome = read_welcome(hub.console_port());
    ASSERT_TRUE(welcome.has_value());
    EXPECT_EQ(welcome->type, "welcome");
    EXPECT_EQ(welcome->protocol, 1u);
    EXPECT_EQ(welcome->lab_name, "Computer Lab 1");
    EXPECT_TRUE(welcome->needs_setup);
    EXPECT_EQ(welcome->version, lab::kVersion);
    EXPECT_EQ(welcome->fingerprint, expected_display_fingerprint(*ca_der));
    first_fingerprint = welcome->fingerprint;

    // A disallowed Origin is refused.
    auto stranger = WsClient::connect("127.0.0.1", hub.console_port(), "http://elsewhere.example");
    EXPECT_EQ(stranger->status(), 403);
    EXPECT_EQ(stranger->connection(), "close");

    // SIGTERM ends the program, with status 0. A console
    // still connected is let go before the hub's last line.
    auto staying = WsClient::connect("127.0.0.1", hub.console_port(), "lab://localhost");
    ASSERT_EQ(staying->status(), 101);
    ASSERT_TRUE(staying->read_text().has_value());
    hub.child()->signal(SIGTERM);
    EXPECT_EQ(hub.child()->wait_exit(kExitLimit), std::optional<int>(0));
    const std::string log = hub.log();
    const auto stopping = log.find("tutorbay_lib: stopping on SIGTERM");
    const auto left = log.find("lab_hub: console disconnected", stopping);
    const auto stopped = log.find("tutorbay_lib: embedded hub stopped\n", stopping);
    ASSERT_NE(stopping, std::string::npos) << log;
    ASSERT_NE(stopped, std::string::npos) << log;
    ASSERT_NE(left, std::string::npos) << log;
    EXPECT_LT(left, stopped) << log;
  }

  // A second start keeps the lab CA and makes a new hub certificate.
  ASSERT_TRUE(hub.restart()) << hub.log();
  auto welcome = read_welcome(hub.console_port());
  ASSERT_TRUE(welcome.has_value());
  EXPECT_EQ(welcome->fingerprint, first_fingerprint);
  auto agent = hub::testing::https_request(hub.agent_port(), std::nullopt, {.ca_pem = read_file(hub_dir / "ca.crt")});
  ASSERT_TRUE(agent.handshake_ok) << agent.handshake_error;
  EXPECT_NE(agent.server_cert_der, first_hub_cert);
  hub.child()->signal(SIGINT);
  EXPECT_EQ(hub.child()->wait_exit(kExitLimit), std::optional<int>(0));
  EXPECT_NE(hub.log().find("tutorbay_lib: stopping on SIGINT"), std::string::npos) << hub.log();
}

// The log line holding `text`, empty when there is none.
std::string log_line(const std::string& log, const std::string& text) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find(text) != std::string::npos) return line;
  return {};
}

// A listening socket on 127.0.0.1 that holds its port while it lives.
class HeldPort {
 public:
  HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, 1) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// With nothing to serve, the headless program does not linger: the hub's
// log line says why, at the level its failure calls for, and the program
// ends with status 1.
TEST(TutorbayProcess, HubThatCannotServeEndsTheProgram) {
  for (const bool console_taken : {true, false}) {
    SCOPED_TRACE(console_taken ? "console address in use" : "agent address in use");
    TempFolder xdg;
    HeldPort taken;
    ASSERT_NE(taken.port(), 0);
    const std::string address = "127.0.0.1:" + std::to_string(taken.port());
    auto child = ChildProcess::start(TUTORBAY_PATH,
                                     {{"XDG_DATA_HOME", xdg.path().string()},
                                      {"LAB_HUB_BIND", console_taken ? address : "127.0.0.1:0"},
                                      {"LAB_AGENT_BIND", console_taken ? "127.0.0.1:0" : address},
                                      {"LAB_REPORT_URL", "off"}},
                                     (xdg.path() / "tutorbay.log").string());
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->wait_exit(kExitLimit), std::optional<int>(1));
    // The line names the address that did not bind, at error: the program ends.
    const std::string line =
        log_line(read_file(xdg.path() / "tutorbay.log"), "tutorbay_lib: embedded hub not started on " + address + ": ");
    ASSERT_FALSE(line.empty()) << read_file(xdg.path() / "tutorbay.log");
    EXPECT_NE(line.find(" error "), std::string::npos) << line;
  }
  {
    SCOPED_TRACE("data that cannot be opened");
    TempFolder xdg;
    const fs::path hub_dir = xdg.path() / "org.ploven.roomkeep" / "hub";
    fs::create_directories(hub_dir / "hub.db");  // a folder where the database file belongs
    Tutorbay hub(TUTORBAY_PATH, TutorbayOptions{.xdg = xdg.path()});
    ASSERT_TRUE(hub.child().has_value());
    EXPECT_EQ(hub.child()->wait_exit(kExitLimit), std::optional<int>(1));
    const std::string line =
        log_line(read_file(xdg.path() / "tutorbay.log"), "tutorbay_lib: embedded hub could not open its data: ");
    ASSERT_FALSE(line.empty()) << read_file(xdg.path() / "tutorbay.log");
    EXPECT_NE(line.find(" error "), std::string::npos) << line;
  }
}

// The soft open-files limit of the running hub, as /proc shows it.
std::optional<unsigned long> soft_open_files_of(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::string_view("Max open files").size()));
    unsigned long soft = 0;
    if (fields >> soft) return soft;
  }
  return std::nullopt;
}

// Every connection of both listeners takes one of the process's
// descriptors: a hub started under a desktop's soft limit of 1,024 raises it
// to the hard limit and says so.
TEST(TutorbayProcess, RaisesTheSoftOpenFilesLimitToTheHardOne) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max <= 1024) GTEST_SKIP() << "the hard limit leaves nothing to raise: " << own.rlim_max;
  unsigned long hard = own.rlim_max;
  if (own.rlim_max == RLIM_INFINITY) std::ifstream("/proc/sys/fs/nr_open") >> hard;
  Tutorbay hub(TUTORBAY_PATH, TutorbayOptions{.open_files_soft_limit = 1024});
  ASSERT_TRUE(hub.ready()) << hub.log();
  const std::string line = log_line(hub.log(), "tutorbay_lib: open files limit: ");
  EXPECT_NE(line.find(" info "), std::string::npos) << line;
  EXPECT_NE(line.find("open files limit: soft 1024 raised to the hard limit " + std::to_string(hard)),
            std::string::npos)
      << hub.log();
  EXPECT_EQ(soft_open_files_of(hub.child()->pid()), std::optional<unsigned long>(hard));
}

// tutorbay reads no argument but --help: anything else is refused with its
// usage, and neither starts a hub.
TEST(TutorbayProcess, CommandLineGivesTheUsageAndStartsNoHub) {
  struct Case {
    const char* argument;
    int status;
  };
  constexpr Case kCases[] = {{"--help", 0}, {"--listen-everywhere", 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.argument);
    TempFolder xdg;
    auto child = ChildProcess::start(TUTORBAY_PATH,
                                     {{"XDG_DATA_HOME", xdg.path().string()},
                                      {"LAB_HUB_BIND", "127.0.0.1:0"},
                                      {"LAB_AGENT_BIND", "127.0.0.1:0"},
                                      {"LAB_REPORT_URL", "off"}},
                                     (xdg.path() / "tutorbay.log").string(), {c.argument});
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->wait_exit(kExitLimit), std::optional<int>(c.status));
    const std::string output = read_file(xdg.path() / "tutorbay.log");
    EXPECT_NE(output.find("Usage: tutorbay"), std::string::npos) << output;
    EXPECT_EQ(output.find("embedded hub"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(xdg.path() / "org.ploven.roomkeep"));
  }
}

}  // namespace
}  // namespace lab::e2e
