// A file share's upload: one console sends one file in 262,144-byte upload
// frames over loopback to an in-process hub, which writes each piece to the
// staged file, hashes it and flushes the file at its end; the share is done
// when the one PC gets its offer. The floor is the same bytes written to a
// file with SHA-256 and a flush to the disk in this process, measured in
// the same run.
//
// Then a slide of the teacher's screen at its largest (1.5 MB of picture):
// the presenting console sends it to the real tutorbay, which keeps it and
// pushes it to every connected PC; the hub's resident memory is read from
// /proc before and after. The PCs share the one kept slide, so the hub grows
// by about one slide, not one per PC.
//
//   lab_bench_share_upload [--megabytes N] [--pcs N] [--tutorbay PATH]
//   (200 MiB and 60 PCs by default; at most 200 MiB)
//
// Prints both upload rates in MB/s, the upload's rate as a ratio to the
// floor, and the hub's memory growth for the slide in KiB and in slides.

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/log.hpp"
#include "base/temp_folder.hpp"
#include "hub/testing/console_client.hpp"
#include "hub/testing/hub_fixture.hpp"
#include "hub/testing/test_agent.hpp"
#include "labsim/lab_hub.hpp"
#include "labsim/probe.hpp"
#include "pc_crowd.hpp"
#include "write_and_hash.hpp"

