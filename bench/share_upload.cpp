// A file share's upload: one console sends one file in 262,144-byte upload
// frames over loopback to an in-process hub, which writes each piece to the
// staged file, hashes it and flushes the file at its end; the share is done
// when the one PC gets its offer. The floor is the same bytes written to a
// file with SHA-256 and a flush to the disk in this process, measured in
// the same run.
//
//   lab_bench_share_upload [--megabytes N]   (200 by default, at most 200)
//
// Prints both rates in MB/s and the upload's rate as a ratio to the floor.

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>

#include "base/log.hpp"
#include "base/temp_folder.hpp"
#include "hub/testing/hub_fixture.hpp"

namespace lab::bench {
namespace {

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
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open((folder.path() / "0").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);
  bool ok = true;
  for (std::size_t k = 0; k < pieces && ok; ++k) {
    ok = ::write(fd, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
    EVP_DigestUpdate(digest, piece.data(), piece.size());
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest, sum, &length);
  EVP_MD_CTX_free(digest);
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  return Seconds(std::chrono::steady_clock::now() - start);
}

int run(std::size_t megabytes) {
  log::init(*log::parse_filter("warn"), false);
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

}  // namespace
}  // namespace lab::bench

int main(int argc, char** argv) {
  std::size_t megabytes = 200;
  for (int k = 1; k + 1 < argc; ++k) {
    if (std::string(argv[k]) == "--megabytes")
      megabytes = static_cast<std::size_t>(std::clamp(std::atoi(argv[k + 1]), 1, 200));
  }
  return lab::bench::run(megabytes);
}
