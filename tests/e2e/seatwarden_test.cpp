// The real seatwarden as a black box: its command line, settings, logs,
// device id and runs, with LAB_AGENT_ROOT and the state folder in a
// temporary folder. Runs that may open mDNS sockets run only in a network
// namespace of the test's own; every other run gets --hub.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/temp_folder.hpp"
#include "hub/testing/child_process.hpp"
#include "hub/testing/console_client.hpp"
#include "hub/testing/seatwarden_process.hpp"
#include "mdns/testing/netns.hpp"
#include "platform/host.hpp"

namespace lab {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using hub::testing::ChildProcess;
using hub::testing::ConsoleClient;
using hub::testing::Seatwarden;
using hub::testing::SeatwardenOptions;

// A missing file reads as an empty text, which the wait for last-hub further down relies on.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary and closes at the end of its statement, so the whole text is in the
// file before a program started afterwards reads it.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A loopback port nobody listens on.
unsigned short closed_port() {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor closes on return, so a connection made
  // there afterwards is refused as long as no other program takes the port.
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

// Runs seatwarden to its end.
struct Run {
  // Without a value it is unequal to every expected status, so a run with no exit status fails its
  // check.
  std::optional<int> status;
  std::string out;
  std::string err;
};
// `arguments` replaces whatever the options hold under that name. The output is copied only after
// the wait for the exit, so the tests compare what the whole run printed. The program can be
// replaced by a copy, as the doctor test does.
Run run(std::vector<std::string> arguments, SeatwardenOptions options = {}, std::string program = SEATWARDEN_PATH) {
  options.arguments = std::move(arguments);
  Seatwarden agent(std::move(program), options);
  Run result;
  result.status = agent.wait_exit(60s);
  result.out = agent.out();
  result.err = agent.err();
  return result;
}

// Found the same way in the test as in the texts compared with it, so the tests do not depend on
// the name of the machine.
const std::string kHost = platform::host_name().value_or("unknown");

TEST(Seatwarden, VersionAndHelp) {
  auto version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  // The exact text ties this test to the program's version; the heading that the doctor test
  // expects carries the same number.
  EXPECT_EQ(version.out, "seatwarden 0.1.10\n");
  // Pairs of command line and a phrase its help must contain; the rest of the wording is left
  // free.
  const std::pair<std::vector<std::string>, const char*> helps[] = {
      {{"--help"}, "PLOVEN Lab agent for student PCs"},
      {{"help"}, "Forget this PC's lab (it can be paired again)"},
      {{"help", "pair"}, "Join a lab with the 6-digit code shown under \"Add PCs\" in the teacher console"},
  };
  for (const auto& [words, text] : helps) {
    SCOPED_TRACE(words.back());
    auto help = run(words);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find(text), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
  }
}

TEST(Seatwarden, UsageErrorsRunNothing) {
  // Covers a missing argument, an option the command does not take, a value that is no number,
  // options given twice and unknown words, both before and after a command name.
  const std::vector<std::vector<std::string>> cases = {
      {"pair"},
      {"pair", "123456", "--enable-power"},
      {"--heartbeat-secs", "x"},
      {"--hub", "a", "--hub", "b", "unpair"},
      {"--enable-power", "--enable-power"},
      {"find", "--heartbeat-secs", "5"},
      {"--frobnicate"},
      {"frobnicate"},
  };
  for (const auto& words : cases) {
    SCOPED_TRACE(words.front() + " " + words.back());
    TempFolder root;
    auto result = run(words, {.root = root.path()});
    // Status 2 stands for a wrong command line; a job that was understood but failed ends with 1
    // in the tests below.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Usage: seatwarden"), std::string::npos) << result.err;
    // The state and the log folder both lie under var, so its absence shows that the agent stopped
    // before touching either.
    EXPECT_FALSE(fs::exists(root / "var")) << "something ran";
  }
}

TEST(Seatwarden, PairingErrorsNameTheHub) {
  const auto port = std::to_string(closed_port());
  // The code has its six digits, so the command gets as far as connecting, and the closed port
  // supplies the cause at the end of the message.
  auto unreachable = run({"pair", "123456", "--hub", "127.0.0.1:" + port});
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_EQ(unreachable.out, "Pairing " + kHost + " with the lab hub at 127.0.0.1:" + port + "...\n");
  EXPECT_TRUE(unreachable.err.ends_with("Error: could not reach the hub at 127.0.0.1:" + port +
                                        "\n\nCaused by:\n    Connection refused\n"))
      << unreachable.err;

  // The hub now comes from the environment, without a port, and 7401 is filled in. The code of
  // five digits ends the command after the hub line is printed, so the address can be checked with
  // no hub there.
  auto from_env = run({"pair", "12345"}, {.env = {{"LAB_HUB", "127.0.0.1"}}});
  EXPECT_EQ(from_env.status, 1);
  EXPECT_EQ(from_env.out, "Pairing " + kHost + " with the lab hub at 127.0.0.1:7401...\n");
  EXPECT_TRUE(from_env.err.ends_with("Error: the pairing code is 6 digits\n")) << from_env.err;

  TempFolder root;
  write_text(root / "etc/ploven-lab/agent.toml", "hub = \"https://10.0.0.5/x\"\n");
  auto from_file = run({"pair", "12345", "--hub", ""}, {.root = root.path()});
  EXPECT_EQ(from_file.status, 1);
  EXPECT_EQ(from_file.out, "Pairing " + kHost + " with the lab hub at 10.0.0.5:7401...\n");
  EXPECT_TRUE(from_file.err.ends_with("Error: the pairing code is 6 digits\n"));
}

TEST(Seatwarden, RefusalsBeforeAnyJob) {
  auto service = run({"service"});
  EXPECT_EQ(service.status, 1);
  EXPECT_TRUE(
      service.err.starts_with("Error: only Windows' service manager starts this; use: sc start "
                              "PLOVENLabAgent\n\nCaused by:\n    "))
      << service.err;

  // One id with a space in it and one of 65 characters; each is paired with a different job, since
  // the check does not belong to a single command.
  const std::pair<std::vector<std::string>, std::string> ids[] = {
      {{"--device-id", "a b", "find"}, "Error: device id a b is not valid\n"},
      {{"--device-id", std::string(65, 'x'), "doctor"}, "Error: device id " + std::string(65, 'x') + " is not valid\n"},
  };
  for (const auto& [words, want] : ids) {
    SCOPED_TRACE(words[1]);
    auto refused = run(words);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.ends_with(want)) << refused.err;
    EXPECT_EQ(refused.out, "");
    // Refused with the settings, before the agent looks at this PC and so
    // before any job: find's LAN look-up never started.
    EXPECT_EQ(refused.err.find("this PC hostname="), std::string::npos) << refused.err;
  }

  // The largest unsigned 64-bit number, 2^64 - 1. It still counts as a number, so this is no usage
  // error with status 2 but a refusal with status 1 at the limit of 3600 seconds.
  auto heartbeat = run({"--heartbeat-secs", "18446744073709551615", "--hub", "127.0.0.1:1"});
  EXPECT_EQ(heartbeat.status, 1);
  EXPECT_TRUE(
      heartbeat.err.ends_with("Error: a heartbeat of 18446744073709551615 seconds is too long (at most 3600)\n"))
      << heartbeat.err;
}

TEST(Seatwarden, BrokenSettingsFileStopsEveryJobButSecureData) {
  // Each text breaks the file in another way: an unknown table, a wrong type, a negative number, a
  // key given twice and no TOML at all. Where a place is expected it is counted from 1, so the
  // value in "hub = 1" stands at column 7.
  const std::pair<const char*, const char*> cases[] = {
      {"[agent]\n",
       "unknown field `agent`, expected one of `hub`, `state_dir`, `heartbeat_secs`, `enable_power`, "
       "`session_socket`, `restart_student_app`, `verify_student_app`, `updates`, `update_keys` at line 1 "
       "column 1"},
      {"hub = 1\n", "invalid type: an integer, expected a string for key `hub` at line 1 column 7"},
      {"heartbeat_secs = -1\n", "invalid value: integer `-1`"},
      {"hub = \"a\"\nhub = \"b\"\n", "duplicate key"},
      {"this is not toml\n", "line 1"},
  };
  for (const auto& [text, cause] : cases) {
    SCOPED_TRACE(text);
    TempFolder root;
    const auto config = root / "etc/ploven-lab/agent.toml";
    write_text(config, text);
    // The address on the command line does not help: the file is read and refused even when its
    // hub setting would not be needed.
    auto refused = run({"unpair", "--hub", "127.0.0.1:1"}, {.root = root.path()});
    EXPECT_EQ(refused.status, 1);
    const auto at = refused.err.find("Error: reading " + config.string() + "\n\nCaused by:\n    ");
    ASSERT_NE(at, std::string::npos) << refused.err;
    // Searched from the error line on, so that a log line printed earlier cannot supply the cause.
    EXPECT_NE(refused.err.find(cause, at), std::string::npos) << refused.err;

    auto secure = run({"secure-data"}, {.root = root.path()});
    // Checks only that the broken file is not mentioned. The exit status is left open, as this
    // test is about the settings alone.
    EXPECT_EQ(secure.err.find("reading"), std::string::npos) << secure.err;
  }
}

// `doctor` and `report` of a PC never set up, with the LAN look-up in a
// namespace of the test's where no hub answers; then `unpair`.
TEST(Seatwarden, DoctorReportAndUnpair) {
  LAB_REQUIRE_NAMESPACES(true);
  auto pc_made = mdns::testing::NetNamespace::create();
  auto peer_made = mdns::testing::NetNamespace::create();
  ASSERT_TRUE(pc_made.has_value() && peer_made.has_value());
  ASSERT_TRUE(mdns::testing::link_pair(**peer_made, "10.89.0.1/24", **pc_made, "10.89.0.2/24").has_value());
  TempFolder root;
  // A copy of the program in a folder of its own: the agents other tests
  // run are not this PC's agent.
  TempFolder programs;
  const auto program = programs / "seatwarden";
  fs::copy_file(SEATWARDEN_PATH, program);
  // Runs the copied program to its end inside the PC's namespace. If the ASSERT fails it leaves
  // the inner lambda only; the result then has no status and the caller's check fails.
  auto in_pc = [&](std::vector<std::string> words) {
    // Written with lab:: because inside a test body the plain name Run finds the member function
    // of testing::Test first.
    lab::Run result;
    (*pc_made)->run([&] {
      // Checked before the start, because this run gets no --hub and would otherwise send its
      // search to the real network.
      ASSERT_TRUE(mdns::testing::in_private_namespace());
      result = run(std::move(words), {.root = root.path()}, program.string());
    });
    return result;
  };

  auto doctor = in_pc({"doctor"});
  EXPECT_EQ(doctor.status, 0) << doctor.err;
  const auto& text = doctor.out;
  EXPECT_TRUE(
      text.starts_with("PLOVEN Lab: PC check (seatwarden 0.1.10)\n\nThis PC\n  Name            " + kHost + "\n"))
      << text;
  // Each row is looked for on its own and begins with a line break, so it must start a line while
  // other rows may stand between. The card row stops before its value, which depends on the
  // machine.
  const std::string rows[] = {
      "\nLab\n  Paired          NO. Run: sudo seatwarden pair <code>\n",
      "\n  Hub address     found on the LAN (last used: none yet)\n",
      "\n  Hubs on LAN     none answered (is PLOVEN Lab open? does the network allow mDNS, UDP 5353?)\n",
      "\n  Power actions   off (enable_power = false in " + (root / "etc/ploven-lab/agent.toml").string() +
          "; setup sets it)\n",
      "\nProtection\n  Stopping the agentunknown (no agent running)\n",
      "\n  Administrators  nobody signed in\n",
      "\nDesktop\n  Logged in       nobody at the screen (or logind not available). Log in as a student and run "
      "again\n  App socket      " +
          (root / "run/ploven-lab/session.sock").string() + " (MISSING: is the service running?)\n",
      "\nNetwork\n  Card            ",
  };
  for (const auto& row : rows) EXPECT_NE(text.find(row), std::string::npos) << row << "\nin:\n" << text;
  // With nobody signed in there is no student app to report on, so the row must be left out
  // entirely.
  EXPECT_EQ(text.find("Student app"), std::string::npos) << text;

  auto report = in_pc({"report"});
  EXPECT_EQ(report.status, 0) << report.err;
  // The report is the doctor's text with one closing line. The comparison is exact, so nothing
  // that changes between two runs, such as a time, may appear in the text.
  EXPECT_EQ(report.out, text + "\nCopy all of this into the test sheet, or send it to the PLOVEN Lab team.\n");

  const auto state = root / "var/lib/ploven-lab/state";
  // Planted so that unpair has something to forget; the PC was never paired, so no run has written
  // it.
  write_text(state / "last-hub", "10.0.0.5:7401");
  // Runs outside the namespace, which the --hub makes possible.
  auto unpair = run({"unpair", "--hub", "127.0.0.1:1"}, {.root = root.path()});
  EXPECT_EQ(unpair.status, 0);
  EXPECT_EQ(unpair.out, "This PC has forgotten its lab. Pair it again with: seatwarden pair <code>\n");
  EXPECT_FALSE(fs::exists(state / "last-hub"));
  // Forgetting the lab does not take the PC's identity away: device-id still holds an id of 32 hex
  // digits afterwards.
  EXPECT_TRUE(std::regex_match(read_text(state / "device-id"), std::regex("[0-9a-f]{32}")));

  // Every job's lines are in agent.log too.
  const auto log = read_text(root / "var/log/ploven-lab/agent.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n') > 0, true);
  // The doctor, report and unpair runs log this line once each. Finding three shows that a later
  // run adds to the log and does not start it afresh.
  size_t jobs = 0;
  for (auto at = log.find("seatwarden: this PC hostname="); at != std::string::npos;
       at = log.find("seatwarden: this PC hostname=", at + 1))
    ++jobs;
  EXPECT_EQ(jobs, 3u);
}

TEST(Seatwarden, LogFileRotatesPastFiveMebibytes) {
  // One size on each side of the limit: 6 MiB must be moved aside and 4 MiB must be left in place.
  const std::pair<std::size_t, bool> cases[] = {{6 * 1024 * 1024, true}, {4 * 1024 * 1024, false}};
  for (const auto& [size, rotated] : cases) {
    SCOPED_TRACE(size);
    TempFolder root;
    const auto logs = root / "var/log/ploven-lab";
    write_text(logs / "agent.log", std::string(size, 'x') + "\n");
    // unpair: a job that opens no mDNS socket.
    auto job = run({"unpair", "--hub", "127.0.0.1:1"}, {.root = root.path()});
    EXPECT_EQ(job.status, 0);
    const auto log = read_text(logs / "agent.log");
    EXPECT_NE(log.find("this PC hostname="), std::string::npos);
    EXPECT_EQ(fs::exists(logs / "agent.old.log"), rotated);
    // Without a rotation the new lines follow the old content, so the file is longer than it was.
    // After one, agent.log holds only the new run's lines, far below 6 MiB.
    EXPECT_EQ(log.size() > size, !rotated);
  }
}

TEST(Seatwarden, DeviceIdFileIsKeptOrReplaced) {
  // The second value only chooses the branch below. An id with spaces and a line break around it
  // is accepted and its file left as it is; one of 65 characters is replaced.
  const std::pair<std::string, std::optional<std::string>> cases[] = {{"  abc-1.2_X\n", "abc-1.2_X"},
                                                                      {std::string(65, 'a'), std::nullopt}};
  for (const auto& [stored, kept] : cases) {
    SCOPED_TRACE(stored);
    TempFolder root;
    const auto state = root / "state";
    write_text(state / "device-id", stored);
    auto job = run({"unpair", "--hub", "127.0.0.1:1"}, {.root = root.path(), .state_dir = state});
    EXPECT_EQ(job.status, 0);
    const auto now = read_text(state / "device-id");
    if (kept) {
      // Compared with the stored text and not the trimmed id: the agent must not rewrite a file it
      // can use.
      EXPECT_EQ(now, stored);
    } else {
      // The new id is a random UUID (version 4) without its dashes: 32 hex digits, the 13th being
      // 4 and the 17th one of 8, 9, a or b.
      EXPECT_TRUE(std::regex_match(now, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << now;
    }
  }
}

TEST(Seatwarden, NormalRunWaitsForPairingAndStopsAtOnce) {
  TempFolder root;
  Seatwarden first(SEATWARDEN_PATH, {.arguments = {"--hub", "127.0.0.1:1"}, .root = root.path()});
  // Also makes sure that the first run has got going with the state folder before the second one
  // tries it.
  ASSERT_TRUE(first.wait_for_log("this PC is not paired with a lab yet; run: sudo seatwarden pair <code>"))
      << first.err();

  // Same root, hence same state folder. The second run must give up by itself and must not disturb
  // the first, which is checked right after.
  Seatwarden second(SEATWARDEN_PATH, {.arguments = {"--hub", "127.0.0.1:1"}, .root = root.path()});
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_TRUE(second.err().ends_with("Error: another seatwarden is already running with the state folder " +
                                     (root / "var/lib/ploven-lab/state").string() + "\n"))
      << second.err();
  EXPECT_FALSE(first.exited());

  std::this_thread::sleep_for(3500ms);  // past the second look at the state folder
  first.signal(SIGTERM);
  // The short limit is the point: a run that is waiting for a pairing must not finish its pause
  // before it obeys the signal.
  EXPECT_EQ(first.wait_exit(5s), 0);
  const auto err = first.err();
  size_t warnings = 0;
  for (auto at = err.find("not paired with a lab yet"); at != std::string::npos;
       at = err.find("not paired with a lab yet", at + 1))
    ++warnings;
  // The state folder has been looked at more than once by now, so a count of one shows that the
  // warning is not repeated at every look.
  EXPECT_EQ(warnings, 1u);
  // This line belongs to a run that got past the pairing; one that ends while still unpaired does
  // not print it.
  EXPECT_EQ(err.find("stopping"), std::string::npos);
  EXPECT_NE(read_text(root / "var/log/ploven-lab/agent.log").find("not paired with a lab yet"), std::string::npos);
}

// A PC and a hub, each in a network namespace of the test's, joined by a
// veth pair: `find` and `pair` without --hub look for the hub by mDNS.
TEST(Seatwarden, FindsAndPairsWithTheHubOnItsNetwork) {
  LAB_REQUIRE_NAMESPACES(true);
  auto pc_made = mdns::testing::NetNamespace::create();
  auto hub_made = mdns::testing::NetNamespace::create();
  ASSERT_TRUE(pc_made.has_value() && hub_made.has_value());
  auto& pc = **pc_made;
  auto& hub_ns = **hub_made;
  ASSERT_TRUE(mdns::testing::link_pair(hub_ns, "10.88.0.1/24", pc, "10.88.0.2/24").has_value());
  TempFolder root;

  // Starts the agent inside the PC's namespace and hands it back still running. A process keeps
  // the network namespace it was started in, so the test can go on outside. The result is empty if
  // the namespace check failed, which is why the callers test it.
  auto run_in_pc = [&](std::vector<std::string> arguments) {
    std::optional<Seatwarden> agent;
    pc.run([&] {
      ASSERT_TRUE(mdns::testing::in_private_namespace());
      agent.emplace(SEATWARDEN_PATH, SeatwardenOptions{.arguments = std::move(arguments), .root = root.path()});
    });
    return agent;
  };

  {
    auto find = run_in_pc({"find"});
    ASSERT_TRUE(find.has_value());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(find->wait_exit(), 0) << find->err();
    // The clock starts after the process did, so the real search was no shorter than measured. The
    // lower limit shows that find gives hubs time to answer instead of stopping at once.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3500ms);
    EXPECT_TRUE(find->out().ends_with("No lab hub answered on this network.\n")) << find->out();
  }

  // The real tutorbay in the hub's namespace, its agent port on the link.
  TempFolder xdg;
  const auto hub_log = xdg / "tutorbay.log";
  // Declared outside the lambda, so that the hub and the console outlive the visit to the
  // namespace.
  std::optional<ChildProcess> hub;
  std::unique_ptr<ConsoleClient> admin;
  hub_ns.run([&] {
    ASSERT_TRUE(mdns::testing::in_private_namespace());
    auto started = ChildProcess::start(TUTORBAY_PATH,
                                       {{"XDG_DATA_HOME", xdg.path().string()},
                                        {"LAB_HUB_BIND", "127.0.0.1:7400"},
                                        {"LAB_AGENT_BIND", "10.88.0.1:7401"},
                                        {"LAB_REPORT_URL", "off"},
                                        {"LAB_WAKE_TARGET", "127.0.0.1:9"},
                                        {"LAB_LOG", "info"}},
                                       hub_log.string());
    ASSERT_TRUE(started.has_value());
    hub.emplace(std::move(*started));
    ASSERT_TRUE(hub::testing::wait_for_port(7400, 30s)) << read_text(hub_log);
    admin = ConsoleClient::connect("127.0.0.1", 7400);
  });
  // An ASSERT that fails inside the lambda leaves only the lambda, so the result is checked again
  // here.
  ASSERT_TRUE(hub && admin);
  auto setup = admin->setup("Ann", "246810");
  ASSERT_TRUE(setup && setup->ok);
  const auto until = std::chrono::steady_clock::now() + 20s;
  // A search begun before the hub announces itself might miss it. Running out of time is no
  // failure here; the find below decides.
  while (read_text(hub_log).find("announcing the hub on the LAN (mDNS)") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);

  {
    auto find = run_in_pc({"find"});
    ASSERT_TRUE(find.has_value());
    EXPECT_EQ(find->wait_exit(), 0) << find->err();
    EXPECT_NE(find->out().find("10.88.0.1:7401"), std::string::npos) << find->out();
  }

  admin->drain();
  auto opening = admin->request_done(protocol::msg::OpenPairing{.request_id = admin->request_id()});
  ASSERT_TRUE(opening && opening->ok);
  std::optional<std::string> code;
  std::string waiting;
  auto pairing = std::optional<Seatwarden>();
  const auto deadline = std::chrono::steady_clock::now() + 40s;
  // One loop serves both steps, because the code and the waiting PC arrive in the same stream of
  // pairing views. It ends when this PC is listed or after 40 s.
  while (std::chrono::steady_clock::now() < deadline && waiting.empty()) {
    auto event = admin->next(100ms);
    if (!event) continue;
    auto* view = std::get_if<protocol::ev::Pairing>(&*event);
    if (view == nullptr) continue;
    // Later views can carry the code again; the check on `code` keeps the pair command from being
    // started twice.
    if (!code && view->pairing.code) {
      code = *view->pairing.code;
      auto started = run_in_pc({"pair", *code});
      if (started) pairing.emplace(std::move(*started));
    }
    for (const auto& pc_waiting : view->pairing.waiting) {
      if (pc_waiting.hostname == kHost) waiting = pc_waiting.id;
    }
  }
  // On a failure this prints what the pair command said, or that no code ever came and so no
  // command was started.
  ASSERT_FALSE(waiting.empty()) << (pairing ? pairing->out() + pairing->err() : "no pairing code came");
  auto approved =
      admin->request_done(protocol::msg::ApprovePairing{.request_id = admin->request_id(), .pairing_id = waiting});
  ASSERT_TRUE(approved && approved->ok);
  ASSERT_TRUE(pairing.has_value());
  EXPECT_EQ(pairing->wait_exit(), 0) << pairing->err();
  const auto out = pairing->out();
  // The command was given no address, so the one it prints must be the result of its own search.
  EXPECT_NE(out.find(" at 10.88.0.1:7401.\n"), std::string::npos) << out;
  // "Found" has to start a line, whether it is the first one or comes after other output.
  EXPECT_TRUE(out.starts_with("Found ") || out.find("\nFound ") != std::string::npos) << out;
  EXPECT_NE(out.find("Paired. This PC now appears in the lab within a few seconds.\n"), std::string::npos);
  // The pairing itself remembers the address, in the host:port form and with no line break after
  // it.
  EXPECT_EQ(read_text(root / "var/lib/ploven-lab/state/last-hub"), "10.88.0.1:7401");

  // The normal run with no address and nothing remembered: the link's LAN
  // search finds the hub, the PC is online within 10 s, and the hub is
  // remembered.
  fs::remove(root / "var/lib/ploven-lab/state/last-hub");
  admin->drain();
  {
    auto running = run_in_pc({"--heartbeat-secs", "1"});
    ASSERT_TRUE(running.has_value());
    const auto started = std::chrono::steady_clock::now();
    bool online = false;
    while (!online && std::chrono::steady_clock::now() - started < 10s) {
      auto event = admin->next(200ms);
      auto* device = event ? std::get_if<protocol::ev::Device>(&*event) : nullptr;
      // The event's device id is not compared: this is the only PC paired with this hub.
      online = device != nullptr && device->device.presence == protocol::Presence::online;
    }
    EXPECT_TRUE(online) << running->err();
    EXPECT_TRUE(running->wait_for_log("joined lab lab=", 1s)) << running->err();
    // Written right after the welcome, beside the state report that makes
    // the PC online.
    const auto last_hub = root / "var/lib/ploven-lab/state/last-hub";
    // Looks up to 100 times, 20 ms apart, so for about 2 s. An absent file reads as empty and
    // simply counts as not written yet.
    for (int k = 0; k < 100 && read_text(last_hub).empty(); ++k) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(read_text(last_hub), "10.88.0.1:7401");
    running->signal(SIGTERM);
    EXPECT_EQ(running->wait_exit(10s), 0);
  }

  // The console connection is closed before the hub is told to stop, so the hub's exit is tested
  // with no client of the test's left on it.
  admin.reset();
  hub->signal(SIGTERM);
  // The hub too must answer SIGTERM with an orderly end and status 0.
  EXPECT_EQ(hub->wait_exit(30s), 0);
}

}  // namespace
}  // namespace lab
