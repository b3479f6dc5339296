// Share downloads over loopback TLS: one PC, then 8 PCs at once, each
// fetching a staged file from an in-process hub through the test agent.
//
//   lab_bench_downloads [--megabytes N]
//
// Prints the throughput of all bytes received per run, in MB/s.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/testing/hub_fixture.hpp"

namespace lab::bench {
namespace {

namespace asio = boost::asio;
using hub::testing::TestHub;

// Serves as the share's id, its folder name and the last part of the download path, so the three
// have to agree.
constexpr std::string_view kShare = "0123456789abcdef0123456789abcdef";

int run(std::uint64_t megabytes) {
  log::init(*log::parse_filter("warn"), false);
  TestHub hub;
  std::vector<hub::testing::AgentIdentity> pcs;
  hub::shares::Share share{.id = std::string(kShare), .by = "ann", .actor = "ann (teacher)"};
  // All eight PCs are enrolled and made targets before any timing; the first run uses only pcs[0].
  for (int k = 0; k < 8; ++k) {
    pcs.push_back(hub.enrolled("PC-0" + std::to_string(k)));
    share.targets[pcs.back().device_id] = {};
  }
  const auto folder = hub.state().shares.folder() / std::string(kShare);
  std::filesystem::create_directories(folder);
  // Counts in MiB: 64 << 20 is 67,108,864 bytes.
  const std::uint64_t size = megabytes << 20;
  {
    // The enclosing scope closes the stream, so buffered bytes are written out before the share is
    // registered.
    std::ofstream file(folder / "0", std::ios::binary);
    std::string block(1 << 20, '\0');
    // The pattern repeats every 251 bytes, and the same 1 MiB block is written once per requested
    // MiB.
    for (std::size_t k = 0; k < block.size(); ++k) block[k] = static_cast<char>(k * 131 % 251);
    for (std::uint64_t m = 0; m < megabytes; ++m) file << block;
  }
  share.files.push_back({.name = "f0", .size = size, .sha256 = ""});
  share.uploaded_at = 1;
  hub.state().shares.put(share);

  for (const std::size_t count : {std::size_t{1}, std::size_t{8}}) {
    // Each run gets a fresh context, because run() leaves one stopped when its work is done.
    asio::io_context io;
    std::vector<std::future<std::expected<hub::testing::Fetched, lab::agent::link::ConnectError>>> fetches;
    // The clock starts before the fetches are spawned, so connection setup counts towards the
    // time.
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < count; ++k) {
      fetches.push_back(asio::co_spawn(
          io,
          hub::testing::fetch_download(io.get_executor(), hub.agent_address(), "/share/" + std::string(kShare), pcs[k],
                                       std::chrono::seconds(120)),
          asio::use_future));
    }
    // Drives all the fetches on this one thread and returns once they have finished, so the get()
    // calls below don't wait.
    io.run();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::uint64_t received = 0;
    for (auto& fetch : fetches) {
      auto fetched = fetch.get();
      // A short or unclosed transfer fails the whole benchmark instead of lowering the figure.
      if (!fetched || !fetched->close_frame || fetched->bytes.size() != size) {
        std::fprintf(stderr, "a download did not complete\n");
        return 1;
      }
      received += fetched->bytes.size();
    }
    // Sizes are MiB but speeds use 1e6 bytes: eight PCs at 64 MiB receive 536.9 MB, which over 2 s
    // prints 268.4 in all and 33.6 per PC.
    std::printf("%zu PC(s), %llu MiB each: %.1f MB/s in all, %.1f MB/s per PC\n", count,
                static_cast<unsigned long long>(megabytes), static_cast<double>(received) / 1e6 / elapsed.count(),
                static_cast<double>(received) / 1e6 / elapsed.count() / static_cast<double>(count));
  }
  return 0;
}

}  // namespace
}  // namespace lab::bench

int main(int argc, char** argv) {
  std::uint64_t megabytes = 64;
  for (int k = 1; k + 1 < argc; ++k) {
    // atoi gives 0 for text that is not a number, which becomes 1. Other arguments are ignored.
    if (std::string(argv[k]) == "--megabytes") megabytes = std::max(1, std::atoi(argv[k + 1]));
  }
  return lab::bench::run(megabytes);
}