namespace lab::bench {
namespace {

namespace asio = boost::asio;
namespace pr = protocol;
using hub::testing::AgentIdentity;
using hub::testing::TestAgent;
using Seconds = std::chrono::duration<double>;
constexpr std::size_t kPiece = 262'144;
constexpr std::string_view kShare = "0123456789abcdef0123456789abcdef";

std::string piece_bytes() {
  std::string piece(kPiece, '\0');
  for (std::size_t k = 0; k < piece.size(); ++k) piece[k] = static_cast<char>(k * 131 % 251);
  return piece;
}

// The same work without the hub: write, hash, flush.
std::optional<Seconds> floor_run(std::size_t pieces, const std::string& piece) {
  TempFolder folder("lab-bench-upload");
  return write_and_hash(folder.path() / "0", pieces, piece, /*flush=*/true);
}

int run_upload(std::size_t megabytes) {
  const std::size_t pieces = megabytes * 4;
  const std::uint64_t size = static_cast<std::uint64_t>(pieces) * kPiece;
  const std::string piece = piece_bytes();

  hub::testing::TestHub hub;
  const auto pc = hub.enrolled("PC-01");
  auto agent = hub::testing::BlockingAgent::connect(hub.agent_address(), "/agent", pc);
  if (!agent || !(*agent)->say_hello(hub::testing::test_hello("PC-01"))) {
    std::fprintf(stderr, "the PC did not come online\n");
    return 1;
  }
  hub.add_account("ann", protocol::Role::teacher);
  auto console = hub.connect();
  if (!console->login("ann", hub::testing::kTestPin).value_or(protocol::AuthResult{}).ok) {
    std::fprintf(stderr, "the console did not log in\n");
    return 1;
  }
  console->drain();
  auto answer = console->request_done(protocol::msg::ShareFiles{
      .request_id = "r1", .share_id = std::string(kShare), .files = {{.name = "big.bin", .size = size}}});
  if (!answer || !answer->ok) {
    std::fprintf(stderr, "the share was refused\n");
    return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  for (std::size_t k = 0; k < pieces; ++k) {
    if (!console->send_upload(std::string(kShare), 0, piece)) {
      std::fprintf(stderr, "an upload frame could not be sent\n");
      return 1;
    }
  }
  for (;;) {
    auto message = (*agent)->receive_message(std::chrono::seconds(300));
    if (!message) {
      std::fprintf(stderr, "the PC got no offer\n");
      return 1;
    }
    if (std::holds_alternative<protocol::hub_message::Files>(*message)) break;
  }
  const Seconds upload = std::chrono::steady_clock::now() - start;
  const auto floor = floor_run(pieces, piece);
  if (!floor) {
    std::fprintf(stderr, "the floor run could not write its file\n");
    return 1;
  }
  const double upload_rate = static_cast<double>(size) / 1e6 / upload.count();
  const double floor_rate = static_cast<double>(size) / 1e6 / floor->count();
  std::printf("upload of %zu MiB: %.1f MB/s; floor (write, SHA-256, fsync): %.1f MB/s; ratio %.2f\n", megabytes,
              upload_rate, floor_rate, upload_rate / floor_rate);
  return 0;
}

constexpr std::size_t kSlidePicture = 1'572'864;  // the largest picture a slide may carry
constexpr std::string_view kPin = "246810";

// A slide frame of 1920x1080 whose picture is a JPEG of kSlidePicture bytes:
// its start, a JFIF header, filler and its end.
std::string slide_frame(std::uint32_t seq) {
  std::string frame = {'\x53', '\x01'};
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((seq >> shift) & 0xFF);
  frame += {'\x07', '\x80', '\x04', '\x38'};
  const std::string jfif = {'\xFF', '\xD8', '\xFF', '\xE0', '\x00', '\x10', 'J',    'F',    'I',    'F',
                            '\x00', '\x01', '\x01', '\x00', '\x00', '\x01', '\x00', '\x01', '\x00', '\x00'};
  frame += jfif;
  for (std::size_t k = jfif.size(); k + 2 < kSlidePicture; ++k) frame += static_cast<char>(k * 157 % 254);
  frame += {'\xFF', '\xD9'};
  return frame;
}

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Waits until the process's CPU time stops growing for 300 ms (at most
// 30 s); its resident memory then, in KiB.
std::optional<std::uint64_t> settled_rss_kb(pid_t pid) {
  auto last = labsim::sample_process(pid);
  if (!last) return std::nullopt;
  auto since = std::chrono::steady_clock::now();
  const auto give_up = since + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() - since < std::chrono::milliseconds(300) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto now = labsim::sample_process(pid);
    if (!now) return std::nullopt;
    if (now->cpu_ticks > last->cpu_ticks) since = std::chrono::steady_clock::now();
    last = now;
  }
  return last->rss_kb;
}

// How many PCs got the `present` message within `limit`. Every awaited
// value is named: gcc 12 destroys temporaries inside a co_await expression
// twice.
asio::awaitable<std::size_t> count_presented(std::vector<TestAgent>& agents, std::chrono::milliseconds limit) {
  std::size_t count = 0;
  for (auto& agent : agents) {
    auto receiving = agent.receive_message(limit);
    auto message = co_await std::move(receiving);
    if (message && std::holds_alternative<pr::hub_message::Present>(*message)) ++count;
  }
  co_return count;
}

// How many PCs got `slide` as their next binary frame within `limit`.
asio::awaitable<std::size_t> count_slides(std::vector<TestAgent>& agents, const std::string* slide,
                                          std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t count = 0;
  for (auto& agent : agents) {
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto receiving = agent.receive(std::max(left, std::chrono::milliseconds(1)));
      auto frame = co_await std::move(receiving);
      if (!frame) break;
      if (frame->kind != lab::agent::link::HubFrame::Kind::binary) continue;
      if (frame->data == *slide) ++count;
      break;
    }
  }
  co_return count;
}

int slide_failed(const char* what, const labsim::LabHub& hub) {
  std::fprintf(stderr, "%s\n%s", what, hub.log().c_str());
  return 1;
}

int run_slide(const std::string& tutorbay, std::size_t count) {
  auto hub = labsim::LabHub::start(tutorbay);
  if (!hub->serving() || !hub->pid()) return slide_failed("tutorbay did not start", *hub);
  const pid_t pid = *hub->pid();
  auto lab = hub::testing::TestLab::from_data_folder(hub->data_folder());
  if (!lab) return slide_failed("could not read the lab CA", *hub);
  auto console = hub::testing::ConsoleClient::connect("127.0.0.1", hub->console_port());
  auto setup = console->setup("Ann", std::string(kPin), "Bench lab");
  if (!setup || !setup->ok) return slide_failed("setup failed", *hub);

  std::vector<AgentIdentity> identities;
  for (std::size_t k = 0; k < count; ++k) {
    auto identity = lab->identity("PC-" + std::to_string(k));
    if (!identity) return slide_failed("could not make a test PC", *hub);
    identities.push_back(std::move(*identity));
  }
  // Issued now: no PC is asked to renew.
  if (!hub::testing::enrol(hub->data_folder(), identities, now_ms()))
    return slide_failed("could not enrol the test PCs", *hub);
  PcCrowd pcs;
  if (!pcs.connect(hub->agent_address(), identities)) return slide_failed("a test PC could not come online", *hub);
  console->drain();
  auto presenting = console->request_done(pr::msg::Present{.request_id = "p1", .targets = {}});
  if (!presenting || !presenting->ok) return slide_failed("present was refused", *hub);
  if (pcs.run(count_presented(pcs.agents(), std::chrono::seconds(10))) != count)
    return slide_failed("a PC was not told to present", *hub);
  console->drain();

  const auto before = settled_rss_kb(pid);
  const std::string slide = slide_frame(1);
  if (!console->send_binary(slide)) return slide_failed("the slide could not be sent", *hub);
  const std::size_t reached = pcs.run(count_slides(pcs.agents(), &slide, std::chrono::seconds(60)));
  if (reached != count) {
    std::fprintf(stderr, "%zu of %zu PCs got the slide\n", reached, count);
    return slide_failed("the slide did not reach every PC", *hub);
  }
  const auto after = settled_rss_kb(pid);
  if (!before || !after) return slide_failed("the hub's memory could not be read", *hub);
  const double growth_kib = static_cast<double>(*after) - static_cast<double>(*before);
  std::printf("slide of %zu bytes kept and pushed to %zu PCs: hub memory %+.0f KiB = %.2f slides (%llu KiB resident)\n",
              slide.size(), count, growth_kib, growth_kib * 1024.0 / static_cast<double>(slide.size()),
              static_cast<unsigned long long>(*after));
  return 0;
}

}  // namespace
}  // namespace lab::bench

int main(int argc, char** argv) {
  std::size_t megabytes = 200;
  std::size_t pcs = 60;
  std::string tutorbay = TUTORBAY_PATH;
  for (int k = 1; k + 1 < argc; ++k) {
    const std::string option = argv[k];
    if (option == "--megabytes") megabytes = static_cast<std::size_t>(std::clamp(std::atoi(argv[k + 1]), 1, 200));
    if (option == "--pcs") pcs = static_cast<std::size_t>(std::clamp(std::atoi(argv[k + 1]), 1, 500));
    if (option == "--tutorbay") tutorbay = argv[k + 1];
  }
  lab::log::init(*lab::log::parse_filter("warn"), false);
  if (int failed = lab::bench::run_upload(megabytes); failed != 0) return failed;
  return lab::bench::run_slide(tutorbay, pcs);
}
